# shellcheck shell=bash
# What the scripts of the window tests share, sourced by them (it runs nothing of its own): the
# test build of the window, the loopback servers' values, and the program's folders.
# shellcheck disable=SC2034  # for the scripts that source this
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)
binary=${QUARN_BINARY_DIR:?}/tests/quarn-e2e-window
[ -x "$binary" ] || { echo "no $binary"; exit 1; }

# Exports the loopback servers' QUARN_TEST_* values (addresses, logins, keys) from their fixture.
export_loopback_env() {
  local env_file=${QUARN_TEST_ENV_DIR:?}/loopback.env
  [ -f "$env_file" ] || { echo "no $env_file"; exit 1; }
  # shellcheck disable=SC1090
  . <(grep -E '^QUARN_TEST_[A-Z_]+=' "$env_file" | sed 's/^/export /')
}

# Makes the program's run, data and home folders below the work folder $1, with the further
# folders named after it, each for this user only, and points the program at them.
make_window_folders() {
  local work=$1 extra
  shift
  mkdir -m 700 "$work/run" "$work/data" "$work/home"
  for extra in "$@"; do mkdir -m 700 "$work/$extra"; done
  export QUARN_DATA_DIR="$work/data" XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
  # The automatic update check asks nobody outside.
  export QUARN_UPDATE_URL=https://127.0.0.1:9/latest.json
  # Under Xvfb the web view's accelerated compositing renders through the X server in software;
  # on a loaded machine that held the window's main thread in X round trips for tens of seconds,
  # so answers already sent to the page waited with it. The page draws the same without it.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
}
