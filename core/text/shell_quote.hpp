#pragma once
// The one quoting helper for values placed in shell scripts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::text {

// POSIX single quoting of one shell word: '' for the empty text, else the text between single
// quotes with each ' written as '\''. A NUL has no quoting: the server's exec request ends at
// the first one and the shell then reads a cut script ("unexpected EOF"). So a NUL is kept as it
// is, and a command holding one is refused by the exec layer before it is sent (command_refusal);
// the IPC layer refuses it sooner, naming the field it came in.
std::string shell_single_quote(std::string_view text);

bool holds_nul(std::string_view text);
// "{what} holds a NUL character, which a server command cannot carry."
std::string nul_refusal(std::string_view what);
// The refusal of a whole command text that cannot be sent, or none.
std::optional<std::string> command_refusal(std::string_view command);
// The words each quoted so, one space between them ("" for none).
std::string shell_quote_words(const std::vector<std::string>& words);

}  // namespace quarn::text
