// PHP on apt-based servers: package tasks, the default version and one line's detail.
#include "app/commands/files.hpp"
#include "app/commands/library_state.hpp"
#include "app/commands/runtimes.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/runtimes/php_ops.hpp"

namespace quarn::app {

namespace {

// Treats an explicit null like a missing key: {"fpm": null} and {} both give false, while {"fpm":
// false} gives true. The order of the tests matters, because the arguments are const here and []
// cannot create a missing key, so contains has to come first.
bool given(const ipc::Call& call, const char* key) {
  return call.arguments.is_object() && call.arguments.contains(key) &&
         !call.arguments[key].is_null();
}

// Converter for args.record that accepts only a flat object of strings. One bad value rejects the
// whole object, so a caller never gets a partly filled map. An empty object gives an empty map,
// and the entries come out sorted by key, not in the order they were sent.
std::expected<std::map<std::string, std::string>, std::string> text_map(const json::Document& v) {
  if (!v.is_object())
    return std::unexpected("invalid type: " + ipc::unexpected_json(v) + ", expected a map");
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : v.items()) {
    // Numbers and booleans are not turned into text: {"memory_limit": "256M"} passes,
    // {"memory_limit": 256} is refused.
    if (!value.is_string())
      return std::unexpected("invalid type: " + ipc::unexpected_json(value) +
                             ", expected a string");
    out[key] = value.get<std::string>();
  }
  return out;
}

}  // namespace

// Collects one request for all package actions. Only id and action are read as required; the other
// fields are optional here because which of them matter depends on the action, and that decision
// belongs to start_php_task.
runtime::Task<ipc::CommandReply> rt_php_task(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto action = args.text("action");
  if (!action) co_return std::unexpected(action.error());
  runtimes::PhpTaskRequest request;
  request.action = *action;
  auto line = args.optional_text("line");
  if (!line) co_return std::unexpected(line.error());
  // A missing line or package becomes an empty string, so start_php_task cannot tell a field that
  // was left out from one sent empty.
  request.line = line->value_or("");
  auto package = args.optional_text("package");
  if (!package) co_return std::unexpected(package.error());
  request.package = package->value_or("");
  // Asked through given first, so that an absent or null value leaves the default of
  // PhpTaskRequest in place. A value that is present but of the wrong type still fails the call.
  // The extensions and makeDefault fields below follow the same rule.
  if (given(call, "fpm")) {
    auto fpm = args.boolean("fpm");
    if (!fpm) co_return std::unexpected(fpm.error());
    request.fpm = *fpm;
  }
  if (given(call, "extensions")) {
    auto extensions = text_list_arg(args, "extensions");
    if (!extensions) co_return std::unexpected(extensions.error());
    request.extensions = std::move(*extensions);
  }
  if (given(call, "makeDefault")) {
    auto make_default = args.boolean("makeDefault");
    if (!make_default) co_return std::unexpected(make_default.error());
    request.make_default = *make_default;
  }
  // The starter is bound to this app and server id, so start_php_task needs neither of them and
  // can work out the command before it starts anything. The request is moved in and is spent after
  // this line.
  auto starting = runtimes::start_php_task(task_starter(call.app, *id), std::move(request));
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

// Switches the default PHP to the given line and waits for the result, replying with the answer of
// set_php_default. No task is involved, unlike a package action with makeDefault.
runtime::Task<ipc::CommandReply> rt_php_set_default(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  // As in the other commands that use the session pool, the lookup result goes in unchecked and an
  // unknown server id comes back as the callee's error.
  auto setting = runtimes::set_php_default(session_pool(call),
                                           app_state_server_by_id(app_state(call), *id), *line);
  auto answer = co_await std::move(setting);
  if (!answer) co_return std::unexpected(answer.error());
  co_return *answer;
}

// Reads the detail of one PHP line. The structure is turned into JSON only after the error check,
// since dereferencing a failed result is undefined.
runtime::Task<ipc::CommandReply> rt_php_detail(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto reading = runtimes::read_php_detail(session_pool(call),
                                           app_state_server_by_id(app_state(call), *id), *line);
  auto detail = co_await std::move(reading);
  if (!detail) co_return std::unexpected(detail.error());
  co_return runtimes::to_json(*detail);
}

// Turns one module on or off. The enable flag is read without the given check that rt_php_task
// uses for its flags, so the direction has to be stated and does not fall back to a default.
runtime::Task<ipc::CommandReply> rt_php_module(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto module = args.text("module");
  if (!module) co_return std::unexpected(module.error());
  auto enable = args.boolean("enable");
  if (!enable) co_return std::unexpected(enable.error());
  auto toggling = runtimes::toggle_php_module(
      session_pool(call), app_state_server_by_id(app_state(call), *id), *line, *module, *enable);
  auto answer = co_await std::move(toggling);
  if (!answer) co_return std::unexpected(answer.error());
  co_return *answer;
}

// Reads the FPM status for one line and changes nothing; rt_php_fpm_action is the command that
// acts on it.
runtime::Task<ipc::CommandReply> rt_php_fpm(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto reading = runtimes::read_php_fpm(session_pool(call),
                                        app_state_server_by_id(app_state(call), *id), *line);
  auto status = co_await std::move(reading);
  if (!status) co_return std::unexpected(status.error());
  co_return runtimes::to_json(*status);
}

// Hands the action text to php_fpm_action as it came, so the set of accepted actions is defined
// there and not here.
runtime::Task<ipc::CommandReply> rt_php_fpm_action(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto action = args.text("action");
  if (!action) co_return std::unexpected(action.error());
  auto acting = runtimes::php_fpm_action(
      session_pool(call), app_state_server_by_id(app_state(call), *id), *line, *action);
  auto acted = co_await std::move(acting);
  if (!acted) co_return std::unexpected(acted.error());
  // Success is a bare null with no status in it. A caller that wants to show the state after the
  // action has to read it with rt_php_fpm.
  co_return nullptr;
}

// Reads settings for a pair of line and SAPI, as the same PHP line can have separate ini settings
// for its command line and for FPM. rt_php_ini_save takes the same pair.
runtime::Task<ipc::CommandReply> rt_php_ini(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto sapi = args.text("sapi");
  if (!sapi) co_return std::unexpected(sapi.error());
  auto reading = runtimes::read_php_ini(session_pool(call),
                                        app_state_server_by_id(app_state(call), *id), *line, *sapi);
  auto settings = co_await std::move(reading);
  if (!settings) co_return std::unexpected(settings.error());
  co_return runtimes::to_json(*settings);
}

// Saves individual settings, given as a map from name to text, where rt_php_ini_file_save takes
// the text of a file.
runtime::Task<ipc::CommandReply> rt_php_ini_save(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto sapi = args.text("sapi");
  if (!sapi) co_return std::unexpected(sapi.error());
  // text_map does the conversion, so an edit holding anything but strings is refused before the
  // server is contacted.
  auto edit = args.record<std::map<std::string, std::string>>("edit", text_map);
  if (!edit) co_return std::unexpected(edit.error());
  auto saving =
      runtimes::save_php_ini(session_pool(call), app_state_server_by_id(app_state(call), *id),
                             *line, *sapi, std::move(*edit));
  auto result = co_await std::move(saving);
  if (!result) co_return std::unexpected(result.error());
  // Only the message and its level go back. The level is passed on as it is, so the caller has to
  // read it to know how to present a save that returned no error.
  json::Document answer = json::Document::object();
  answer["message"] = result->message;
  answer["level"] = result->level;
  co_return answer;
}

// Reads one ini file by its path and replies with the plain text, not with parsed settings as
// rt_php_ini does. The line goes along with the path, so the callee knows which PHP the file is
// meant to belong to.
runtime::Task<ipc::CommandReply> rt_php_ini_file(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto reading = runtimes::read_php_ini_file(
      session_pool(call), app_state_server_by_id(app_state(call), *id), *line, *path);
  auto text = co_await std::move(reading);
  if (!text) co_return std::unexpected(text.error());
  co_return *text;
}

// Stores edited file text. It needs the SAPI besides the path, which reading the file does not,
// and the new content arrives under the key "text".
runtime::Task<ipc::CommandReply> rt_php_ini_file_save(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto line = args.text("line");
  if (!line) co_return std::unexpected(line.error());
  auto sapi = args.text("sapi");
  if (!sapi) co_return std::unexpected(sapi.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto content = args.text("text");
  if (!content) co_return std::unexpected(content.error());
  // The content is moved because it can be a whole file and is not needed here again; the shorter
  // arguments stay usable.
  auto saving =
      runtimes::save_php_ini_file(session_pool(call), app_state_server_by_id(app_state(call), *id),
                                  *line, *sapi, *path, std::move(*content));
  auto sentence = co_await std::move(saving);
  if (!sentence) co_return std::unexpected(sentence.error());
  // The reply is a single string, unlike the object with message and level from rt_php_ini_save.
  co_return *sentence;
}

}  // namespace quarn::app
