#include "core/modules/firewall/change_check.hpp"

#include <chrono>

#include "core/modules/firewall/runner.hpp"

namespace quarn::firewall {

using namespace std::chrono_literals;

runtime::Task<std::optional<std::string>> server_change_refusal(ssh::SessionManager& sessions,
                                                                store::Server server) {
  auto looking = firewall_run(sessions, std::move(server), with_prefix(changes::change_claim_lines(nullptr)),
                              std::nullopt, 20s, true);
  const auto out = co_await std::move(looking);
  if (auto busy = changes::change_busy(out.stdout_text)) co_return changes::change_busy_text(*busy);
  co_return std::nullopt;
}

runtime::Task<std::expected<std::string, std::string>> start_claimed_task(
    ssh::SessionManager& sessions, store::Server server, changes::ChangeClaim claim, std::string title,
    std::string kind, std::string script, tasks::StartTask start) {
  auto looking = server_change_refusal(sessions, std::move(server));
  if (auto refused = co_await std::move(looking)) co_return std::unexpected(std::move(*refused));
  auto starting = start(std::move(title), std::move(kind), with_prefix(changes::claimed_script(claim, script)), true);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<ssh::ExecOutput, std::string>> run_claimed_script(
    ssh::SessionManager& sessions, store::Server server, changes::ChangeClaim claim, std::string script,
    std::optional<std::string> stdin_text, std::chrono::seconds limit) {
  auto running =
      firewall_run(sessions, std::move(server), with_prefix(changes::claimed_script(claim, script)),
                   std::move(stdin_text), limit, true);
  auto out = co_await std::move(running);
  if (auto busy = changes::change_busy(out.stdout_text)) co_return std::unexpected(changes::change_busy_text(*busy));
  co_return out;
}

}  // namespace quarn::firewall
