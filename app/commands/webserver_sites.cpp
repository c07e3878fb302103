// Switching sites on and off, deleting and creating them: the site as the page sent it, handed to
// the web-server module's site operations.
#include "app/commands/library_state.hpp"
#include "app/commands/webservers.hpp"
#include "app/state/app_state.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/webservers/site_ops.hpp"

namespace quarn::app {

namespace {

using Answer = std::expected<webservers::ApplyResult, std::string>;

// Used where the page sends back a site it already has. Creating a site reads the same `site` key
// with read_new_site instead, because a NewSite is a different record.
std::expected<webservers::Site, std::string> site_arg(ipc::Call& call) {
  return call.args().record<webservers::Site>(
      "site", [](const json::Document& v) { return webservers::read_site(v); });
}

// Turns the module's answer into the command's reply for toggle and delete, so both report a
// failure as plain error text and a success in the same JSON shape.
ipc::CommandReply reply_of(const Answer& answer) {
  if (!answer) return std::unexpected(answer.error());
  return webservers::apply_result_to_json(*answer);
}

}  // namespace

runtime::Task<ipc::CommandReply> web_site_toggle(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto site = site_arg(call);
  if (!site) co_return std::unexpected(site.error());
  auto enable = call.args().boolean("enable");
  if (!enable) co_return std::unexpected(enable.error());
  // The lookup's outcome is handed over unopened, error included, so toggle_site receives either a
  // host or the reason there is none. Deleting and creating do the same.
  auto host = web_host(app_state(call), *id);
  // The site is moved into the operation, so it must not be read after this line.
  auto changing = webservers::toggle_site(host, std::move(*site), *enable);
  auto answer = co_await std::move(changing);
  co_return reply_of(answer);
}

runtime::Task<ipc::CommandReply> web_site_delete(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto site = site_arg(call);
  if (!site) co_return std::unexpected(site.error());
  auto host = web_host(app_state(call), *id);
  auto deleting = webservers::delete_site(host, std::move(*site));
  auto answer = co_await std::move(deleting);
  co_return reply_of(answer);
}

// The operation's answer has two parts: the apply result, which is converted to JSON first, and a
// note, which is then joined to it. That is why this command cannot end in reply_of like the other
// two.
runtime::Task<ipc::CommandReply> web_create_site(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto site = call.args().record<webservers::NewSite>(
      "site", [](const json::Document& v) { return webservers::read_new_site(v); });
  if (!site) co_return std::unexpected(site.error());
  auto host = web_host(app_state(call), *id);
  auto creating = webservers::create_site(host, std::move(*site));
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(created.error());
  co_return webservers::create_site_result_to_json(webservers::apply_result_to_json(created->result),
                                                   created->note);
}

}  // namespace quarn::app
