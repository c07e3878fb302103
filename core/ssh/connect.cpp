/*
 * Builds a signed-in session in stages: a check of the names, the transport and sign-in of an
 * optional jump host, the transport to the server, its sign-in, and last a Session filled from
 * what those stages produced. A stage that fails ends the attempt with a ConnectError, which the
 * text functions turn into a short name or a sentence. The session also receives a closure that
 * runs the same stages again for a further connection. The settings override is separate state,
 * shared across the process behind a mutex.
 */
#include "core/ssh/connect.hpp"

#include <mutex>

#include "core/ssh/host_text.hpp"
#include "core/ssh/sign_in.hpp"
#include "core/ssh/transport.hpp"
#include "core/text/fill.hpp"
#include "core/text/host_user.hpp"

namespace quarn::ssh {

std::string_view connect_error_kind_text(ConnectError::Kind kind) {
  switch (kind) {
    case ConnectError::Kind::host_key_changed:
      return "hostKeyChanged";
    case ConnectError::Kind::auth_failed:
      return "authFailed";
    case ConnectError::Kind::unreachable:
      // Shares the return after the switch, so a value outside the enumerators also reads as
      // unreachable.
      break;
  }
  return "unreachable";
}

std::string connect_error_text(const ConnectError& error) {
  if (error.kind == ConnectError::Kind::host_key_changed) {
    if (!error.jump_host.empty())
      return text::fill(
          "The identity (host key) of the jump host {} has changed since you last connected.",
          error.jump_host);
    return "The server's identity (host key) has changed since you last connected.";
  }
  return error.message;
}

namespace {

// Guards config_override. Readers get a copy, so a later override does not alter settings already
// fetched.
std::mutex config_mutex;
std::optional<ClientConfig> config_override;

// A further connection of a session, signed in as the session's first one was.
Task<std::shared_ptr<Session>> connect_another(store::Server server,
                                               secrets::ServerSecrets secrets,
                                               std::chrono::seconds limit,
                                               std::optional<HostKeyPin> pin) {
  // The callee keeps references to server and secrets while it is suspended; taking both by value
  // above keeps them alive in this coroutine's frame.
  auto connecting = ssh_connect_and_authenticate(server, secrets, limit, pin);
  auto connected = co_await std::move(connecting);
  // The reason is dropped here: the caller learns of a failure only through the null pointer.
  if (!connected) co_return nullptr;
  co_return *connected;
}

}  // namespace

ClientConfig ssh_client_config() {
  std::lock_guard lock(config_mutex);
  return config_override.value_or(ClientConfig{});
}

void override_ssh_client_config(std::optional<ClientConfig> config) {
  std::lock_guard lock(config_mutex);
  config_override = config;
}

// Kept alive by the caller: server, secrets.
Task<std::expected<std::shared_ptr<Session>, ConnectError>> ssh_connect_and_authenticate(
    const store::Server& server, const secrets::ServerSecrets& secrets,
    std::chrono::seconds limit, std::optional<HostKeyPin> pin) {
  using Kind = ConnectError::Kind;
  if (!text::is_valid_host_or_user(server.host) || !text::is_valid_host_or_user(server.username))
    co_return std::unexpected(
        ConnectError{Kind::unreachable, "The host or user name is not valid."});

  std::shared_ptr<Client> jump_client;
  if (auto jump = parse_jump_host(server)) {
    auto jump_opening = ssh_open_transport(jump->host, jump->port, limit, nullptr, false);
    auto jt = co_await std::move(jump_opening);
    if (!jt) {
      ConnectError failed = jt.error().error;
      if (failed.damaged_trust_entry)
        failed.message = damaged_jump_host_entry_text(failed.message, jump->host);
      // A non-empty jump_host is what makes connect_error_text name the jump host instead of the
      // server.
      if (failed.kind == Kind::host_key_changed) failed.jump_host = jump->host;
      co_return std::unexpected(std::move(failed));
    }
    const std::string jump_user = jump->user;
    // The step captures its own copies, so it does not depend on the caller's references.
    auto sign_in_step = jt->engine->run<bool>(
        [s = jt->engine->session(), jump_user, server, secrets] {
          return jump_host_sign_in(s, jump_user, server, secrets);
        },
        false);
    bool signed_in = co_await std::move(sign_in_step);
    if (!signed_in) {
      // No Client holds this engine yet, so the connection is ended by hand.
      jt->engine->abort();
      co_return std::unexpected(ConnectError{
          Kind::auth_failed, text::fill("The jump host did not accept a key for {}.", jump_user)});
    }
    jump_client = start_client(*jt);
  }

  // The pin applies to the server's key alone; the jump host's transport above is opened without
  // one.
  const std::optional<HostKeyPin> target_pin = pin;
  auto opening = ssh_open_transport(server.host, server.port, limit, jump_client, false, target_pin);
  auto t = co_await std::move(opening);
  if (!t) co_return std::unexpected(t.error().error);

  // The deadline counts from here, after the transport is up: with a limit of 10 s the sign-in may
  // take another 20 s.
  auto sign_in_step = run_with_limit<AuthOutcome>(
      t->engine,
      [s = t->engine->session(), server, secrets] { return sign_in(s, server, secrets); },
      AuthOutcome{AuthOutcome::Kind::message, "The connection is closed."},
      std::chrono::steady_clock::now() + 2 * limit);
  auto outcome = co_await std::move(sign_in_step);
  // An empty outcome means the time ran out; a refused login arrives as an outcome with its own
  // text.
  if (!outcome) {
    t->engine->abort();
    co_return std::unexpected(ConnectError{Kind::auth_failed, "The login timed out."});
  }
  if (outcome->kind != AuthOutcome::Kind::accepted) {
    t->engine->abort();
    co_return std::unexpected(ConnectError{Kind::auth_failed, outcome->text});
  }

  auto session = std::make_shared<Session>();
  session->client = start_client(*t);
  // The server's transport runs through the jump connection, so the session must hold that client
  // as long as its own.
  session->jump_client = std::move(jump_client);
  session->server = server;
  session->remote_forwards = t->forwards;
  // Captures copies, since the closure outlives this call and the caller's references.
  session->connect_more = [server, secrets, limit, pin] {
    return connect_another(server, secrets, limit, pin);
  };
  if (t->presented)
    session->presented_host_key = scanned_host_key_from(server.host, server.port, *t->presented);
  auto nonempty = [](const std::optional<std::string>& s) { return s && !s->empty(); };
  // An empty string counts as no password. With an empty sudo entry and password sign-in, the
  // login password is used; with a key sign-in, none is set.
  if (nonempty(secrets.sudo))
    session->sudo_password = secrets.sudo;
  else if (server.auth_method == store::AuthMethod::Password && nonempty(secrets.password))
    session->sudo_password = secrets.password;
  co_return session;
}

}  // namespace quarn::ssh
