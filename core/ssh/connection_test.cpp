/*
 * Checks a server's settings by connecting, running one marker command and closing again, and
 * fetches a host key by letting a handshake stop once the key was shown. The test falls back on
 * the scan when the connection failed over a changed key, because that error carries no key
 * itself. The scan repeats the jump host steps of a normal connection but does not sign in to the
 * server.
 */
#include "core/ssh/connection_test.hpp"

#include "core/ssh/exec.hpp"
#include "core/ssh/host_text.hpp"
#include "core/ssh/login_check.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/ssh/sign_in.hpp"
#include "core/ssh/transport.hpp"
#include "core/text/lines.hpp"

namespace quarn::ssh {

// Kept alive by the caller: server, secrets.
Task<ConnectionTestResult> test_connection(const store::Server& server,
                                           const secrets::ServerSecrets& secrets,
                                           std::chrono::seconds limit,
                                           secrets::CredentialStore& saved) {
  auto connected = co_await ssh_connect_and_authenticate(server, secrets, limit);
  if (!connected) {
    if (connected.error().kind == ConnectError::Kind::host_key_changed) {
      auto scanning = scan_host_key(server, limit, saved);
      auto key = co_await std::move(scanning);
      co_return ConnectionTestResult{connected.error(), std::move(key)};
    }
    co_return ConnectionTestResult{connected.error(), std::nullopt};
  }
  auto session = *connected;
  // This 15 s limit is fixed and separate from the caller's limit, which covers connecting.
  auto run = ssh_exec_channel(*session, login_check_script("echo QUARN_OK"), std::nullopt, std::chrono::seconds(15));
  auto out = co_await std::move(run);
  auto key = session->presented_host_key;
  // Closed before the output is judged, so each of the three results below leaves no test
  // connection open.
  co_await close_connection(*session);
  const LoginCheck check = read_login_check(out);
  // A problem found by the login check wins, even if the marker was printed too.
  if (check.problem) co_return ConnectionTestResult{ConnectError{ConnectError::Kind::unreachable, *check.problem}, key};
  if (text::has_line(check.inner, "QUARN_OK")) co_return ConnectionTestResult{std::nullopt, key};
  co_return ConnectionTestResult{
      ConnectError{ConnectError::Kind::unreachable, exec_output_error_text(out)}, key};
}

// Kept alive by the caller: server.
Task<std::optional<ScannedHostKey>> scan_host_key(const store::Server& server,
                                                  std::chrono::seconds limit,
                                                  secrets::CredentialStore& saved) {
  // Needed only for signing in to the jump host.
  auto secrets = secrets::load_server_secrets(saved, server.id);
  std::shared_ptr<Client> jump_client;
  if (auto jump = parse_jump_host(server)) {
    auto jump_opening = ssh_open_transport(jump->host, jump->port, limit, nullptr, false);
    auto jt = co_await std::move(jump_opening);
    // A jump host whose own key changed stops every server behind it: its key is the one to show
    // (and to trust) first.
    if (!jt) {
      // Any other failure says nothing about a key to trust, so the scan ends without one.
      if (jt.error().error.kind != ConnectError::Kind::host_key_changed || !jt.error().presented)
        co_return std::nullopt;
      co_return scanned_host_key_from(jump->host, jump->port, *jt.error().presented);
    }
    const std::string user = jump->user;
    auto sign_in_step =
        jt->engine->run<bool>([s = jt->engine->session(), user, server,
                               secrets] { return jump_host_sign_in(s, user, server, secrets); },
                              false);
    bool signed_in = co_await std::move(sign_in_step);
    if (!signed_in) {
      jt->engine->abort();
      co_return std::nullopt;
    }
    // Held until this coroutine ends, because the handshake with the server travels through it.
    jump_client = start_client(*jt);
  }
  auto t = co_await ssh_open_transport(server.host, server.port, limit, jump_client, true);
  // With capture_only the handshake always ends refused once the key was shown.
  if (t) {
    t->engine->abort();
    co_return std::nullopt;
  }
  // The key arrives in the error, as failure is the expected end here; a server that was not
  // reached leaves it empty.
  if (!t.error().presented) co_return std::nullopt;
  co_return scanned_host_key_from(server.host, server.port, *t.error().presented);
}

}  // namespace quarn::ssh
