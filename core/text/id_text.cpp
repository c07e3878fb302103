/*
 * Makes record ids with libuuid's random generator.
 */
#include "core/text/id_text.hpp"

#include <uuid/uuid.h>

namespace quarn::text {

std::string new_id_text() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters and the terminating NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace quarn::text
