#pragma once
// The desktop facilities that the back end uses, behind one interface: the GTK window implements
// it (platform/gtk), quarn-ipc and tests use an inert or recording one. Calls may come from any
// thread; the GTK implementation hands them to the main loop.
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

// An item with an empty id and label is a separator.
struct TrayItem {
  std::string id;  // the id handed back on activation ("open", "quit", "server:<id>", ...)
  std::string label;
  bool enabled = true;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The window "main": show it, un-minimize it and give it the focus (each step's failure ignored).
  virtual void show_main_window() = 0;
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
  // shows `message` and a password field. None when cancelled.
  virtual std::optional<std::string> ask_account_password(std::string_view title,
                                                          std::string_view message) = 0;
};

}  // namespace quarn::platform
