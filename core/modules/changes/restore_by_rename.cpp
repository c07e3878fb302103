#include "core/modules/changes/restore_by_rename.hpp"

namespace quarn::changes {

// A folder is swapped in two renames: the live one aside to COPY.old, then the copy in its place.
// Cut between them, the next run finds the copy still there and no live folder, and ends the swap.
const std::string_view kRestoreByRename = R"sh(qc_keep() {
  rm -rf "$2" "$2.new" "$2.old"
  if cp -a "$1" "$2.new" && mv "$2.new" "$2"; then return 0; fi
  rm -rf "$2.new"
  return 1
}
qc_put() {
  if [ ! -e "$1" ] && [ ! -L "$1" ]; then rm -rf "$1.old"; return 0; fi
  if [ -d "$1" ] && [ ! -L "$1" ]; then
    rm -rf "$1.old"
    if [ -e "$2" ] || [ -L "$2" ]; then mv -- "$2" "$1.old" || return 1; fi
    mv -- "$1" "$2" || return 1
    rm -rf "$1.old"
  else
    mv -f -- "$1" "$2"
  fi
}
qc_drop() { rm -rf "$1" "$1.new" "$1.old"; }
)sh";

}  // namespace quarn::changes
