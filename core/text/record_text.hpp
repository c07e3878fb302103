#pragma once
// Records whose base64 fields are shown as text: each decoded field read as UTF-8, an invalid
// sequence as U+FFFD, as the exec layer reads a script's plain output.
#include <string_view>

#include "core/text/record.hpp"

namespace quarn::text {

// read_records, with every 'b' field made valid UTF-8.
Records read_text_records(std::string_view text, std::string_view kind, std::string_view shape);

}  // namespace quarn::text
