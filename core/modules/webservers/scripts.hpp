#pragma once
// The shell texts of the web-server commands: the head every script begins with, and the
// detection script.
#include <string>
#include <string_view>

namespace quarn::webservers {

// Locale and search path, and the service, OpenLiteSpeed test and journal functions; ends with
// a newline.
std::string_view web_script_prelude();

// The detection body: marker lines "G|…", "E|engine|key|value", "P|<ss line>", then "G|done|1".
// Expects DEEP set to 1 or 0 before it.
std::string_view web_detection_script();

// What is sent for one detection: the head, "DEEP=1" or "DEEP=0", the body.
std::string detection_script(bool deep);

}  // namespace quarn::webservers
