#pragma once
// The two value types of the JSON layer.
//
// Value: a parsed JSON value as the system keeps it. Objects are maps ordered by ascending byte
// order of the key (std::map compares std::string through char_traits, which compares bytes as
// unsigned), so extra keys kept by a record come out sorted at every level.
//
// Document: the tree that the strict reader builds and that record writers fill. Its objects keep
// their members in document order, and a key that occurs twice in the text occurs twice here, so
// that a record reader can refuse a repeated key of its own and let a repeated extra key replace
// the earlier value.
#include <nlohmann/json.hpp>

namespace quarn::json {

using Value = nlohmann::json;
using Object = nlohmann::json::object_t;
using Document = nlohmann::ordered_json;

}  // namespace quarn::json
