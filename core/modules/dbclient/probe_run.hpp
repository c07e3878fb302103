#pragma once
// The database client's look at a server: its client tools, package manager and listening
// engines, read by one probe that runs as the login itself since it only looks.
#include <expected>
#include <memory>
#include <string>

#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/probe.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session.hpp"

namespace quarn::dbclient {

// The probe's findings, or the failed run's message.
runtime::Task<std::expected<DbClientProbeInfo, std::string>> probe_db_client(
    std::shared_ptr<ssh::Session> session);

struct ClientInstall {
  std::string package;
  std::string command;
};

// The package of the engine's client tools and the command that installs it, read from the
// probe's findings whatever the probe's exit status.
runtime::Task<std::expected<ClientInstall, std::string>> plan_client_install(
    std::shared_ptr<ssh::Session> session, DbEngine engine);

}  // namespace quarn::dbclient
