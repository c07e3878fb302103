// The quick actions that maintain a server: package updates, swap, time zone, clock sync and
// host name, power and the reboot wait, and the public address.
#include <chrono>

#include "app/commands/library_state.hpp"
#include "app/commands/quick.hpp"
#include "app/state/tasks.hpp"
#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/quick/fresh_login.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/modules/quick/power.hpp"
#include "core/modules/quick/public_ip.hpp"
#include "core/modules/quick/swap.hpp"
#include "core/modules/quick/time_host.hpp"
#include "core/modules/quick/updates.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

runtime::Task<ipc::CommandReply> quick_updates(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto refresh = args.boolean("refresh");
  if (!refresh) co_return std::unexpected(refresh.error());
  auto finding = quick_server(call, *id, *refresh);
  auto server = co_await std::move(finding);
  if (!server) co_return std::unexpected(server.error());
  auto& sessions = session_pool(call);
  if (*refresh) {
    auto refreshing = quick::quick_run(sessions, *server, std::string(quick::kQuickRefreshCommand),
                                       300s, true);
    const auto out = co_await std::move(refreshing);
    if (out.exit_code != 0)
      co_return std::unexpected("Could not refresh the package index: " +
                                ssh::exec_output_error_text(out));
  }
  auto listing = quick::quick_run(sessions, *server, std::string(quick::kQuickUpdatesScript), 120s,
                                  false);
  const auto out = co_await std::move(listing);
  const auto info = quick::parse_updates_list(out.stdout_text);
  if (out.exit_code != 0 || !info.complete)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return quick::to_json(info);
}

runtime::Task<ipc::CommandReply> quick_install_updates(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto security_only = args.boolean("securityOnly");
  if (!security_only) co_return std::unexpected(security_only.error());
  auto finding = quick_server(call, *id, true);
  auto server = co_await std::move(finding);
  if (!server) co_return std::unexpected(server.error());
  auto listing = quick::quick_run(session_pool(call), *server,
                                  std::string(quick::kQuickUpdatesScript), 120s, false);
  const auto out = co_await std::move(listing);
  auto command = quick::install_updates_command(quick::parse_updates_list(out.stdout_text),
                                                *security_only);
  if (!command) co_return std::unexpected(command.error());
  auto starting = start_task_reply(call.app, *id,
                                   *security_only ? "Install security updates" : "Install all updates",
                                   "Updates", std::move(*command), true);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> quick_auto_updates(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto manager = args.text("manager");
  if (!manager) co_return std::unexpected(manager.error());
  auto on = args.boolean("on");
  if (!on) co_return std::unexpected(on.error());
  auto command = quick::auto_updates_command(*manager, *on);
  if (!command) co_return std::unexpected(command.error());
  auto finding = quick_server(call, *id, true);
  auto server = co_await std::move(finding);
  if (!server) co_return std::unexpected(server.error());
  auto starting = start_task_reply(call.app, *id,
                                   *on ? "Turn on automatic security updates"
                                       : "Turn off automatic security updates",
                                   "Updates", std::move(*command), true);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> quick_swap_set(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto megabytes = args.u32("megabytes");
  if (!megabytes) co_return std::unexpected(megabytes.error());
  if (auto wrong = quick::swap_size_error(*megabytes)) co_return std::unexpected(*wrong);
  auto finding = quick_server(call, *id, true);
  auto server = co_await std::move(finding);
  if (!server) co_return std::unexpected(server.error());
  auto starting = start_task_reply(call.app, *id, ssh::fill("Set swap file to {} MB", *megabytes),
                                   "Swap", quick::swap_set_script(*megabytes), true);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> quick_swap_remove(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto running = quick_root_change(call, *id, std::string(quick::kSwapRemoveScript), 300s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> quick_swappiness(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto value = args.u32("value");
  if (!value) co_return std::unexpected(value.error());
  auto running = quick_root_change(call, *id, quick::swappiness_script(*value), 20s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> quick_timezones(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto finding = quick_server(call, *id, false);
  auto server = co_await std::move(finding);
  if (!server) co_return std::unexpected(server.error());
  auto listing = quick::quick_run(session_pool(call), *server,
                                  std::string(quick::kTimezonesCommand), 30s, false);
  const auto out = co_await std::move(listing);
  const auto zones = quick::parse_zone_list(out.stdout_text);
  if (zones.empty())
    co_return std::unexpected(out.exit_code != 0 ? ssh::exec_output_error_text(out)
                                                 : std::string("The server returned no time zones."));
  co_return ipc::Json(zones);
}

runtime::Task<ipc::CommandReply> quick_set_timezone(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto zone = args.text("zone");
  if (!zone) co_return std::unexpected(zone.error());
  if (!quick::is_valid_zone(*zone)) co_return std::unexpected("Invalid time zone.");
  auto running = quick_root_change(call, *id, quick::set_timezone_command(*zone), 30s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> quick_set_ntp(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto on = args.boolean("on");
  if (!on) co_return std::unexpected(on.error());
  auto running = quick_root_change(call, *id, quick::set_ntp_command(*on), 30s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> quick_rename(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  if (auto wrong = quick::hostname_error(*name)) co_return std::unexpected(*wrong);
  auto finding = quick_server(call, *id, true);
  auto server = co_await std::move(finding);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), *server, quick::rename_script(*name), 30s,
                                  true);
  const auto out = co_await std::move(running);
  if (out.exit_code != 0 || out.stdout_text.find("NAME|") == std::string::npos)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return nullptr;
}

namespace {

std::expected<quick::PowerMode, std::string> power_mode(const json::Document& value) {
  static constexpr std::string_view accepted[] = {"reboot", "poweroff"};
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "string"));
  const auto text = value.get<std::string>();
  if (text == "reboot") return quick::PowerMode::reboot;
  if (text == "poweroff") return quick::PowerMode::poweroff;
  return std::unexpected(json::unknown_variant(text, accepted));
}

std::expected<quick::PowerWhen, std::string> power_when(const json::Document& value) {
  static constexpr std::string_view accepted[] = {"now", "inMinutes", "at"};
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct PowerWhen"));
  const auto kind = value.find("kind");
  if (kind == value.end()) return std::unexpected(json::missing_field("kind"));
  if (!kind->is_string()) return std::unexpected(json::invalid_type(*kind, "string"));
  const auto tag = kind->get<std::string>();
  if (tag == "now") return quick::PowerNow{};
  if (tag == "inMinutes") {
    const auto minutes = value.find("minutes");
    if (minutes == value.end() || minutes->is_null()) return std::unexpected(json::missing_field("minutes"));
    std::uint32_t m = 0;
    if (auto read = json::decode(*minutes, m); !read) return std::unexpected(read.error());
    return quick::PowerInMinutes{m};
  }
  if (tag == "at") {
    const auto time = value.find("time");
    if (time == value.end() || time->is_null()) return std::unexpected(json::missing_field("time"));
    if (!time->is_string()) return std::unexpected(json::invalid_type(*time, "string"));
    return quick::PowerAt{time->get<std::string>()};
  }
  return std::unexpected(json::unknown_variant(tag, accepted));
}

}  // namespace

runtime::Task<ipc::CommandReply> quick_power(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto mode = args.record<quick::PowerMode>("mode", power_mode);
  if (!mode) co_return std::unexpected(mode.error());
  auto when = args.record<quick::PowerWhen>("when", power_when);
  if (!when) co_return std::unexpected(when.error());
  auto finding = quick_server(call, *id, true);
  auto server = co_await std::move(finding);
  if (!server) co_return std::unexpected(server.error());
  auto command = quick::power_command(*mode, *when);
  if (!command) co_return std::unexpected(command.error());
  auto running = quick::quick_run(session_pool(call), *server, std::move(*command), 20s, true);
  const auto out = co_await std::move(running);
  const bool sent = std::holds_alternative<quick::PowerNow>(*when) ? quick::power_now_sent(out)
                                                                   : out.exit_code == 0;
  if (!sent) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> quick_cancel_shutdown(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto running = quick_root_change(call, *id, std::string(quick::kCancelShutdownCommand), 20s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> quick_wait_reboot(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto previous = args.i64("previousBoot");
  if (!previous) co_return std::unexpected(previous.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  const auto began = std::chrono::steady_clock::now();
  auto pausing = runtime::sleep_for(8s);
  co_await std::move(pausing);
  auto dropping = ssh::session_manager_drop(session_pool(call), *id);
  co_await std::move(dropping);
  auto& store = credentials(call);
  quick::RebootWaitSteps steps{
      [&store, s = *server]() {
        return quick::fresh_login_exec(store, s, s.port, false,
                                       std::string(quick::kBootProbeCommand));
      },
      [](std::chrono::seconds d) { return runtime::sleep_for(d); },
      [began] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      }};
  auto waiting = quick::wait_for_new_boot(std::move(steps), *previous);
  const bool back = co_await std::move(waiting);
  co_return back;
}

runtime::Task<ipc::CommandReply> quick_public_ip(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto asking = quick::quick_run(session_pool(call), *server,
                                 quick::public_ip_command(quick::public_ip_url()), 15s, false);
  const auto out = co_await std::move(asking);
  if (out.exit_code != 0) co_return nullptr;
  if (auto address = quick::read_public_ip(out.stdout_text)) co_return *address;
  co_return nullptr;
}

}  // namespace quarn::app
