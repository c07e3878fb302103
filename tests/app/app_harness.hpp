#pragma once
// A back end without a window for the tests: a recording shell and front end, a verifier that
// answers what the test says, and the managed state over a temporary data folder.
#include "app/app_context.hpp"
#include "app/ipc/dispatcher.hpp"
#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "app/tray.hpp"
#include "app/update/updater.hpp"
#include "core/json/strict_reader.hpp"
#include "platform/user_verifier.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quarn::test {

struct Emitted {
  std::string event;
  nlohmann::json payload;
};

class RecordingFrontEnd : public ipc::FrontEnd {
 public:
  struct Reply {
    std::uint64_t id;
    bool ok;
    nlohmann::json value;
    std::string text;  // as the page receives it, keys in the order they were sent
  };
  void reply(std::uint64_t id, bool ok, const ipc::Json& value) override {
    std::lock_guard guard(mutex);
    replies.push_back({id, ok, value, value.dump()});
    changed.notify_all();
  }
  // Read back as the page reads it, which also fails the test on text that is not JSON.
  void reply_text(std::uint64_t id, const json::Text& value) override {
    std::lock_guard guard(mutex);
    replies.push_back({id, true, nlohmann::json::parse(value.text), value.text});
    changed.notify_all();
  }
  void emit(std::string_view event, const ipc::Json& payload) override {
    std::lock_guard guard(mutex);
    events.push_back({std::string(event), payload});
  }
  bool channel_send(std::uint64_t channel, const ipc::Json& message) override {
    std::lock_guard guard(mutex);
    channel_messages.emplace_back(channel, message);
    return true;
  }
  bool channel_send_bytes(std::uint64_t, std::span<const std::uint8_t>) override { return true; }

  // The reply to `id`, waiting for it up to `limit`.
  std::optional<Reply> wait_reply(std::uint64_t id,
                                  std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock guard(mutex);
    std::optional<Reply> found;
    changed.wait_for(guard, limit, [&] {
      for (const auto& r : replies)
        if (r.id == id) found = r;
      return found.has_value();
    });
    return found;
  }
  std::vector<Emitted> events_named(std::string_view name) {
    std::lock_guard guard(mutex);
    std::vector<Emitted> found;
    for (const auto& e : events)
      if (e.event == name) found.push_back(e);
    return found;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Reply> replies;
  std::vector<Emitted> events;
  std::vector<std::pair<std::uint64_t, nlohmann::json>> channel_messages;
};

class RecordingShell : public platform::Shell {
 public:
  void show_main_window() override { ++shown; }
  void show_main_window_for_launch(std::string_view activation_token) override {
    launch_tokens.emplace_back(activation_token);
    ++shown;
  }
  void exit(int code) override { exit_codes.push_back(code); }
  void set_tray(bool visible, const std::string& title,
                const std::vector<platform::TrayItem>& items) override {
    tray_calls.emplace_back(visible, items);
    tray_titles.push_back(title);
  }
  void notify(const std::string& title, const std::string& body) override {
    notifications.emplace_back(title, body);
  }
  void open_external(const std::string& url) override { opened.push_back(url); }
  void clipboard_write(const std::string&) override {}
  std::optional<std::string> clipboard_read() override { return std::nullopt; }
  bool app_window_active() override { return active; }
  void restart() override { ++restarts; }
  void start_dragging() override { ++drags; }
  bool message_dialog(const platform::MessageDialog&) override { return false; }
  // File dialogs answer what the test put in `picked` (nothing: cancelled).
  std::vector<std::string> open_file_dialog(const platform::FileDialog& dialog) override {
    dialogs.push_back(dialog);
    return picked;
  }
  std::optional<std::string> save_file_dialog(const platform::FileDialog& dialog) override {
    dialogs.push_back(dialog);
    if (picked.empty()) return std::nullopt;
    return picked.front();
  }
  // The password prompt is cancelled; the account it named is kept.
  std::optional<std::string> ask_account_password(std::string_view, std::string_view,
                                                  std::string_view account) override {
    password_accounts.emplace_back(account);
    return std::nullopt;
  }
  std::optional<platform::WindowState> window_state() override { return window; }
  bool toggle_maximize() override {
    if (!window) return false;
    window->maximized = !window->maximized;
    return true;
  }
  std::optional<platform::RgbaImage> decode_image(std::string_view bytes) override {
    decoded_bytes.emplace_back(bytes);
    return decoded;
  }

  // The window the queries read (none: no window), and what decode_image answers.
  std::optional<platform::WindowState> window;
  std::optional<platform::RgbaImage> decoded;
  std::vector<std::string> decoded_bytes;
  std::atomic<int> shown{0};
  // The activation token of each later start's show ("" for none).
  std::vector<std::string> launch_tokens;
  std::atomic<int> drags{0};
  std::atomic<bool> active{false};
  std::vector<int> exit_codes;
  std::vector<std::pair<bool, std::vector<platform::TrayItem>>> tray_calls;
  std::vector<std::string> tray_titles;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::string> opened;
  std::atomic<int> restarts{0};
  std::vector<std::string> picked;
  std::vector<platform::FileDialog> dialogs;
  std::vector<std::string> password_accounts;
};

// Answers every verification with `verdict`, after `gate` opens when one is set.
class ScriptedVerifier : public platform::UserVerifier {
 public:
  platform::Verdict verify(std::string_view, std::string_view message) override {
    {
      std::lock_guard guard(mutex);
      messages.emplace_back(message);
    }
    if (gate) gate();
    return verdict;
  }
  std::string account_name() override { return "tester"; }
  std::mutex mutex;
  std::vector<std::string> messages;
  platform::Verdict verdict = platform::Verdict::verified;
  std::function<void()> gate;
};

struct Harness {
  explicit Harness(const std::string& data_dir, store::AppSettings settings = {},
                   std::vector<store::Server> servers = {})
      : services(std::make_unique<app::AppState>(
            data_dir, store::LoadedServers{std::move(servers), false}, std::move(settings))),
        updater(
            update::UpdateSettings{"https://127.0.0.1:1/latest.json", "", "1.0.0"},
            [](const std::filesystem::path&) -> std::expected<void, std::string> { return {}; }),
        context{shell, front_end, services, verifier, updater, tray, links, startup_route} {}

  // Dispatches like the window's dispatcher thread; the reply is recorded under `id`.
  bool dispatch(std::uint64_t id, std::string command,
                nlohmann::json args = nlohmann::json::object()) {
    return dispatch_document(id, std::move(command), as_sent(args));
  }
  // The same with the arguments as the request reader leaves them: a key written twice stays.
  bool dispatch_document(std::uint64_t id, std::string command, json::Document args) {
    ipc::Invocation invocation{
        std::move(command), std::move(args),
        [this, id](bool ok, const ipc::Json& value) { front_end.reply(id, ok, value); },
        [this, id](json::Text value) { front_end.reply_text(id, value); }};
    return ipc::dispatch_command(invocation, context);
  }
  // Runs a shell facility ("plugin:dialog|open", ...) as the window does.
  void run_facility(std::uint64_t id, const ipc::Command& facility,
                    nlohmann::json args = nlohmann::json::object()) {
    ipc::Invocation invocation{
        std::string(facility.name), as_sent(args),
        [this, id](bool ok, const ipc::Json& value) { front_end.reply(id, ok, value); },
        [this, id](json::Text value) { front_end.reply_text(id, value); }};
    ipc::run_command(facility, invocation, context);
  }

  // The arguments as the dispatcher gets them from the page's text: a count written as 60 in C++
  // is a signed integer, which the readers take for a negative one.
  static json::Document as_sent(const nlohmann::json& args) {
    return *json::read_document(args.dump());
  }

  RecordingShell shell;
  RecordingFrontEnd front_end;
  ScriptedVerifier verifier;
  app::AppServices services;
  update::Updater updater;
  app::TrayView tray;
  app::DeepLinkQueue links{{}};
  std::string startup_route;
  app::AppContext context;
};

}  // namespace quarn::test
