#pragma once
// A site's certificate through certbot: the request's checks and the script that installs
// certbot and its plugin when they are missing, then runs it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/webservers/detection.hpp"

namespace quarn::webservers {

// The message refusing the request (checked in this order: e-mail, names, engine), or none.
// `email` is the trimmed address.
std::optional<std::string> certbot_request_error(std::string_view email, const std::vector<std::string>& domains,
                                                 WebEngine engine);

// Exits 0 when certbot succeeded, 2 when certbot could not be installed, else certbot's status.
std::string certbot_script(WebEngine engine, const std::vector<std::string>& domains, std::string_view email);

}  // namespace quarn::webservers
