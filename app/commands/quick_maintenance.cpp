// The quick actions that maintain a server: package updates, swap, time zone, clock sync and
// host name, power and the reboot wait, and the public address.
#include "app/commands/library_state.hpp"
#include "app/commands/quick.hpp"
#include "app/state/tasks.hpp"
#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/quick/maintenance.hpp"
#include "core/modules/quick/swap.hpp"
#include "core/modules/quick/time_host.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

// Both arguments must be readable before the server is looked up: an unreadable refresh is an
// error, not a silent false.
runtime::Task<ipc::CommandReply> quick_updates(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto refresh = args.boolean("refresh");
  if (!refresh) co_return std::unexpected(refresh.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto listing = quick::list_updates(session_pool(call), std::move(*server), *refresh);
  auto info = co_await std::move(listing);
  if (!info) co_return std::unexpected(info.error());
  co_return quick::to_json(*info);
}

runtime::Task<ipc::CommandReply> quick_install_updates(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto security_only = args.boolean("securityOnly");
  if (!security_only) co_return std::unexpected(security_only.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The work is handed a task starter bound to this server's id, and the reply is made from what
  // install_updates returns, a failure to start included. The id is still usable here because only
  // the looked-up record was moved.
  auto starting = quick::install_updates(session_pool(call), std::move(*server),
                                         task_starter(call.app, *id), *security_only);
  auto task = co_await std::move(starting);
  co_return ipc::reply_of(task);
}

runtime::Task<ipc::CommandReply> quick_auto_updates(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto manager = args.text("manager");
  if (!manager) co_return std::unexpected(manager.error());
  auto on = args.boolean("on");
  if (!on) co_return std::unexpected(on.error());
  // The result of the lookup is passed on unopened, error included, so set_auto_updates receives
  // an unknown id as a failed lookup. This differs from quick_install_updates, which answers that
  // error itself; a change to the lookup has to suit both ways of using it.
  auto starting =
      quick::set_auto_updates(session_pool(call), app_state_server_by_id(app_state(call), *id),
                              task_starter(call.app, *id), *manager, *on);
  auto task = co_await std::move(starting);
  co_return ipc::reply_of(task);
}

runtime::Task<ipc::CommandReply> quick_swap_set(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto megabytes = args.u32("megabytes");
  if (!megabytes) co_return std::unexpected(megabytes.error());
  // As in quick_auto_updates, a failed lookup travels into the call instead of ending the command
  // here.
  auto starting = quick::set_swap(session_pool(call), app_state_server_by_id(app_state(call), *id),
                                  task_starter(call.app, *id), *megabytes);
  auto task = co_await std::move(starting);
  co_return ipc::reply_of(task);
}

runtime::Task<ipc::CommandReply> quick_swap_remove(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // The limit of 300 seconds is far longer than the 20 or 30 that the other root changes of these
  // maintenance commands get.
  auto running = quick_root_change(call, *id, quick::swap_remove_script(), 300s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> quick_swappiness(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto value = args.u32("value");
  if (!value) co_return std::unexpected(value.error());
  // The number is read as an unsigned 32-bit value and becomes part of a script before anything is
  // sent; quick_root_change then sees finished text and knows nothing of the setting.
  auto running = quick_root_change(call, *id, quick::swappiness_script(*value), 20s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> quick_timezones(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto listing = quick::list_timezones(session_pool(call), std::move(*server));
  auto zones = co_await std::move(listing);
  if (!zones) co_return std::unexpected(zones.error());
  co_return ipc::Json(*zones);
}

runtime::Task<ipc::CommandReply> quick_set_timezone(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto zone = args.text("zone");
  if (!zone) co_return std::unexpected(zone.error());
  // The zone and the unopened lookup go in together, so an error of either kind comes back through
  // the same reply.
  auto setting =
      quick::set_timezone(session_pool(call), app_state_server_by_id(app_state(call), *id), *zone);
  auto set = co_await std::move(setting);
  co_return ipc::reply_of(set);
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
  auto renaming =
      quick::rename_host(session_pool(call), app_state_server_by_id(app_state(call), *id), *name);
  auto renamed = co_await std::move(renaming);
  co_return ipc::reply_of(renamed);
}

namespace {

// Reader handed to args.record by quick_power. The match is exact and case-sensitive: "reboot"
// gives PowerMode::reboot, while "Reboot" or "halt" gives the unknown variant error.
std::expected<quick::PowerMode, std::string> power_mode(const json::Document& value) {
  // Serves the error text alone; the comparisons below decide. A new mode has to be added in both
  // places, or the message will not match what is accepted.
  static constexpr std::string_view accepted[] = {"reboot", "poweroff"};
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "string"));
  const auto text = value.get<std::string>();
  if (text == "reboot") return quick::PowerMode::reboot;
  if (text == "poweroff") return quick::PowerMode::poweroff;
  return std::unexpected(json::unknown_variant(text, accepted));
}

// Reads an object whose "kind" selects the alternative: {"kind": "inMinutes", "minutes": 15}
// becomes PowerInMinutes{15}. Fields that the chosen kind does not use are ignored, so {"kind":
// "now", "minutes": 15} is still PowerNow.
std::expected<quick::PowerWhen, std::string> power_when(const json::Document& value) {
  static constexpr std::string_view accepted[] = {"now", "inMinutes", "at"};
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct PowerWhen"));
  const auto kind = value.find("kind");
  // An absent kind is a missing field, but a null one is present and falls to the type error on
  // the next check. For minutes and time below, null counts as missing.
  if (kind == value.end()) return std::unexpected(json::missing_field("kind"));
  if (!kind->is_string()) return std::unexpected(json::invalid_type(*kind, "string"));
  const auto tag = kind->get<std::string>();
  if (tag == "now") return quick::PowerNow{};
  if (tag == "inMinutes") {
    const auto minutes = value.find("minutes");
    if (minutes == value.end() || minutes->is_null()) return std::unexpected(json::missing_field("minutes"));
    std::uint32_t m = 0;
    // m is used only once decode has succeeded, so its starting 0 never stands in for a value that
    // could not be read.
    if (auto read = json::decode(*minutes, m); !read) return std::unexpected(read.error());
    return quick::PowerInMinutes{m};
  }
  if (tag == "at") {
    const auto time = value.find("time");
    if (time == value.end() || time->is_null()) return std::unexpected(json::missing_field("time"));
    if (!time->is_string()) return std::unexpected(json::invalid_type(*time, "string"));
    // The time stays the text that was sent; its format is not examined here, so a malformed one
    // passes this reader.
    return quick::PowerAt{time->get<std::string>()};
  }
  return std::unexpected(json::unknown_variant(tag, accepted));
}

}  // namespace

// The mode and the moment are read in full before the server is looked up and held, so a malformed
// call changes nothing. The order is arguments, lookup, hold, then the power command.
runtime::Task<ipc::CommandReply> quick_power(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto mode = args.record<quick::PowerMode>("mode", power_mode);
  if (!mode) co_return std::unexpected(mode.error());
  auto when = args.record<quick::PowerWhen>("when", power_when);
  if (!when) co_return std::unexpected(when.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The reason given for the hold follows the mode: kRestart for a reboot, kShutDown otherwise. A
  // third PowerMode would therefore be announced as a shutdown unless this choice is extended.
  auto hold = call.app.services.firewall.hold_server(
      *id, *mode == quick::PowerMode::reboot ? changes::kRestart : changes::kShutDown,
      std::chrono::seconds(changes::kPowerSeconds));
  if (!hold) co_return std::unexpected(hold.error());
  auto sending = quick::power(session_pool(call), std::move(*server), *mode, std::move(*when));
  auto sent = co_await std::move(sending);
  co_return ipc::reply_of(sent);
}

runtime::Task<ipc::CommandReply> quick_cancel_shutdown(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // Goes straight through quick_root_change with a 20 second limit and, unlike quick_power, asks
  // for no hold in this command.
  auto running = quick_root_change(call, *id, std::string(quick::kCancelShutdownCommand), 20s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> quick_wait_reboot(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  // Signed 64-bit, handed on unchanged so that wait_for_reboot can tell the boot before the
  // restart from a later one.
  auto previous = args.i64("previousBoot");
  if (!previous) co_return std::unexpected(previous.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The one call among these maintenance commands that is given the credential store besides the
  // session pool.
  auto waiting =
      quick::wait_for_reboot(session_pool(call), credentials(call), std::move(*server), *previous);
  // The wait yields a plain bool, not an expected value, so from here on there is no error path:
  // the page receives true or false and has to look at the value.
  const bool back = co_await std::move(waiting);
  co_return back;
}

runtime::Task<ipc::CommandReply> quick_public_ip(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto asking = quick::public_ip(session_pool(call), std::move(*server));
  auto address = co_await std::move(asking);
  // A failed query is answered with null and its reason is dropped, so the page sees "no address"
  // and not an error. An unreadable id or an unknown server has already ended the command as a
  // real error above.
  if (!address) co_return nullptr;
  co_return *address;
}

}  // namespace quarn::app
