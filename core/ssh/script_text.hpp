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

}  // namespace quarn::ssh
