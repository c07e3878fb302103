#pragma once
// Walking and trimming UTF-8 text, which may come from anywhere (remote output, files, the user).
#include <string>
#include <string_view>
#include <vector>

namespace quarn::text {

// Valid UTF-8 unchanged, each maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8_text(std::string_view bytes);
// Whether the bytes are UTF-8 as they are, i.e. lossy_utf8_text would give them back unchanged.
bool valid_utf8(std::string_view bytes);

// The characters of a text, each invalid UTF-8 subpart read as U+FFFD.
std::u32string code_points(std::string_view text);

// True for the Unicode White_Space characters.
bool is_unicode_space(char32_t c);
// The text without Unicode white space at either end (the text must be valid UTF-8).
std::string_view trim_unicode(std::string_view text);

// The words of a text, cut at Unicode white space (a run counts once), each with its bytes as
// they are; an invalid UTF-8 subpart belongs to its word.
std::vector<std::string_view> split_unicode_words(std::string_view text);

// The first line that is not empty after trimming; empty when there is none.
std::string first_nonempty_line(std::string_view text);

}  // namespace quarn::text
