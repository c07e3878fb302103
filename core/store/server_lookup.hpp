#pragma once
// The library's answer for a server id, as an operation that checks its arguments first takes it:
// it reports a server that is not there only after those checks, as the commands always did.
#include <expected>
#include <string>

#include "core/store/server.hpp"

namespace quarn::store {

using ServerLookup = std::expected<Server, std::string>;

}  // namespace quarn::store
