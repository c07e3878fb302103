#pragma once
// Text that a server script wrote in base64, so that no byte of it (a line break, a marker) could
// be read as a line of the script's own reply.
#include <optional>
#include <string>
#include <string_view>

namespace quarn::text {

// Trimmed standard base64 as UTF-8 text (invalid sequences as U+FFFD); invalid base64 gives "".
std::string base64_text(std::string_view text);

// Standard base64 (padding required) as its bytes; none for a character outside the alphabet, a
// length that is not a multiple of four or misplaced padding. The empty text is empty bytes.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace quarn::text
