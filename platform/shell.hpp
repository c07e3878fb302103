#pragma once
// The desktop facilities that the back end uses, behind one interface: the GTK window implements
// it (platform/gtk), quarn-ipc and tests use an inert or recording one. Calls may come from any
// thread; the GTK implementation hands them to the main loop.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarn::platform {

struct TrayItem {
  std::string id;     // the id handed back on activation ("open", "quit", "server:<id>", ...)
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
  virtual void set_tray(bool visible, const std::string& title, const std::vector<TrayItem>& items) = 0;

  virtual void notify(const std::string& title, const std::string& body) = 0;
  virtual void open_external(const std::string& url) = 0;
  virtual void clipboard_write(const std::string& text) = 0;
  virtual std::optional<std::string> clipboard_read() = 0;
};

}  // namespace quarn::platform
