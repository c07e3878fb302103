#pragma once
// The window "main": a GTK window holding the web view that shows the embedded front end on the
// quarn:// scheme. Requests from the page arrive through the script message handler "quarn" and
// are refused unless the page is the app's own; the page cannot navigate or open windows
// elsewhere (web links go to the system's browser instead).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/shell_context.hpp"
#include "platform/gtk/web_front_end.hpp"
#include "platform/page_bridge.hpp"

namespace quarn::platform {

struct WindowHandlers {
  // One admitted request and the origin of the page that sent it.
  std::function<void(std::string_view request, std::string_view origin)> ipc;
  // True lets the window close.
  std::function<bool()> close_requested;
  std::function<void()> destroyed;
  // Whether one of the application's windows is now the active one.
  std::function<void(bool)> focus_changed;
  // Local files dropped on the page from the desktop (the page's own drop event has no paths).
  std::function<void(std::vector<std::string>)> files_dropped;
};

struct WindowOptions {
  // WebDriver controls the view: automation is allowed and the driver gets the main view.
  bool automation = false;
};

// "quarn://app/index.html?x" gives "quarn://app"; an address without "://" gives "".
std::string origin_of(std::string_view uri);

class MainWindow {
 public:
  MainWindow(const ShellContext& context, WindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void set_handlers(WindowHandlers handlers);
  // Loads the page and shows the window.
  void open();
  // Shows the window with this sentence alone, in place of the page, for a start that cannot go
  // on; closing it ends the program as the page's window does.
  void open_notice(std::string_view sentence);

  WebFrontEnd& front_end() { return front_end_; }
  // Null once the window is destroyed.
  GtkWindow* window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

  // Hands the window to the window manager's move, from the mouse-button press on the page that
  // is still held (the page asks for it while handling that press). Once the button is up there
  // is nothing to do: a move begun then would stick the window to the pointer.
  void begin_move_drag();

  // Reports focus changes of `window` too (the application's dialogs).
  void track_focus(GtkWindow* window);
  // True while one of the application's windows is the active one.
  static bool any_window_active();

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_active_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean report_focus(gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint, gpointer self);
  static gboolean on_drag_drop_hook(GSignalInvocationHint*, guint count, const GValue* params,
                                    gpointer self);

  void handle_request(std::string_view text);
  void serve(WebKitURISchemeRequest* request);

  const ShellContext& context_;
  WindowOptions options_;
  WindowHandlers handlers_;
  PageBridge bridge_;
  WebFrontEnd front_end_{bridge_};
  WebKitWebContext* web_context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  guint focus_check_ = 0;
  // The press of a mouse button on the page that is still held; button 0 when none is.
  struct Press {
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
  } last_press_;
  bool reported_active_ = false;
  // The web view asks for a drag's data while it moves over it, before the drop; the paths are
  // kept for the drop of that same drag.
  gulong drop_hook_ = 0;
  GdkDragContext* dragged_context_ = nullptr;
  std::vector<std::string> dragged_paths_;
  // A drop that came before its data (held with a reference, so no later drag can share its
  // address); released when its data comes or another drag's data does.
  GdkDragContext* drop_waiting_ = nullptr;
  void report_drop(std::vector<std::string> paths);
};

}  // namespace quarn::platform
