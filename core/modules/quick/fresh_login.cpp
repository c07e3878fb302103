/*
 * Makes a separate SSH login, runs one command in it and hands back the output together with the
 * host key the server showed. That key can then be stored for a second port of the same host, so a
 * login there finds a known key. Callers that need only the output use the shorter variant, which
 * drops the key.
 */
#include "core/modules/quick/fresh_login.hpp"

#include <mutex>

#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/session_manager.hpp"

namespace quarn::quick {

namespace {

// The key of a session, from the trust line it would write ("field type base64").
std::optional<ssh::HostKey> presented_key(const ssh::Session& session) {
  if (!session.presented_host_key) return std::nullopt;
  const auto& line = session.presented_host_key->known_hosts_line;
  // For "host ssh-ed25519 AAAA" the spaces are at 4 and 16, so the key text starts at 17. A line
  // with fewer than two spaces gives no key.
  const auto s1 = line.find(' ');
  const auto s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
  if (s2 == std::string::npos) return std::nullopt;
  auto field = line.substr(s2 + 1);
  while (!field.empty() && (field.back() == '\n' || field.back() == ' ')) field.pop_back();
  std::string blob;
  if (!ssh::base64_decode(field, blob)) return std::nullopt;
  return ssh::HostKey{blob};
}

}  // namespace

runtime::Task<FreshLogin> fresh_login(secrets::CredentialStore& credentials, store::Server server,
                                      std::uint16_t port, bool key_only, std::string command) {
  // The pin must be built before the port is overwritten below, because the trusted key is looked
  // up under the saved port, not the one being tried.
  const ssh::HostKeyPin pin{ssh::known_hosts_host_field(server.host, server.port)};
  server.port = port;
  auto secrets = secrets::load_server_secrets(credentials, server.id);
  // Only this local copy loses the password; the other loaded secrets stay usable.
  if (key_only) secrets.password.reset();
  auto connecting =
      ssh::ssh_connect_and_authenticate(server, secrets, std::chrono::seconds(10), pin);
  auto session = co_await std::move(connecting);
  FreshLogin result;
  if (!session) {
    result.out.stderr_text = ssh::connect_error_text(session.error());
    result.out.exit_code = -1;
    co_return result;
  }
  result.key = presented_key(**session);
  auto running = ssh::ssh_exec_channel(**session, std::move(command), std::nullopt,
                                       std::chrono::seconds(20));
  result.out = co_await std::move(running);
  auto closing = ssh::close_connection(**session);
  co_await std::move(closing);
  co_return result;
}

runtime::Task<ssh::ExecOutput> fresh_login_exec(secrets::CredentialStore& credentials,
                                                store::Server server, std::uint16_t port,
                                                bool key_only, std::string command) {
  auto logging_in = fresh_login(credentials, std::move(server), port, key_only, std::move(command));
  auto login = co_await std::move(logging_in);
  co_return login.out;
}

void trust_key_on_port(const store::Server& server, std::uint16_t port, const ssh::HostKey& key) {
  const auto file = ssh::known_hosts_file();
  const auto field = ssh::known_hosts_host_field(server.host, port);
  // One lock covers both the lookup and the write, so no other holder of it can change the file in
  // between.
  std::lock_guard lock(ssh::known_hosts_lock());
  // Only a field with no key yet is written. A field that already holds a different key is left as
  // it is.
  if (ssh::lookup_host_key(file, field, key) == ssh::HostKeyVerdict::unknown)
    ssh::learn_host_key(file, field, key);
}

}  // namespace quarn::quick
