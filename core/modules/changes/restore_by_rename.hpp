#pragma once
// What a rollback puts back is made whole when it is armed, beside what it replaces (on the same
// file system), so that putting it back needs no free block or inode: only renames, which a restart
// that cut them short takes up again. The firewall's rollback and the SSH changes' share it.
#include <string_view>

namespace quarn::changes {

// Shell functions, with no backslash and no here-document, so that they can be written into a
// rollback's own script as they stand (with `$` escaped):
// `qc_keep TARGET COPY`: COPY becomes a whole copy of TARGET (a file or a folder, as `cp -a`
//   makes it), or fails and leaves nothing;
// `qc_put COPY TARGET`: COPY takes TARGET's place by renames (a folder's old contents go after it);
//   a copy that is gone was put back already. Fails, with the tool's words, when a rename fails.
// `qc_drop COPY`: the copy and what a cut `qc_keep` or `qc_put` left beside it.
extern const std::string_view kRestoreByRename;

}  // namespace quarn::changes
