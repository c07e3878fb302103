// The quarn program as the end-to-end test runs it:
// - the lock's account check is replaced by verdicts the test gives in QUARN_E2E_VERDICTS
//   ("cancelled,verified": the first prompt is cancelled, the second verified; "wrong" is a
//   wrong password, "failed" a check that could not be made; every prompt after the list is
//   cancelled). PAM would need this machine's account password. With
//   QUARN_E2E_VERDICTS_FILE set, a spent list takes more verdicts from that file (same form),
//   which it then removes: the test decides when a later prompt may succeed.
// - QUARN_E2E_ROUTE names a developer start-up route for the page.
// - with QUARN_E2E_CHOOSER set to a file path, the file choosers are answered from that file
//   instead of being shown: the test writes the chosen paths there, one a line, before it clicks;
//   a chooser takes the file's lines and removes it (no file: cancelled). Each chooser asked is
//   noted in "<path>.asked" as "open|save directory=0|1 multiple=0|1 <title>".
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "app/window/run_window.hpp"
#include "platform/pam_verifier.hpp"

namespace {

using quarn::platform::FileDialog;
using quarn::platform::Shell;
using quarn::platform::Verdict;

class ListedVerdicts : public quarn::platform::UserVerifier {
 public:
  ListedVerdicts(const char* list, const char* more)
      : more_(more && *more ? more : "") {
    add(list ? list : "");
  }
  Verdict verify(std::string_view, std::string_view) override {
    std::lock_guard guard(mutex_);
    if (verdicts_.empty() && !more_.empty()) {
      std::ifstream file(more_);
      std::string words;
      if (file && std::getline(file, words)) {
        add(words);
        std::error_code ignored;
        std::filesystem::remove(more_, ignored);
      }
    }
    if (verdicts_.empty()) return Verdict::cancelled;
    Verdict next = verdicts_.front();
    verdicts_.pop_front();
    return next;
  }
  std::string account_name() override { return quarn::platform::current_user_name(); }

 private:
  void add(const std::string& list) {
    std::istringstream in(list);
    for (std::string word; std::getline(in, word, ',');)
      verdicts_.push_back(word == "verified" ? Verdict::verified
                          : word == "wrong"  ? Verdict::wrong_credentials
                          : word == "failed" ? Verdict::failed
                                             : Verdict::cancelled);
  }

  std::filesystem::path more_;
  std::mutex mutex_;
  std::deque<Verdict> verdicts_;
};

// The window's shell with the file choosers answered from the test's file.
class ScriptedChoosers : public Shell {
 public:
  ScriptedChoosers(Shell& window, std::filesystem::path answers)
      : window_(window), answers_(std::move(answers)) {}

  void show_main_window() override { window_.show_main_window(); }
  void show_main_window_for_launch(std::string_view activation_token) override {
    window_.show_main_window_for_launch(activation_token);
  }
  void exit(int code) override { window_.exit(code); }
  void set_tray(bool visible, const std::string& title,
                const std::vector<quarn::platform::TrayItem>& items) override {
    window_.set_tray(visible, title, items);
  }
  void notify(const std::string& title, const std::string& body) override {
    window_.notify(title, body);
  }
  void open_external(const std::string& url) override { window_.open_external(url); }
  void clipboard_write(const std::string& text) override { window_.clipboard_write(text); }
  std::optional<std::string> clipboard_read() override { return window_.clipboard_read(); }
  bool app_window_active() override { return window_.app_window_active(); }
  void restart() override { window_.restart(); }
  void start_dragging() override { window_.start_dragging(); }
  std::optional<quarn::platform::WindowState> window_state() override {
    return window_.window_state();
  }
  bool toggle_maximize() override { return window_.toggle_maximize(); }
  std::optional<quarn::platform::RgbaImage> decode_image(std::string_view bytes) override {
    return window_.decode_image(bytes);
  }
  bool message_dialog(const quarn::platform::MessageDialog& dialog) override {
    return window_.message_dialog(dialog);
  }
  std::optional<std::string> ask_account_password(std::string_view title,
                                                  std::string_view message,
                                                  std::string_view account) override {
    return window_.ask_account_password(title, message, account);
  }

  std::vector<std::string> open_file_dialog(const FileDialog& dialog) override {
    return answer("open", dialog);
  }
  std::optional<std::string> save_file_dialog(const FileDialog& dialog) override {
    auto paths = answer("save", dialog);
    if (paths.empty()) return std::nullopt;
    return paths.front();
  }

 private:
  std::vector<std::string> answer(const char* kind, const FileDialog& dialog) {
    std::lock_guard guard(mutex_);
    {
      std::ofstream asked(answers_.string() + ".asked", std::ios::app);
      asked << kind << " directory=" << dialog.directory << " multiple=" << dialog.multiple << ' '
            << dialog.title << '\n';
    }
    std::vector<std::string> paths;
    std::ifstream in(answers_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) paths.push_back(line);
    in.close();
    std::error_code ignored;
    std::filesystem::remove(answers_, ignored);
    return paths;
  }

  Shell& window_;
  std::filesystem::path answers_;
  std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
  quarn::app::StartOptions options;
  options.verifier = std::make_shared<ListedVerdicts>(std::getenv("QUARN_E2E_VERDICTS"),
                                                      std::getenv("QUARN_E2E_VERDICTS_FILE"));
  if (const char* route = std::getenv("QUARN_E2E_ROUTE")) options.startup_route = route;
  quarn::app::ShellWrapper wrap;
  if (const char* answers = std::getenv("QUARN_E2E_CHOOSER"); answers && *answers) {
    wrap = [path = std::filesystem::path(answers)](Shell& window) -> std::unique_ptr<Shell> {
      return std::make_unique<ScriptedChoosers>(window, path);
    };
  }
  return quarn::app::run_window(argc, argv, std::move(options), std::move(wrap));
}
