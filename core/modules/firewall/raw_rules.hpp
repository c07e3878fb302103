#pragma once
// The kernel packet filter as the server's own tools print it, and the ufw installation.
#include <string_view>

namespace quarn::firewall {

// Sent after the firewall script prefix; prints "QUARN_NO_RAW_TOOL" without nft and iptables.
std::string_view raw_rules_script();

// Installs ufw with the server's package manager; never enables it.
std::string_view ufw_install_script();

}  // namespace quarn::firewall
