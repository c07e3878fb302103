#pragma once
// The desktop facilities that the back end uses, behind one interface: the GTK window implements
// it (platform/gtk), quarn-ipc and tests use an inert or recording one. Calls may come from any
// thread; the GTK implementation hands them to the main loop.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::platform {

// A native message dialog (the page's confirmDialog): two buttons, or one when cancel_label is
// empty. kind is "info" or "warning".
struct MessageDialog {
  std::string title;
  std::string message;
  std::string kind = "info";
  std::string ok_label = "Yes";
  std::string cancel_label = "No";
};

// A native file chooser. Filters are name + glob patterns ("Backups", {"*.json"}).
struct FileDialog {
  std::string title;
  std::string default_path;  // a folder, or (save) a suggested file path
  bool directory = false;    // pick folders instead of files (open only)
  bool multiple = false;     // open only
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

// An item with an empty id and label is a separator; one with children opens a submenu of them.
struct TrayItem {
  std::string id;  // the id handed back on activation ("open", "quit", "server:<id>", ...)
  std::string label;
  bool enabled = true;
  std::vector<TrayItem> children;
};

// A monitor in physical pixels (the desktop's logical pixels times its scale factor).
struct MonitorInfo {
  std::string name;  // the model the display reports; may be empty
  int x = 0, y = 0, width = 0, height = 0;
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;  // without panels and docks
  double scale_factor = 1;
};

// The main window as the window system sees it, read at one moment. Positions and sizes are in
// physical pixels; "inner" is the content area, "outer" includes the system's frame.
struct WindowState {
  std::string title;
  int inner_x = 0, inner_y = 0, inner_width = 0, inner_height = 0;
  int outer_x = 0, outer_y = 0, outer_width = 0, outer_height = 0;
  // The web view inside the content area.
  int view_x = 0, view_y = 0, view_width = 0, view_height = 0;
  double scale_factor = 1;
  bool maximized = false, minimized = false, fullscreen = false, focused = false;
  bool visible = false, decorated = false, resizable = false, always_on_top = false;
  bool enabled = false, closable = false;
  bool dark = false;  // the desktop's theme as the window renders it
  std::vector<MonitorInfo> monitors;
  int current_monitor = -1;  // index into monitors; -1 when unknown
  int primary_monitor = -1;
  int cursor_x = 0, cursor_y = 0;  // the pointer on the desktop
};

// A decoded picture: width × height pixels, 4 bytes (R, G, B, A) each, rows from the top.
struct RgbaImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The window "main": show it, un-minimize it and give it the focus (each step's failure ignored).
  virtual void show_main_window() = 0;
  // The same for a later start of the program, with the activation token its launcher gave it
  // (platform/activation_token.hpp; "" for none): a desktop that keeps windows from stealing the
  // focus lets the window the user just asked for take it.
  virtual void show_main_window_for_launch(std::string_view activation_token) {
    (void)activation_token;
    show_main_window();
  }
  // Ends the event loop; the window is destroyed and the exit flush runs.
  virtual void exit(int code) = 0;

  // Tray icon: created, rebuilt or removed. The title stands in for a tooltip.
  virtual void set_tray(bool visible, const std::string& title,
                        const std::vector<TrayItem>& items) = 0;

  virtual void notify(const std::string& title, const std::string& body) = 0;
  virtual void open_external(const std::string& url) = 0;
  virtual void clipboard_write(const std::string& text) = 0;
  virtual std::optional<std::string> clipboard_read() = 0;

  // True while one of the application's own windows is the active one (GTK is-active). The lock's
  // away-time rule asks it 300 ms after a focus loss.
  virtual bool app_window_active() = 0;
  // Like exit(0), but the program is started again with the same arguments once the loop ends.
  virtual void restart() = 0;
  // Lets the window manager move the main window with the pointer, from the press of a mouse
  // button that is still held (the page's top bar and lock screen drag the window).
  virtual void start_dragging() = 0;

  // The blocking dialogs below are called from worker threads, never from the GTK main thread;
  // the GTK implementation runs them on the main loop and waits for the answer.

  // True when the confirming button was pressed.
  virtual bool message_dialog(const MessageDialog& dialog) = 0;
  // The chosen paths; empty when cancelled.
  virtual std::vector<std::string> open_file_dialog(const FileDialog& dialog) = 0;
  // The chosen path, or none when cancelled.
  virtual std::optional<std::string> save_file_dialog(const FileDialog& dialog) = 0;
  // Asks for the current user's account password (the lock): a modal dialog titled `title` that
  // shows `message`, names `account` and has a password field. None when cancelled.
  virtual std::optional<std::string> ask_account_password(std::string_view title,
                                                          std::string_view message,
                                                          std::string_view account) = 0;

  // The main window's state; none when there is no window (the headless driver, or after the
  // window was destroyed).
  virtual std::optional<WindowState> window_state() { return std::nullopt; }
  // Maximizes the main window, or restores it when it is maximized; false without a window.
  virtual bool toggle_maximize() { return false; }
  // Decodes PNG, JPEG, ICO and the other formats the desktop's image loader reads; none when
  // the bytes are not such a picture or no loader is available.
  virtual std::optional<RgbaImage> decode_image(std::string_view) { return std::nullopt; }
};

}  // namespace quarn::platform
