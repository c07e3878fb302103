#pragma once
// What the system installer (apt-get, and dpkg under it) printed, read for the user's sentence
// when an install fails.
#include <string>
#include <string_view>

namespace quarn::update {

// The lines that say why: apt's and dpkg's error lines ("E: ...", "dpkg: error ...") and the
// unmet dependencies apt lists before them, the last few of them in order, joined by line feeds;
// the last lines printed when none of those is there; "" for no output.
std::string installer_reason(std::string_view output);

}  // namespace quarn::update
