#pragma once
// Reading a configuration file for the editor: the command, and the answer judged as text that
// can be edited and saved back unchanged.
#include <expected>
#include <string>
#include <string_view>

#include "core/ssh/exec_output.hpp"

namespace quarn::webservers {

// "cat -- 'path'", sent without the script head.
std::string cat_file_command(std::string_view path);

// The file's text as received; the error text of a failed read; a refusal when the file holds NUL
// or bytes that are not UTF-8 (they arrive replaced, and saving the text back would change the
// file). U+FFFD written as UTF-8 is a character like any other.
std::expected<std::string, std::string> read_file_answer(std::string_view path, const ssh::ExecOutput& output);

}  // namespace quarn::webservers
