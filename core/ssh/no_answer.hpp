#pragma once
// The failure of a global request ("tcpip-forward", "cancel-tcpip-forward") that got no answer
// within its 30 s: the server or the link stopped answering, which is not a refusal.
#include <string_view>

namespace quarn::ssh {

inline constexpr std::string_view kNoAnswerText = "The server did not answer in time";

}  // namespace quarn::ssh
