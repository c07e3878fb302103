#pragma once
// Records whose fields go to the screen: a name decoded from base64 is the server's bytes, which
// need not be UTF-8 (a process may name itself with any bytes), while the front end's JSON must be.
#include <string_view>

#include "core/text/record.hpp"

namespace quarn::text {

// read_records, with every field handed back as UTF-8 text (a sequence that is not UTF-8 as
// U+FFFD).
Records read_text_records(std::string_view text, std::string_view kind, std::string_view shape);

}  // namespace quarn::text
