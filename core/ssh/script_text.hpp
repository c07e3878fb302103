#pragma once
// Text helpers shared by every builder of remote scripts and every reader of their output.
#include <string>
#include <string_view>
#include <type_traits>

namespace quarn::ssh {

struct ExecOutput;

namespace detail {
template <class T>
std::string fill_arg(const T& value) {
  if constexpr (std::is_arithmetic_v<T>)
    return std::to_string(value);
  else
    return std::string(std::string_view(value));
}
}  // namespace detail

// The message pattern with each "{}" replaced by the next argument, in order (the standard
// library of this compiler has no std::format yet).
template <class... A>
std::string fill(std::string_view pattern, const A&... args) {
  std::string values[] = {detail::fill_arg(args)..., std::string()};
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
        next < sizeof...(A)) {
      out += values[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// POSIX single quoting of one shell word: '' for the empty text, else the text between single
// quotes with each ' written as '\''.
std::string shell_single_quote(std::string_view text);

// Remote output as text: valid UTF-8 unchanged, each maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8_text(std::string_view bytes);

// The characters of a text, each invalid UTF-8 subpart read as U+FFFD.
std::u32string code_points(std::string_view text);

// True for the Unicode White_Space characters.
bool is_unicode_space(char32_t c);
// The text without Unicode white space at either end (the text must be valid UTF-8).
std::string_view trim_unicode(std::string_view text);

// The first line that is not empty after trimming; empty when there is none.
std::string first_nonempty_line(std::string_view text);

// The message shown for a failed command: trimmed stderr, else trimmed stdout, else
// "Command failed (exit N)".
std::string exec_output_error_text(const ExecOutput& output);

}  // namespace quarn::ssh
