// quarn-ipc: the back end without a window. One JSON request per line on standard input, one
// JSON line per answer, event or channel message on standard output. Requests are read and run as
// in the window: concurrently, save input to one terminal or console, which runs in arrival order;
// at the end of the input it ends the database client's runs on their servers as the window's quit
// does (their requests answer so), waits for every started request, then runs the same exit flush
// as the window.
//
// A line {"closeChannel":7} stands for the page dropping channel 7 (a reload in the window): later
// sends on it report failure and print nothing, so tests can reach what producers do then.
//
// Besides the app's commands it answers the test commands of test_commands.hpp, which the app
// binary does not have.
#include "app/app.hpp"
#include "core/json/strict_reader.hpp"
#include "core/runtime/runtime.hpp"
#include "tools/quarn-ipc/test_commands.hpp"

#include <sodium.h>

#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace {

class StdoutFrontEnd : public quarn::ipc::FrontEnd {
 public:
  void reply(std::uint64_t id, bool ok, const quarn::ipc::Json& value) override {
    write("{\"id\":" + std::to_string(id) + (ok ? ",\"ok\":" : ",\"error\":") + dump(value) + "}");
  }
  // Written in its pieces: the text of a large result is not copied into a line first.
  void reply_text(std::uint64_t id, const quarn::json::Text& value) override {
    const std::string head = "{\"id\":" + std::to_string(id) + ",\"ok\":";
    std::lock_guard guard(mutex_);
    std::cout << head << value.text << "}\n" << std::flush;
  }
  void emit(std::string_view event, const quarn::ipc::Json& payload) override {
    write("{\"event\":" + dump(event) + ",\"payload\":" + dump(payload) + "}");
  }
  bool channel_send(std::uint64_t channel, const quarn::ipc::Json& message) override {
    if (closed(channel)) return false;
    write("{\"channel\":" + std::to_string(channel) + ",\"message\":" + dump(message) + "}");
    return true;
  }
  bool channel_send_bytes(std::uint64_t channel, std::span<const std::uint8_t> bytes) override {
    if (closed(channel)) return false;
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating NUL
    write("{\"channel\":" + std::to_string(channel) + ",\"bytes\":" + dump(text) + "}");
    return true;
  }
  void close_channel(std::uint64_t channel) {
    std::lock_guard guard(mutex_);
    closed_.insert(channel);
  }

 private:
  bool closed(std::uint64_t channel) {
    std::lock_guard guard(mutex_);
    return closed_.contains(channel);
  }
  static std::string dump(const quarn::ipc::Json& value) {
    return value.dump(-1, ' ', false, quarn::ipc::Json::error_handler_t::replace);
  }
  // One line per message, the id or event first, as the driver's readers expect.
  void write(const std::string& line) {
    std::lock_guard guard(mutex_);
    std::cout << line << '\n' << std::flush;
  }
  std::mutex mutex_;
  std::set<std::uint64_t> closed_;
};

// The channel of a {"closeChannel":N} line, or none for any other line (a request, or a line
// that gives the key twice, which the request reader then drops).
std::optional<std::uint64_t> closed_channel(const std::string& line) {
  if (line.find("\"closeChannel\"") == std::string::npos) return std::nullopt;
  auto value = quarn::json::read_document(line);
  if (!value || !value->is_object()) return std::nullopt;
  std::optional<std::uint64_t> channel;
  for (const auto& [key, member] : value->get_ref<const quarn::json::Document::object_t&>()) {
    if (key != "closeChannel") continue;
    if (channel || !member.is_number_unsigned()) return std::nullopt;
    channel = member.get<std::uint64_t>();
  }
  return channel;
}

// No window: nothing to show, no tray, no dialogs (each answers as if cancelled).
class InertShell : public quarn::platform::Shell {
 public:
  void show_main_window() override {}
  void exit(int) override {}
  void set_tray(bool, const std::string&, const std::vector<quarn::platform::TrayItem>&) override {}
  void notify(const std::string&, const std::string&) override {}
  void open_external(const std::string&) override {}
  void clipboard_write(const std::string& text) override { clipboard_ = text; }
  std::optional<std::string> clipboard_read() override { return clipboard_; }
  bool app_window_active() override { return false; }
  void restart() override {}
  void start_dragging() override {}
  bool message_dialog(const quarn::platform::MessageDialog&) override { return false; }
  std::vector<std::string> open_file_dialog(const quarn::platform::FileDialog&) override {
    return {};
  }
  std::optional<std::string> save_file_dialog(const quarn::platform::FileDialog&) override {
    return std::nullopt;
  }
  std::optional<std::string> ask_account_password(std::string_view, std::string_view,
                                                  std::string_view) override {
    return std::nullopt;
  }

 private:
  std::optional<std::string> clipboard_;
};

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  // Reading a request must not flush standard output behind the writers' lock: an untied cin
  // leaves every flush to the writer that holds it.
  std::cin.tie(nullptr);
  InertShell shell;
  StdoutFrontEnd front_end;
  quarn::app::StartOptions options;
  options.with_window = false;
  options.extra_commands = quarn::ipc_tool::test_commands();
  // The driver is no program the package installs, so the window's check that an update replaces
  // the running program does not apply: it hands the package to the system installer as asked.
  options.installer = &quarn::update::install_with_apt;
  auto app = quarn::app::App::start(shell, front_end, std::move(options));
  if (!app) {
    std::cerr << app.error() << '\n';
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (auto channel = closed_channel(line)) {
      front_end.close_channel(*channel);
      continue;
    }
    (*app)->handle_ipc(line, "quarn://app");
  }
  (*app)->end_server_runs();
  (*app)->wait_idle();
  (*app)->on_window_destroyed();
  app->reset();
  quarn::runtime::shutdown();
  return 0;
}
