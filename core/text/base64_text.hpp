#pragma once
// Text that a server script wrote in base64, so that no byte of it (a line break, a marker) could
// be read as a line of the script's own reply.
#include <string>
#include <string_view>

namespace quarn::text {

// Trimmed standard base64 as UTF-8 text (invalid sequences as U+FFFD); invalid base64 gives "".
std::string base64_text(std::string_view text);

}  // namespace quarn::text
