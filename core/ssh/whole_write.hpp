#pragma once
// Writing a text that a server script receives on standard input and that must arrive whole: a
// link that drops mid-upload, or a cancel, ends standard input early, and a text cut short must
// never be put over the file it was meant for.
#include <string>
#include <string_view>

namespace quarn::ssh {

// The sentence on standard error when fewer or more bytes arrived than were announced.
inline constexpr std::string_view kTextNotWhole =
    "The text did not arrive whole; the file was not changed.";

// The sentence on standard error when the owner or mode asked for could not be given to the file.
inline constexpr std::string_view kOwnerNotSet =
    "The file's owner and mode could not be set; the file was not changed.";

// Shell text, placed before its first use, that defines two functions and the script's EXIT
// trap:
//   qn_take TARGET BYTES [+]  standard input into a new file, $qn_wt: beside TARGET's real file
//                             ($qn_wd: a link's target) under a hidden name, so that readers of a
//                             whole folder (cron.d, an include of every file) skip it; in the
//                             temporary folder when that folder takes no new file or TARGET is
//                             empty. With "+" the file starts with the target's current text and
//                             BYTES counts what is added. Fails with `short_text` on standard
//                             error unless exactly BYTES arrived; the target is not touched.
//                             A TARGET that is a device, FIFO or socket (or leads to one) fails
//                             at once with "TARGET is not a regular file; it was not changed.",
//                             and so does qn_put when the target has become one meanwhile.
//   qn_put [MODE [OWNER]]     $qn_wt over the target. Beside it, the file takes the target's
//                             owner, then its mode (a change of owner clears the set-id bits),
//                             or MODE and OWNER where given (644 for a new file), and is renamed
//                             over it. When the text waited elsewhere, or the owner cannot be
//                             kept (a login that is not root, a file of someone else), the text is
//                             copied into the target instead, which keeps what the file has;
//                             with MODE or OWNER given it fails then with `kOwnerNotSet` and
//                             leaves the target.
//   qn_copy SOURCE TARGET     SOURCE's bytes into TARGET's real file in place (its inode, hence
//                             owner, mode, ACLs and hard links, stays). TARGET's bytes are kept
//                             aside first (beside it, else in the temporary folder); when they
//                             do not fit, nothing is touched. A copy that fails half-way (a full
//                             disk) or a signal puts them back, or removes a file it created.
//                             Fails with the system's error on standard error.
// A write that fails for want of space says so in a sentence of its own, "Could not save TARGET:
// the disk is full (No space left on device).", and, where a copy of the text or of the old bytes
// did not fit, that a save needs room for a copy of the file beside it (or in the temporary
// folder) and in which folder; other write failures keep the system's words.
// The EXIT trap removes a temporary file that was not put and finishes a copy that a signal cut;
// HUP, INT and TERM end the script with status 1, as dash runs no EXIT trap when a signal ends
// it.
std::string whole_write_functions(std::string_view short_text = kTextNotWhole);

}  // namespace quarn::ssh
