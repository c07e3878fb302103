/*
 * Loads a server's firewall state for the page and judges planned changes against the cached
 * reading. Loading is a coroutine that works over the server's session and hands the shared cache
 * to the preflight. The preview and the lockout check are synchronous: they look the server id up
 * in that cache and contact no server. Without an entry for the id they still answer, with a null
 * entry passed to the judging function.
 */
#include "app/commands/firewall.hpp"

#include "app/commands/library_state.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/firewall/preflight.hpp"
#include "core/modules/firewall/preview.hpp"
#include "core/modules/firewall/rule_input.hpp"
#include "core/modules/firewall/view.hpp"

namespace quarn::app {

namespace {

firewall::FirewallCache& firewall_cache(ipc::Call& call) {
  return call.app.services.firewall.firewall_cache;
}

}  // namespace

runtime::Task<ipc::CommandReply> fw_load(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The details callback needs the server's name, so it is made before the server is moved into
  // the preflight.
  auto details = firewall::probe_details_to(call.app.services.activity, server->name);
  auto probe = firewall::firewall_preflight(session_pool(call), std::move(*server),
                                            firewall_cache(call), std::move(details));
  auto reading = co_await std::move(probe);
  if (!reading) co_return std::unexpected(reading.error());
  const auto view = firewall::firewall_view(std::move(reading->status), std::move(reading->session));
  ipc::Json reply = firewall::view_to_json(view);
  co_return reply;
}

ipc::CommandReply fw_preview(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto rules = args.record<std::vector<firewall::FirewallRule>>(
      "rules", [](const json::Document& v) { return firewall::rules_from_json(v); });
  if (!rules) return std::unexpected(rules.error());
  auto prepend = args.boolean("prepend");
  if (!prepend) return std::unexpected(prepend.error());
  // The entry pointer is used only inside the callback, and the preview comes out as a value. Keep
  // it so: do not let the pointer leave the callback.
  const auto preview = firewall_cache(call).with_entry(
      *id, [&](const firewall::FirewallCacheEntry* entry) {
        return firewall::preview_rules(entry, *rules, *prepend);
      });
  ipc::Json reply = firewall::preview_to_json(preview);
  return reply;
}

ipc::CommandReply fw_defaults_lockout(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto incoming = args.record<firewall::UfwPolicy>("incoming", [](const json::Document& v)
                                                      -> std::expected<firewall::UfwPolicy, std::string> {
    firewall::UfwPolicy policy{};
    if (auto done = firewall::decode(v, policy); !done)
      return std::unexpected(done.error());
    return policy;
  });
  if (!incoming) return std::unexpected(incoming.error());
  const auto warning = firewall_cache(call).with_entry(
      *id, [&](const firewall::FirewallCacheEntry* entry) {
        return firewall::defaults_lockout(entry, *incoming);
      });
  // JSON null tells the page that there is no lockout warning for this incoming policy; otherwise
  // the reply is the warning.
  ipc::Json reply = warning ? ipc::Json(*warning) : ipc::Json(nullptr);
  return reply;
}

}  // namespace quarn::app
