#pragma once
// The desktop facilities with GTK: the main window, the tray, notifications, the clipboard, the
// opener and native dialogs. Every member may be called from any thread; the work runs on the
// GTK main loop.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/gtk/main_window.hpp"
#include "platform/gtk/tray_icon.hpp"
#include "platform/shell.hpp"

namespace quarn::platform {

class GtkShell final : public Shell {
 public:
  // `tray_activated` gets the id of a clicked tray item, on the main thread.
  GtkShell(MainWindow& window, std::filesystem::path icon_dir,
           std::function<void(const std::string& id)> tray_activated);

  void show_main_window() override;
  void show_main_window_for_launch(std::string_view activation_token) override;
  void exit(int code) override;
  void set_tray(bool visible, const std::string& title,
                const std::vector<TrayItem>& items) override;
  void notify(const std::string& title, const std::string& body) override;
  void open_external(const std::string& url) override;
  void clipboard_write(const std::string& text) override;
  std::optional<std::string> clipboard_read() override;
  bool app_window_active() override;
  void restart() override;
  void start_dragging() override;
  bool message_dialog(const MessageDialog& dialog) override;
  std::vector<std::string> open_file_dialog(const FileDialog& dialog) override;
  std::optional<std::string> save_file_dialog(const FileDialog& dialog) override;
  std::optional<std::string> ask_account_password(std::string_view title, std::string_view message,
                                                  std::string_view account) override;
  std::optional<WindowState> window_state() override;
  bool toggle_maximize() override;
  std::optional<RgbaImage> decode_image(std::string_view bytes) override;

  int exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_; }

 private:
  MainWindow& window_;
  TrayIcon tray_;
  std::atomic<int> exit_code_ = 0;
  std::atomic<bool> restart_ = false;
};

}  // namespace quarn::platform
