#pragma once
// The rules of editing the server library that do not depend on the application state: what an
// edit keeps of the stored record, and the name of a duplicate.
#include <string>
#include <string_view>
#include <vector>

#include "core/store/server.hpp"

namespace quarn::servers {

// The record as the form sent it, made ready to save: name, host and user name trimmed of
// white space, and a new id when it has none.
store::Server prepare_for_save(store::Server server);

// The incoming edit of `stored`: it keeps the stored metrics, lastConnected and the stored extra
// keys that it does not carry itself.
void keep_from_stored(const store::Server& stored, store::Server& incoming);

// "<name>-copy", else "<name>-copy2", "<name>-copy3", ... : the first that no name in `taken`
// equals.
std::string duplicate_name(std::string_view name, const std::vector<std::string>& taken);

}  // namespace quarn::servers
