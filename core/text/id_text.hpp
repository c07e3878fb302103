#pragma once
// Ids of records (servers, snippets, tasks, ...).
#include <string>

namespace quarn::text {

// A new random (version 4) UUID in the 8-4-4-4-12 lower-case form.
std::string new_id_text();

}  // namespace quarn::text
