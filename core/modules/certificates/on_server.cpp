#include "core/modules/certificates/on_server.hpp"

#include "core/modules/webservers/on_server.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"
#include "core/text/record.hpp"

namespace quarn::certificates {

using std::chrono::seconds;

namespace {

const std::string invalid_name = "Invalid certificate name.";

}  // namespace

runtime::Task<std::expected<CertificateList, std::string>> load_certificates(
    ssh::SessionManager& sessions, store::Server server) {
  // Through sudo whenever the login can become root; without, the files it can read.
  auto run = webservers::run_web_script(sessions, std::move(server),
                                        std::string(cert_list_script()), std::nullopt, seconds(40));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  auto list = parse_certificate_list(output->stdout_text);
  // A run can return output and still have broken off midway, so the list counts only when the
  // parser marks it complete; otherwise the run's own output supplies the error text.
  if (!list.complete) co_return std::unexpected(ssh::exec_output_error_text(*output));
  co_return list;
}

runtime::Task<std::expected<std::string, std::string>> renew_certificates(
    tasks::StartTask start, std::optional<std::string> name) {
  // No name skips the check, as it stands for all certificates.
  if (name && !is_valid_cert_name(*name)) co_return std::unexpected(invalid_name);
  const std::string title =
      name ? text::fill("Renew certificate {}", *name) : std::string("Renew all certificates");
  auto starting = start(title, "SSL", renew_command(name), true);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::string, std::string>> delete_certificate(tasks::StartTask start,
                                                                          std::string name) {
  if (!is_valid_cert_name(name)) co_return std::unexpected(invalid_name);
  auto starting =
      start(text::fill("Delete certificate {}", name), "SSL", delete_command(name), true);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::vector<CertificateUse>, std::string>> certificate_uses(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string name) {
  if (!is_valid_cert_name(name)) co_return std::unexpected(invalid_name);
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  auto run = ssh::session_manager_run(sessions, std::move(server), cert_usage_script(name),
                                      std::nullopt, seconds(30), true);
  const ssh::ExecOutput output = co_await std::move(run);
  if (text::read_records(output.stdout_text, "END", "p").rows.empty() ||
      text::read_records(output.stdout_text, "USE", "pb").refused)
    co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return parse_certificate_uses(output.stdout_text);
}

}  // namespace quarn::certificates
