/*
 * Lists, saves, duplicates and deletes the servers of the library, together with the secrets kept
 * under each server's id. Records are edited in AppState through change_servers and then written
 * out by save_servers, while secrets go to the credential store separately. Saving and duplicating
 * therefore write the secrets first, then the record, then the file, and undo the earlier steps
 * when a later one fails. Pooled sessions follow the records: they supply the status shown in the
 * list and are dropped when a server is deleted or its connection details change.
 */
#include "app/commands/servers.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/commands/library_state.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/servers/library_edits.hpp"
#include "core/store/server_input.hpp"
#include "core/text/id_text.hpp"

namespace quarn::app {

namespace {

using secrets::SecretKind;

using secrets::server_secret_kinds;

ipc::Json server_reply(const store::Server& server) {
  return store::server_to_json(server);
}

ipc::Json server_list_reply(const std::vector<store::Server>& servers) {
  ipc::Json list = ipc::Json::array();
  for (const auto& server : servers) list.push_back(server_reply(server));
  return list;
}

// Returns a reference into input, which must outlive the use of it. Whatever is neither password
// nor passphrase yields sudo, so this is meant for the kinds in server_secret_kinds and not for
// the database kind.
const std::optional<std::string>& given_secret(const store::SecretsInput& input, SecretKind kind) {
  return kind == SecretKind::password     ? input.password
         : kind == SecretKind::passphrase ? input.passphrase
                                          : input.sudo;
}

// The saved secrets of the kinds the form sent, as they were before the save, so that a save
// that fails leaves the credential store as it found it.
using SecretsBefore = std::vector<std::pair<SecretKind, std::optional<std::string>>>;

SecretsBefore secrets_before(secrets::CredentialStore& store, const std::string& id,
                             const store::SecretsInput& input) {
  SecretsBefore before;
  for (auto kind : server_secret_kinds) {
    // A kind the form left out is not recorded, as it will not be written either. A kind that was
    // sent but had nothing saved is recorded as nullopt, which makes put_back_secrets delete the
    // newly written one.
    if (given_secret(input, kind)) before.emplace_back(kind, secrets::secret_get_kind(store, kind, id));
  }
  return before;
}

void put_back_secrets(secrets::CredentialStore& store, const std::string& id,
                      const SecretsBefore& before) {
  // Failures are passed over so that the caller can still report the error that made the restoring
  // necessary.
  for (const auto& [kind, value] : before) (void)secrets::secret_set_kind(store, kind, id, value);
}

// Writes each secret that the form sent (an empty one deletes the saved one), in the order
// password, passphrase, sudo, stopping at the first failure. True when any was sent.
std::expected<bool, std::string> write_given_secrets(secrets::CredentialStore& store,
                                                     const std::string& id,
                                                     const store::SecretsInput& input) {
  bool sent = false;
  for (auto kind : server_secret_kinds) {
    const auto& value = given_secret(input, kind);
    if (!value) continue;
    sent = true;
    // Secrets written before the failure stay written: if password succeeds and passphrase fails,
    // the new password is already stored. The caller has to put the old ones back, as server_save
    // does.
    if (auto stored = secrets::secret_set_kind(store, kind, id, *value); !stored) {
      return std::unexpected(stored.error());
    }
  }
  return sent;
}

// Every secret of the server, the database kind included; failures are passed over.
void delete_server_secrets(secrets::CredentialStore& store, const std::string& id) {
  // A reserved owner's secrets belong to the application, so a record that happens to carry such
  // an id must not take them with it.
  if (secrets::is_reserved_owner(id)) return;
  for (auto kind :
       {SecretKind::password, SecretKind::passphrase, SecretKind::sudo, SecretKind::database}) {
    (void)secrets::secret_set_kind(store, kind, id, std::nullopt);
  }
}

// Secrets are kept by owner id, so a server's id must not be one that owns other secrets.
std::optional<std::string> server_id_taken(ipc::Call& call, const std::string& id) {
  if (secrets::is_reserved_owner(id)) {
    return "This id is reserved by Quarn for its own saved secrets; a server cannot use it.";
  }
  if (db_connection_ids(call.app.services.db_client, data_folder(call)).contains(id)) {
    return "This id belongs to a saved database connection; a server cannot use it.";
  }
  return std::nullopt;
}

ipc::CommandReply saved_library(AppState& state) {
  if (auto saved = save_servers(state); !saved) return std::unexpected(saved.error());
  return nullptr;
}

}  // namespace

ipc::CommandReply servers_list(ipc::Call& call) {
  // A copy of the library: the status set below comes from the session pool at this moment and
  // goes into the reply, not into the stored records.
  auto servers = app_state(call).servers();
  for (auto& server : servers) {
    server.status = ssh::session_manager_get(session_pool(call), server)
                        ? store::ConnectionStatus::Connected
                        : store::ConnectionStatus::Disconnected;
  }
  return server_list_reply(servers);
}

ipc::CommandReply default_auth_method(ipc::Call&) {
  return std::string(store::auth_method_text(store::AuthMethod::PrivateKey));
}

runtime::Task<ipc::CommandReply> server_save(ipc::Call& call) {
  auto args = call.args();
  auto incoming = args.record<store::Server>("server", store::server_from_document);
  if (!incoming) co_return std::unexpected(incoming.error());
  auto secrets = args.record<store::SecretsInput>("secrets", store::secrets_input_from_document);
  if (!secrets) co_return std::unexpected(secrets.error());

  // Prepared first, so that the checks below see the record in the form in which it will be
  // stored, and under the id it will have.
  store::Server server = servers::prepare_for_save(std::move(*incoming));
  if (auto valid = store::validate_server(server); !valid) co_return std::unexpected(valid.error());
  // Must come before any secret is written: with an id that owns other secrets, the writes below
  // would replace those.
  if (auto taken = server_id_taken(call, server.id)) co_return std::unexpected(*taken);

  // Has to be taken before the write; afterwards the old values are gone and a failed save could
  // not restore them.
  const auto before = secrets_before(credentials(call), server.id, *secrets);
  auto written = write_given_secrets(credentials(call), server.id, *secrets);
  if (!written) {
    put_back_secrets(credentials(call), server.id, before);
    co_return std::unexpected(written.error());
  }
  const bool secret_sent = *written;

  AppState& state = app_state(call);
  bool signature_changed = false;
  std::optional<store::Server> replaced;
  state.change_servers([&](std::vector<store::Server>& library) {
    // The id decides between the two cases: an unknown one adds the record and leaves replaced
    // empty, a known one overwrites the stored record and keeps the old one for undoing.
    auto stored = std::ranges::find(library, server.id, &store::Server::id);
    if (stored == library.end()) {
      library.push_back(server);
      return;
    }
    // Compared while the old record is still in place, before the exchange below overwrites it.
    signature_changed =
        ssh::server_connection_signature(*stored) != ssh::server_connection_signature(server);
    servers::keep_from_stored(*stored, server);
    // server is copied in, not moved, because the reply and the undo still need it. What
    // keep_from_stored does to it is thus in the library and the reply alike.
    replaced = std::exchange(*stored, server);
  });
  if (auto saved = save_servers(state); !saved) {
    // Nothing of a save that did not reach the file stays: neither the record nor its secrets.
    state.change_servers([&](std::vector<store::Server>& library) {
      // Looked up again, since the library may have changed after the first edit ended. A record
      // that has gone meanwhile is left gone.
      auto stored = std::ranges::find(library, server.id, &store::Server::id);
      if (stored == library.end()) return;
      if (replaced)
        *stored = *replaced;
      else
        library.erase(stored);
    });
    put_back_secrets(credentials(call), server.id, before);
    co_return std::unexpected(saved.error());
  }
  // A pooled session was opened with the old details, so it is dropped and the next use opens one
  // with the new. A save that alters neither the signature nor a secret keeps the session; an
  // empty secret, which deletes the saved one, counts as sent.
  if (signature_changed || secret_sent) {
    co_await ssh::session_manager_drop(session_pool(call), server.id);
  }
  co_return server_reply(server);
}

runtime::Task<ipc::CommandReply> server_secrets(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // The secrets are loaded, but the reply says only whether each exists; their values do not go to
  // the page.
  const auto saved = secrets::load_server_secrets(credentials(call), *id);
  co_return ipc::Json{{"password", saved.password.has_value()},
                      {"passphrase", saved.passphrase.has_value()},
                      {"sudo", saved.sudo.has_value()}};
}

runtime::Task<ipc::CommandReply> server_duplicate(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  AppState& state = app_state(call);
  auto source = app_state_server_by_id(state, *id);
  if (!source) co_return std::unexpected(source.error());

  std::vector<std::string> names;
  for (const auto& server : state.servers()) names.push_back(server.name);
  store::Server copy = *source;
  // The new id comes before the secrets are copied, because they are stored under it.
  copy.id = text::new_id_text();
  copy.name = servers::duplicate_name(source->name, names);
  copy.status = store::ConnectionStatus::Disconnected;
  copy.is_favorite = false;

  // A record that carries a reserved owner as its id owns none of that owner's secrets.
  const bool owns_secrets = !secrets::is_reserved_owner(source->id);
  for (auto kind : server_secret_kinds) {
    if (!owns_secrets) break;
    // A secret that cannot be read (a locked keyring) stops the copy: it would lack it unsaid.
    auto secret = secrets::secret_read(credentials(call), secrets::secret_account(source->id, kind));
    if (!secret) {
      // Removes what earlier rounds copied: if the password went over and the passphrase cannot be
      // read, the password stored under the new id is deleted again.
      delete_server_secrets(credentials(call), copy.id);
      co_return std::unexpected(secret.error());
    }
    // Two levels: the outer result tells whether reading worked, the inner optional whether a
    // secret exists. None saved is normal and skips this kind.
    if (!*secret) continue;
    auto stored = secrets::secret_set_kind(credentials(call), kind, copy.id, **secret);
    if (!stored) {
      delete_server_secrets(credentials(call), copy.id);
      co_return std::unexpected(stored.error());
    }
  }
  // The record joins the library only after its secrets are complete, so a failure above leaves no
  // record to take out.
  state.change_servers([&](std::vector<store::Server>& library) { library.push_back(copy); });
  if (auto saved = save_servers(state); !saved) {
    state.change_servers([&](std::vector<store::Server>& library) {
      // Removed by id and not by position, as other records may have been added or removed since
      // the copy was appended.
      std::erase_if(library, [&](const store::Server& server) { return server.id == copy.id; });
    });
    delete_server_secrets(credentials(call), copy.id);
    co_return std::unexpected(saved.error());
  }
  co_return server_reply(copy);
}

runtime::Task<ipc::CommandReply> server_delete(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // The session goes first, while the record still exists; the record, the secrets and the file
  // follow.
  co_await ssh::session_manager_drop(session_pool(call), *id);
  AppState& state = app_state(call);
  state.change_servers([&](std::vector<store::Server>& library) {
    // An id that matches no record removes nothing and is not an error; the reply then depends on
    // the write of the file alone.
    std::erase_if(library, [&](const store::Server& server) { return server.id == *id; });
  });
  delete_server_secrets(credentials(call), *id);
  co_return saved_library(state);
}

ipc::CommandReply server_set_favorite(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto favorite = args.boolean("favorite");
  if (!favorite) return std::unexpected(favorite.error());
  AppState& state = app_state(call);
  state.change_servers([&](std::vector<store::Server>& library) {
    auto found = std::ranges::find(library, *id, &store::Server::id);
    // An unknown id changes nothing, yet the library is still written and the answer is null if
    // that succeeds. The pooled session is left alone, as a favorite mark does not affect the
    // connection.
    if (found != library.end()) found->is_favorite = *favorite;
  });
  return saved_library(state);
}

}  // namespace quarn::app
