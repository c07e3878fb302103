#include "core/modules/servers/open_session.hpp"

#include <chrono>

#include "core/ssh/login_check.hpp"

namespace quarn::servers {

namespace {

// The order of the three outputs matters, because system_lines assigns meaning by position only.
constexpr std::string_view os_probe =
    ". /etc/os-release 2>/dev/null; printf '%s\\n' \"${PRETTY_NAME:-$(uname -s)}\"; uname -r; uname -m";

}  // namespace

std::array<std::string, 3> system_lines(std::string_view output) {
  std::array<std::string, 3> lines;
  for (auto& line : lines) {
    if (output.empty()) break;
    const auto end = output.find('\n');
    auto text = output.substr(0, end);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line = std::string(text);
    // Without a closing newline the rest becomes empty, so the next round stops and the remaining
    // entries stay empty.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
  }
  return lines;
}

runtime::Task<std::expected<OpenedSession, ssh::ConnectError>> open_session(
    ssh::SessionManager& sessions, store::Server server) {
  auto connecting = ssh::session_manager_get_or_connect(sessions, std::move(server));
  auto session = co_await std::move(connecting);
  if (!session) co_return std::unexpected(std::move(session.error()));
  // The system lines come between the login check's markers, and a login that prints text of its
  // own or runs a fixed command is named instead: nothing it prints is taken for the server's facts.
  auto asking = ssh::check_login(**session, std::string(os_probe));
  const ssh::LoginCheck probe = co_await std::move(asking);
  if (probe.problem) co_return std::unexpected(ssh::ConnectError{ssh::ConnectError::Kind::unreachable, *probe.problem});
  auto probing = ssh::ssh_probe_privilege(**session);
  const ssh::SudoMode mode = co_await std::move(probing);
  co_return OpenedSession{std::move(*session), mode, system_lines(probe.inner)};
}

}  // namespace quarn::servers
