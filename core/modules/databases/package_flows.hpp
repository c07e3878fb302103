#pragma once
// An engine's packages: the update check over all detected engines, what an install, update or
// removal task runs, and moving a leftover MySQL/MariaDB data directory aside.
#include <expected>
#include <string>

#include "core/modules/databases/admin_access.hpp"
#include "core/modules/databases/engine.hpp"
#include "core/modules/databases/packages.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::databases {

// Refreshes the package index and detects again: the sentence of how many updates there are.
runtime::Task<std::expected<std::string, std::string>> check_engine_updates(DbAccess access,
                                                                            std::string id);

// What a package task runs as root.
struct PackageTask {
  std::string title;
  std::string kind;
  std::string script;
};

// The sign-in to an engine being removed is forgotten here, even when the removal fails later.
runtime::Task<std::expected<PackageTask, std::string>> plan_package_task(DbAccess access,
                                                                         std::string id,
                                                                         DbServerEngine engine,
                                                                         DbPackageAction action,
                                                                         bool delete_data);

// Moves the leftover data directory aside and answers where it went.
runtime::Task<std::expected<std::string, std::string>> set_aside_leftover_data(DbAccess access,
                                                                               std::string id);

}  // namespace quarn::databases
