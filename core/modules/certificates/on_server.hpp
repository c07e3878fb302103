#pragma once
// The certificates' flows on a server: the list (through sudo whenever the login can become root),
// renewing and deleting as tasks, and where a certificate is used.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/modules/certificates/certificates.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"
#include "core/store/server_lookup.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::certificates {

runtime::Task<std::expected<CertificateList, std::string>> load_certificates(
    ssh::SessionManager& sessions, store::Server server);

// One certificate, or all when no name is given; answers the task id.
runtime::Task<std::expected<std::string, std::string>> renew_certificates(
    tasks::StartTask start, std::optional<std::string> name);

runtime::Task<std::expected<std::string, std::string>> delete_certificate(tasks::StartTask start,
                                                                          std::string name);

runtime::Task<std::expected<std::vector<CertificateUse>, std::string>> certificate_uses(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string name);

}  // namespace quarn::certificates
