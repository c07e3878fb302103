#pragma once
// The script that hands the page the back end's messages (texts of JSON, in the page's format):
// one call of window.__quarn_dispatch for each, in the order given.
#include <string>
#include <string_view>
#include <vector>

namespace quarn::platform {

std::string page_script(const std::vector<std::string>& messages);

// Appends `text` as a JavaScript string in single quotes, or appends nothing and gives false when
// the text is not UTF-8.
bool append_script_string(std::string& script, std::string_view text);

}  // namespace quarn::platform
