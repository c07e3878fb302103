#pragma once
// The shell facilities that the page calls by "plugin:<facility>|<operation>": dialogs,
// clipboard, opener, deep links, version, updater and restart. The access policy admits a call
// before it gets here.
#include "app/ipc/command.hpp"

#include <string>
#include <vector>

namespace quarn::app {

// The facility operation of exactly this key, or null.
const ipc::Command* find_facility(std::string_view key);

// The quarn: links among a command line's arguments, in order.
std::vector<std::string> deep_links(const std::vector<std::string>& args);

}  // namespace quarn::app
