#include "app/commands/backup.hpp"

#include <set>

#include "app/commands/library_state.hpp"
#include "core/store/atomic_file.hpp"
#include "core/store/backup_envelope.hpp"
#include "core/store/backup_export.hpp"
#include "core/store/backup_import.hpp"

namespace quarn::app {

namespace {

std::filesystem::path db_connections_file(ipc::Call& call) {
  return data_folder(call) / "db-connections.json";
}

}  // namespace

runtime::Task<ipc::CommandReply> app_backup_export(ipc::Call& call) {
  auto args = call.args();
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto password = args.text("password");
  if (!password) co_return std::unexpected(password.error());

  AppState& state = app_state(call);
  auto servers = state.servers();
  auto settings = state.settings();
  store::BackupSecretsRead read;
  auto document = store::build_backup_document(servers, settings,
                                               store::read_utf8_file(db_connections_file(call)),
                                               *password, credentials(call), &read);
  if (!document) co_return std::unexpected(document.error());
  if (auto written = store::write_user_file_atomic(*path, *document); !written) {
    co_return std::unexpected("Could not save " + *path + ": " + written.error());
  }
  co_return store::backup_export_message(*path, !password->empty(), read);
}

ipc::CommandReply app_backup_check(ipc::Call& call) {
  auto args = call.args();
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  auto password = args.optional_text("password");
  if (!password) return std::unexpected(password.error());

  auto opened = store::open_backup_document(*path, *password);
  if (!opened) return std::unexpected(opened.error());
  // A missing or wrong password is a normal answer here, not an error, so that the page can ask
  // for it and call again.
  if (auto* needed = std::get_if<store::BackupPasswordNeeded>(&*opened)) {
    return ipc::Json{{"kind", "password"}, {"wrong", needed->wrong}};
  }
  AppState& state = app_state(call);
  const bool require_unlock = state.settings().require_unlock;
  std::set<std::string> ids;
  // The summary is made against the current library, so it needs the ids already in use.
  for (const auto& server : state.servers()) ids.insert(server.id);
  return ipc::Json{
      {"kind", "ready"},
      {"summary", store::backup_summary(std::get<store::Payload>(*opened), ids, require_unlock)}};
}

runtime::Task<ipc::CommandReply> app_backup_import(ipc::Call& call) {
  auto args = call.args();
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto password = args.optional_text("password");
  if (!password) co_return std::unexpected(password.error());

  auto opened = store::open_backup_document(*path, *password);
  if (!opened) co_return std::unexpected(opened.error());
  if (std::holds_alternative<store::BackupPasswordNeeded>(*opened)) {
    co_return std::unexpected(std::string(store::wrong_backup_password));
  }
  auto& payload = std::get<store::Payload>(*opened);
  AppState& state = app_state(call);
  DbClient& db_client = call.app.services.db_client;

  // Secrets are kept by owner id: a server may take neither a connection's id nor the program's
  // own owners, whichever file the connections come from.
  const bool connections_restored =
      store::restore_backup_db_connections(payload, db_connections_file(call));
  if (connections_restored) reload_db_connections(db_client, data_folder(call));
  const auto renamed =
      store::free_backup_server_ids(payload, db_connection_ids(db_client, data_folder(call)));
  if (connections_restored) {
    std::set<std::string> server_ids;
    for (const auto& server : state.servers()) server_ids.insert(server.id);
    for (const auto& server : payload.servers) server_ids.insert(server.id);
    settle_restored_db_connections(db_client, renamed, server_ids);
  }

  std::vector<store::Server> servers = payload.servers;
  const auto secrets_restored = store::restore_backup_secrets(credentials(call), payload);
  store::restore_backup_key_files(servers, payload, data_folder(call) / "keys");

  store::BackupMerge merge;
  state.change_servers([&](std::vector<store::Server>& library) {
    merge = store::merge_backup_servers(library, std::move(servers));
  });
  for (const auto& id : merge.updated) co_await ssh::session_manager_drop(session_pool(call), id);
  if (auto saved = save_servers(state); !saved) co_return std::unexpected(saved.error());
  if (auto saved = store::save_settings(state.settings_file(), payload.settings); !saved) {
    co_return std::unexpected("Could not save settings: " + saved.error());
  }
  session_pool(call).connect_timeout_secs = store::connect_timeout_seconds(payload.settings);
  state.set_settings(payload.settings);
  // A secret the keyring did not take (a locked keyring) is named, with the server it belongs to,
  // so that the user can unlock and import again rather than find it missing later.
  ipc::Json not_stored = ipc::Json::array();
  for (const auto& failed : secrets_restored.not_stored) {
    const auto colon = failed.account.find(':');
    const std::string owner = failed.account.substr(0, colon);
    std::string name = owner;
    for (const auto& server : payload.servers)
      if (server.id == owner) name = server.name;
    not_stored.push_back({{"server", name},
                          {"kind", failed.account.substr(colon + 1)},
                          {"error", failed.error}});
  }
  co_return ipc::Json{{"added", merge.added},
                      {"updated", merge.updated.size()},
                      {"secretsStored", secrets_restored.stored},
                      {"secretsNotStored", std::move(not_stored)}};
}

}  // namespace quarn::app
