#!/usr/bin/env bash
# The coroutine parameter check: over its fixture it flags exactly the parameters named
# flagged_*, and over the sources of the tree it finds nothing.
set -euo pipefail
root=${QUARN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
check=$root/scripts/check-coroutine-params
fixture=$root/tests/fixtures/coroutine_params/tasks.cpp

status=0
found=$("$check" "$fixture" | sed -n 's/.*parameter `[^`]* \(flagged_[a-z_]*\)`.*/\1/p' | sort | tr '\n' ' ') || true
wanted=$(grep -v '^ *//' "$fixture" | grep -o 'flagged_[a-z_]*' | sort | tr '\n' ' ')
if [ "$found" != "$wanted" ]; then
  echo "FAIL: over the fixture the check flagged [$found], not [$wanted]"
  "$check" "$fixture" || true
  status=1
fi
if "$check" "$fixture" >/dev/null; then
  echo "FAIL: the check exits 0 with findings"
  status=1
fi
if ! "$check"; then
  echo "FAIL: a task-returning function takes a view, span, reference or pointer (above)"
  status=1
fi
[ "$status" -eq 0 ] && echo "coroutine parameters: ok"
exit $status
