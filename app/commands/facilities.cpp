/*
 * Answers page calls to desktop functions by mapping a text key to a handler in a constant table.
 * Quick handlers run synchronously and return their reply at once. Handlers that wait for a dialog
 * or the updater are coroutines: they read the arguments first, pack the work into a lambda, pass
 * it to run_blocking and await the result. Handlers reach the shell, the updater and the deep
 * links through call.app and keep no state of their own. A JSON null reply means either done with
 * nothing to report or nothing chosen or found, depending on the handler.
 */
#include "app/commands/facilities.hpp"

#include "app/blocking.hpp"
#include "app/commands/shell_facilities.hpp"
#include "app/commands/window_facilities.hpp"
#include "app/state/services.hpp"
#include "app/update/updater.hpp"
#include "platform/access_policy.hpp"

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace quarn::app {

namespace {

using ipc::Call;
using ipc::CommandReply;

// Keeps three cases apart: an argument that failed to read stays an error, an absent one becomes
// the fallback, and a present one is returned as it is. A wrongly typed argument is therefore not
// silently replaced by the default.
template <class T>
std::expected<T, std::string> optional_or(const std::expected<std::optional<T>, std::string>& value,
                                          T fallback) {
  if (!value) return std::unexpected(value.error());
  return value->value_or(std::move(fallback));
}

// True for a JSON boolean true and nothing else. A missing key, the text "true" or the number 1
// all count as false, without an error.
bool flag(const json::Document& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// Reads the options leniently, unlike dialog_message: a missing or wrongly typed title, path or
// flag falls back to empty or false, so both file dialogs still open with partial options.
platform::FileDialog file_dialog(const json::Document& args) {
  platform::FileDialog dialog;
  auto text = [&](const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_string()
               ? args[key].get<std::string>()
               : std::string();
  };
  dialog.title = text("title");
  dialog.default_path = text("defaultPath");
  dialog.directory = flag(args, "directory");
  dialog.multiple = flag(args, "multiple");
  if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
    for (const auto& filter : args["filters"]) {
      // A filter without an extensions key is dropped, while one whose list holds no texts is
      // still added, with no patterns.
      if (!filter.is_object() || !filter.contains("extensions")) continue;
      std::vector<std::string> patterns;
      // Turns bare extensions into glob patterns: ["png", 5, "jpg"] gives "*.png" and "*.jpg", and
      // the number is skipped.
      for (const auto& extension : filter["extensions"])
        if (extension.is_string()) patterns.push_back("*." + extension.get<std::string>());
      dialog.filters.emplace_back(filter.value("name", std::string()), std::move(patterns));
    }
  }
  return dialog;
}

CommandReply app_version(Call& call) {
  return call.app.updater.settings().current_version;
}

runtime::Task<CommandReply> dialog_message(Call& call) {
  auto args = call.args();
  auto message = args.text("message");
  if (!message) co_return std::unexpected(message.error());
  platform::MessageDialog dialog;
  dialog.message = *message;
  auto title = optional_or(args.optional_text("title"), std::string("Quarn"));
  auto kind = optional_or(args.optional_text("kind"), std::string("info"));
  auto ok = optional_or(args.optional_text("okLabel"), std::string("Yes"));
  auto cancel = optional_or(args.optional_text("cancelLabel"), std::string("No"));
  // The loop checks all four optional texts before any is dereferenced below, and the first error
  // in this order is the one replied.
  for (auto* value : {&title, &kind, &ok, &cancel})
    if (!*value) co_return std::unexpected(value->error());
  dialog.title = *title;
  dialog.kind = *kind;
  dialog.ok_label = *ok;
  dialog.cancel_label = *cancel;
  platform::Shell& shell = call.app.shell;
  // The dialog is captured by copy, so the work owns its data and does not point into this
  // coroutine's frame. The shell is captured by reference and has to outlive the work.
  auto ask = [&shell, dialog] { return shell.message_dialog(dialog); };
  // The second argument has the type of the dialog's answer; false here means not confirmed.
  auto confirmed_waiting = run_blocking(std::move(ask), false);
  bool confirmed = co_await std::move(confirmed_waiting);
  co_return confirmed;
}

runtime::Task<CommandReply> dialog_open(Call& call) {
  platform::Shell& shell = call.app.shell;
  platform::FileDialog dialog = file_dialog(call.arguments);
  // Copied, not moved, because dialog.multiple is read again after the wait.
  auto ask = [&shell, dialog] { return shell.open_file_dialog(dialog); };
  std::vector<std::string> none;
  auto paths_waiting = run_blocking(std::move(ask), std::move(none));
  std::vector<std::string> paths = co_await std::move(paths_waiting);
  // The reply's shape depends on the request: null when no path came back, a list when multiple
  // was asked for, otherwise one text. With multiple set, a single chosen file is still a list of
  // one.
  if (paths.empty()) co_return nullptr;
  if (dialog.multiple) co_return paths;
  co_return paths.front();
}

runtime::Task<CommandReply> dialog_save(Call& call) {
  platform::Shell& shell = call.app.shell;
  platform::FileDialog dialog = file_dialog(call.arguments);
  auto ask = [&shell, dialog] { return shell.save_file_dialog(dialog); };
  std::optional<std::string> none;
  auto path_waiting = run_blocking(std::move(ask), std::move(none));
  std::optional<std::string> path = co_await std::move(path_waiting);
  if (!path) co_return nullptr;
  co_return *path;
}

CommandReply clipboard_write(Call& call) {
  auto text = call.args().text("text");
  if (!text) return std::unexpected(text.error());
  call.app.shell.clipboard_write(*text);
  return nullptr;
}

CommandReply clipboard_read(Call& call) {
  auto text = call.app.shell.clipboard_read();
  // A clipboard without text is an error here, not a null reply, so the page has to handle a
  // failed call.
  if (!text) return std::unexpected("The clipboard holds no text.");
  return *text;
}

CommandReply clipboard_clear(Call& call) {
  call.app.shell.clipboard_write("");
  return nullptr;
}

CommandReply opener_open_url(Call& call) {
  auto args = call.args();
  auto url = args.text("url");
  if (!url) return std::unexpected(url.error());
  auto with = args.optional_text("with");
  if (!with) return std::unexpected(with.error());
  // The policy judges the address together with the optional "with" value before the shell sees
  // it. The order matters, because open_external is called with the address alone.
  if (auto admitted = platform::admit_opener_url(*url, with->value_or("")); !admitted)
    return std::unexpected(admitted.error());
  call.app.shell.open_external(*url);
  return nullptr;
}

// Shows the file's folder in the file manager.
CommandReply opener_reveal(Call& call) {
  auto path = call.args().text("path");
  if (!path) return std::unexpected(path.error());
  std::filesystem::path folder = std::filesystem::path(*path).parent_path();
  // A bare name such as "notes.txt" has an empty parent path and ends here, since a file URI needs
  // an absolute folder.
  if (!folder.is_absolute()) return std::unexpected("The file's folder could not be shown.");
  std::string uri = "file://";
  for (unsigned char c : folder.string()) {
    if (std::isalnum(c) || std::strchr("/-._~", c))
      uri += static_cast<char>(c);
    else
      uri += {'%', "0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 15]};
  }
  call.app.shell.open_external(uri);
  return nullptr;
}

CommandReply deep_link_current(Call& call) {
  auto links = call.app.deep_links.current();
  // The page gets null for no links, never an empty list.
  if (links.empty()) return nullptr;
  return links;
}

runtime::Task<CommandReply> updater_check(Call& call) {
  update::Updater& updater = call.app.updater;
  using Result = std::expected<std::optional<update::Offer>, std::string>;
  auto check = [&updater] { return updater.check(); };
  // The updater's own result type is used for this value, so it takes the same error path below as
  // a check that ran and failed.
  Result failed = std::unexpected("The update check could not start.");
  auto result_waiting = run_blocking(std::move(check), std::move(failed));
  Result result = co_await std::move(result_waiting);
  if (!result) co_return std::unexpected(result.error());
  // Two layers are unpacked in order: the outer one says whether the check worked, the inner one
  // whether there is an offer. Null means that the check worked and found none.
  if (!*result) co_return nullptr;
  co_return update::offer_json(**result);
}

runtime::Task<CommandReply> updater_download_and_install(Call& call) {
  auto channel = call.args().channel("onEvent");
  if (!channel) co_return std::unexpected(channel.error());
  update::Updater& updater = call.app.updater;
  using Result = std::expected<void, std::string>;
  ipc::ChannelSender sender = *channel;
  // The work owns a copy of the sender, and the inner callback refers to that copy, so messages
  // can be sent for as long as download_and_install runs. The callback must not be kept beyond
  // that call.
  auto install = [&updater, sender] {
    return updater.download_and_install(
        [&sender](const json::Document& message) { sender.send(message); });
  };
  Result failed = std::unexpected("The update could not start.");
  auto result_waiting = run_blocking(std::move(install), std::move(failed));
  Result result = co_await std::move(result_waiting);
  if (!result) co_return std::unexpected(result.error());
  co_return nullptr;
}

CommandReply process_restart(Call& call) {
  // Stored before the restart call, so code that reads the flag during the restart already finds
  // the quit requested.
  call.app.services.quit.requested.store(true);
  call.app.shell.restart();
  return nullptr;
}

CommandReply window_start_dragging(Call& call) {
  call.app.shell.start_dragging();
  return nullptr;
}

using ipc::Mode;
// The mode must match the filled slot: a sync entry has its function third, an async one has null
// there and its coroutine fourth. The size is written out, so a new entry needs a new count; a
// count that is too high would leave blank entries at the end.
constexpr std::array<ipc::Command, 14> facilities{{
    {"plugin:app|version", Mode::sync, &app_version},
    {"plugin:clipboard-manager|clear", Mode::sync, &clipboard_clear},
    {"plugin:clipboard-manager|read_text", Mode::sync, &clipboard_read},
    {"plugin:clipboard-manager|write_text", Mode::sync, &clipboard_write},
    {"plugin:deep-link|get_current", Mode::sync, &deep_link_current},
    {"plugin:dialog|message", Mode::async, nullptr, &dialog_message},
    {"plugin:dialog|open", Mode::async, nullptr, &dialog_open},
    {"plugin:dialog|save", Mode::async, nullptr, &dialog_save},
    {"plugin:opener|open_url", Mode::sync, &opener_open_url},
    {"plugin:opener|reveal_item_in_dir", Mode::sync, &opener_reveal},
    {"plugin:process|restart", Mode::sync, &process_restart},
    {"plugin:updater|check", Mode::async, nullptr, &updater_check},
    {"plugin:updater|download_and_install", Mode::async, nullptr, &updater_download_and_install},
    {"plugin:window|start_dragging", Mode::sync, &window_start_dragging},
}};

}  // namespace

// Searches this table, then the window and shell tables, and the first exact match wins, so a key
// repeated in a later table would never be reached. The loop copies spans, not commands, so the
// returned pointer refers to the table's own entry.
const ipc::Command* find_facility(std::string_view key) {
  for (auto table : {std::span<const ipc::Command>(facilities), window_facilities(),
                     shell_facilities()})
    for (const auto& facility : table)
      if (facility.name == key) return &facility;
  return nullptr;
}

// The match is case-sensitive and at the start of the argument: "quarn:open" is kept, "Quarn:open"
// and "--url=quarn:open" are not. Repeated links stay repeated.
std::vector<std::string> deep_links(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& arg : args)
    if (arg.starts_with("quarn:")) links.push_back(arg);
  return links;
}

}  // namespace quarn::app
