#pragma once
// An engine's distribution packages: which installed packages belong to it, and the root scripts
// that install, update and remove it, set a leftover MySQL/MariaDB data directory aside, and
// refresh the package index for the update check.
#include <expected>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/modules/databases/detection.hpp"
#include "core/modules/databases/engine.hpp"

namespace quarn::databases {

enum class DbPackageAction { install, uninstall, update };
std::expected<DbPackageAction, std::string> decode_package_action(const json::Document& value);

// The awk pattern of the engine's package names; `for_update` narrows PostgreSQL on apt-get to
// the packages of one major version.
std::string_view engine_package_pattern(DbServerEngine engine, std::string_view package_manager, bool for_update);
// One line setting `pkgs` to the engine's installed packages, each followed by a blank.
std::string installed_packages_line(DbServerEngine engine, std::string_view package_manager, bool for_update);
// PATH, the package line, the guard against no packages, and the "Updating:"/"Removing:" line.
std::string engine_packages_preamble(DbServerEngine engine, std::string_view package_manager, bool for_update,
                                     std::string_view verb);

// MongoDB's package repository, signing keys and supported-platforms page.
struct MongoRepository {
  std::string repository;
  std::string apt_key;
  std::string rpm_key;
  std::string platforms;
  // The fingerprint the apt signing key must have before it is trusted.
  std::string apt_key_fingerprint;
};
// The built-in addresses, each overridden by its QUARN_MONGODB_* variable when set.
MongoRepository mongo_repository_settings();
// Lines that fetch a signing key into a private folder and write it to the keyring only when its
// primary key has the pinned fingerprint; the script exits with a sentence otherwise.
std::string pinned_key_import(std::string_view key_url, std::string_view fingerprint, std::string_view keyring,
                              std::string_view vendor);

std::string mysql_leftover_guard(DbServerEngine engine);
std::string engine_install_script(DbServerEngine engine, const DbHostFacts& host, const MongoRepository& mongo);
std::string engine_update_script(DbServerEngine engine, const DbEngineRecord& record, const DbHostFacts& host);
std::string engine_removal_script(DbServerEngine engine, const DbEngineRecord& record, const DbHostFacts& host,
                                  bool delete_data);

// Task title and kind of a package action.
std::string package_task_title(DbPackageAction action, DbServerEngine engine, const DbEngineRecord& record);
std::string_view package_task_kind(DbPackageAction action);

// The package index refresh of the update check, and the reply for n engines with an update.
std::string package_index_refresh_command(std::string_view package_manager);
std::string updates_available_text(std::size_t count);

// A path that may be moved aside or deleted: absolute, no "..", at least three segments (empty
// and "." pieces not counted), below var, srv, opt, mnt, usr/local, data or home, and not in a
// bin, sbin, share or include folder.
bool is_safe_data_dir(std::string_view path);
// Renames the directory to "{path}.quarn-old-{date}" and prints "QUARN_MOVED={new path}".
std::string set_aside_script(std::string_view path);

}  // namespace quarn::databases
