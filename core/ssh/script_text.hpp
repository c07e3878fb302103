#pragma once
// The text of a failed remote command. The general text helpers live in core/text; they are
// named here too, so that script builders that include this header find them as before.
#include <string>

#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::ssh {

struct ExecOutput;

using text::code_points;
using text::fill;
using text::first_nonempty_line;
using text::is_unicode_space;
using text::lossy_utf8_text;
using text::shell_single_quote;
using text::trim_unicode;

// The message shown for a failed command: trimmed stderr, else trimmed stdout, else
// "Command failed (exit N)".
std::string exec_output_error_text(const ExecOutput& output);

// A pipeline that prints the fingerprint of the one OpenPGP primary key in `file`, read with
// `gnupg_home` as a throwaway GNUPGHOME, and nothing when the file holds no key or several: apt
// trusts every key of a signed-by file, so one more key beside the pinned one must fail the check.
// Both arguments are shell words as the script writes them ("$qn_key", "$1").
std::string single_key_fingerprint(std::string_view gnupg_home, std::string_view file);

}  // namespace quarn::ssh
