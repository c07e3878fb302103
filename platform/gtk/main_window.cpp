/*
 * Hosts the page in a WebKit view inside one GTK window and connects both to the handlers of the
 * back end. Page files are requested under app_origin and answered by serve() from the embedded
 * assets. Script messages pass through handle_request(), which checks the command against the
 * view's origin before the ipc handler sees it. Focus changes and file drops arrive as several GTK
 * signals and are gathered into single reports. Destroying the window clears the pointers, calls
 * the last handler and ends the main loop, so code that can run later tests them for null.
 */
#include "platform/gtk/main_window.hpp"

#include <string>
#include <utility>

#include "platform/access_policy.hpp"
#include "platform/dropped_files.hpp"

namespace quarn::platform {
namespace {

// The scheme in front must equal the configured deep_link_scheme, under which serve() is
// registered; otherwise open() would load an address that nothing here answers.
constexpr std::string_view app_origin = "quarn://app";

void respond(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
             std::string body, const std::string& policy) {
  // The body moves to the heap and is deleted with the last reference to the bytes, so the stream
  // can be read after this function returns.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Headers given to the response replace the content type set above, so it goes in again.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Web addresses the page links to open in the system's browser; everything else is dropped.
void open_outside(std::string_view uri) {
  if (!admit_opener_url(uri)) return;
  g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, nullptr);
}

// Quotes are left alone, so the result fits between tags, as in open_notice(), but not inside an
// attribute value.
std::string html_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

}  // namespace

std::string origin_of(std::string_view uri) {
  auto separator = uri.find("://");
  if (separator == std::string_view::npos) return {};
  auto host_end = uri.find_first_of("/?#", separator + 3);
  return std::string(uri.substr(0, host_end));
}

MainWindow::MainWindow(const ShellContext& context, WindowOptions options)
    : context_(context), options_(options) {
  const auto& configuration = *context_.configuration;
  const auto& settings = configuration.main_window;
  web_context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context_,
                                         std::string(configuration.deep_link_scheme).c_str(),
                                         &MainWindow::on_uri_scheme_request, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quarn");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quarn");
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(&MainWindow::on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive unheard.
  g_signal_connect(content, "script-message-received::quarn",
                   G_CALLBACK(&MainWindow::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "quarn");
  const std::string bootstrap(context_.assets.bootstrap_script);
  // Added before the view exists, so the first page already gets it; frames inside the page do
  // not.
  WebKitUserScript* script =
      webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* view_settings = webkit_settings_new_with_settings(
      "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras", FALSE,
      "javascript-can-access-clipboard", FALSE, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content,
      "settings", view_settings, "is-controlled-by-automation", options_.automation, nullptr));
  g_object_unref(content);
  g_object_unref(view_settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&MainWindow::on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&MainWindow::on_button_release),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(settings.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), settings.width, settings.height);
  GdkGeometry limits{};
  limits.min_width = settings.min_width;
  limits.min_height = settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (const auto& icon = context_.default_window_icon) {
    // The pixbuf borrows the pixels without copying them, so they must outlive its use. Each row
    // takes width * 4 bytes for RGBA, 512 for a 128-pixel icon.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
        static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
  track_focus(GTK_WINDOW(window_));
  if (options_.automation) {
    // The driver ends its session by closing the view; the application ends with it.
    g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
  }
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&MainWindow::on_drag_data_received),
                   this);
  // An emission hook sees every drop before the web view's own handler, which ends the emission.
  drop_hook_ = g_signal_add_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0,
                                          &MainWindow::on_drag_drop_hook, this, nullptr);
  front_end_.attach(view_);
}

// The idle check and the emission hook carry `this` and would outlive the object, so they go
// first. If the window still stands, its handlers are disconnected before it is destroyed, which
// keeps on_destroy() from calling the handlers and quitting the loop. After a normal close window_
// is already null.
MainWindow::~MainWindow() {
  if (focus_check_ != 0) g_source_remove(focus_check_);
  if (drop_hook_ != 0)
    g_signal_remove_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), drop_hook_);
  if (drop_waiting_ != nullptr) g_object_unref(drop_waiting_);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

void MainWindow::set_handlers(WindowHandlers handlers) {
  handlers_ = std::move(handlers);
}

void MainWindow::open() {
  const std::string page =
      std::string(app_origin) + "/" + std::string(context_.configuration->main_window.page);
  webkit_web_view_load_uri(view_, page.c_str());
  gtk_widget_show_all(window_);
}

void MainWindow::open_notice(std::string_view sentence) {
  const std::string html =
      "<!doctype html><meta charset=\"utf-8\"><body style=\"font:15px system-ui,sans-serif;"
      "margin:48px;max-width:640px;line-height:1.5\"><p id=\"notice\">" +
      html_text(sentence) + "</p></body>";
  // Without a base address the page counts as about:blank, so a call from it would carry an empty
  // origin.
  webkit_web_view_load_html(view_, html.c_str(), nullptr);
  gtk_widget_show_all(window_);
}

void MainWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  static_cast<MainWindow*>(self)->handle_request(text);
  g_free(text);
}

void MainWindow::handle_request(std::string_view text) {
  auto request = parse_page_request(text);
  if (!request || view_ == nullptr) return;
  // The origin comes from the address the view reports, not from the message, so a page cannot
  // state its own.
  const char* uri = webkit_web_view_get_uri(view_);
  const std::string origin = origin_of(uri ? uri : "");
  if (auto admitted = admit_call(request->command, origin); !admitted) {
    front_end_.send(PageBridge::direct_reply(request->page_id, false, admitted.error()));
    return;
  }
  if (handlers_.ipc) handlers_.ipc(bridge_.admit(std::move(*request)), origin);
}

// Keeps the view on the application's pages. Decisions of other types get WebKit's default
// treatment. A navigation inside app_origin proceeds; a new window is refused even for our own
// pages; a foreign address can leave for the system's browser, but only after a user's action, so
// a script alone cannot open one.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string_view uri =
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool ours = origin_of(uri) == app_origin || uri == "about:blank";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (!ours && webkit_navigation_action_is_user_gesture(action)) open_outside(uri);
  return TRUE;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // The start of a load comes before scripts of the new page can send anything, so their requests
  // meet a bridge that knows of the change.
  if (event == WEBKIT_LOAD_STARTED) static_cast<MainWindow*>(self)->bridge_.page_changed();
}

void MainWindow::on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<MainWindow*>(self)->serve(request);
}

void MainWindow::serve(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string policy_base(context_.configuration->content_security_policy);
  std::string_view key;
  if (origin_of(uri) == app_origin) {
    key = uri.substr(app_origin.size());
    key = key.substr(0, key.find_first_of("?#"));
  }
  const EmbeddedFile* file = key.empty() ? nullptr : find_asset(context_.assets, key);
  if (file == nullptr) {
    respond(request, 404, "text/plain", "Not found", policy_base);
    return;
  }
  auto body = decompress_asset(*file);
  if (!body) {
    respond(request, 500, "text/plain", body.error(), policy_base);
    return;
  }
  respond(request, 200, mime_type_of(key), std::move(*body),
          page_content_security_policy(context_.assets, key, policy_base));
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  const auto& package = *window->context_.package;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(package.name).c_str());
  webkit_application_info_set_version(info, package.version.major, package.version.minor,
                                      package.version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), window->view_);
}

gboolean MainWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // TRUE stops GTK from destroying the window, so the handler's consent is turned round for the
  // return value.
  const bool close = !window->handlers_.close_requested || window->handlers_.close_requested();
  return close ? FALSE : TRUE;
}

// Detaching comes first so that nothing more is sent to the dying view, and the pointers are
// cleared before the handler runs, so later calls find no window. The loop is told to quit last,
// after the handler has done its work.
void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->front_end_.detach();
  window->window_ = nullptr;
  window->view_ = nullptr;
  if (window->handlers_.destroyed) window->handlers_.destroyed();
  gtk_main_quit();
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  // GTK sends an extra event of another type for a double click; only plain presses are recorded.
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<MainWindow*>(self)->last_press_ = {event->button, static_cast<gint>(event->x_root),
                                                   static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;  // the page gets the press as usual
}

gboolean MainWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto& press = static_cast<MainWindow*>(self)->last_press_;
  if (event->button == press.button) press = {};
  return FALSE;
}

// The page's request arrives after the press event has been handled, so the move is started from
// the recorded button, position and time. Button 0 means that none is held, as after a quick
// click, and the request is dropped.
void MainWindow::begin_move_drag() {
  if (window_ == nullptr || last_press_.button == 0) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_.button),
                             last_press_.x_root, last_press_.y_root, last_press_.time);
  // The window manager owns the pointer now; its release does not come back to the view.
  last_press_ = {};
}

void MainWindow::track_focus(GtkWindow* window) {
  g_signal_connect(window, "notify::is-active", G_CALLBACK(&MainWindow::on_active_changed), this);
}

bool MainWindow::any_window_active() {
  GList* windows = gtk_window_list_toplevels();
  bool active = false;
  for (GList* item = windows; item != nullptr && !active; item = item->next) {
    active = gtk_window_is_active(GTK_WINDOW(item->data));
  }
  g_list_free(windows);
  return active;
}

void MainWindow::on_active_changed(GObject*, GParamSpec*, gpointer self) {
  // Focus moving from one of our windows to another sends a loss and a gain; looking once the
  // events have settled reports neither.
  auto* window = static_cast<MainWindow*>(self);
  // A nonzero id means a check is already pending, so a burst of changes leads to one report at
  // most.
  if (window->focus_check_ == 0) {
    window->focus_check_ = g_idle_add(&MainWindow::report_focus, self);
  }
}

gboolean MainWindow::report_focus(gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Cleared first, since returning G_SOURCE_REMOVE ends this source and the destructor must not
  // remove it again; a change during the handler can also queue a new check.
  window->focus_check_ = 0;
  const bool active = any_window_active();
  if (active != window->reported_active_) {
    window->reported_active_ = active;
    if (window->handlers_.focus_changed) window->handlers_.focus_changed(active);
  }
  return G_SOURCE_REMOVE;
}

// Both orders of drop and data end here. The drag's state is cleared before the handler is called,
// so the same paths are not reported twice.
void MainWindow::report_drop(std::vector<std::string> paths) {
  dragged_context_ = nullptr;
  dragged_paths_.clear();
  if (!paths.empty() && handlers_.files_dropped) handlers_.files_dropped(std::move(paths));
}

// The data may come while the files are still hovering or after the drop. If the drop of this same
// drag is waiting, the paths are reported at once; otherwise they are kept until
// on_drag_drop_hook() sees the drop, and a wait for an earlier drag is given up.
void MainWindow::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                                       GtkSelectionData* data, guint, guint, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
  const bool uri_list = target != nullptr && std::string_view(target) == "text/uri-list";
  g_free(target);
  if (!uri_list) return;
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  std::vector<std::string> paths;
  if (bytes != nullptr && length > 0)
    paths = local_paths_from_uri_list(
        {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)});
  GdkDragContext* waiting = std::exchange(window->drop_waiting_, nullptr);
  if (waiting != nullptr) g_object_unref(waiting);
  if (waiting == context) {
    window->report_drop(std::move(paths));
    return;
  }
  window->dragged_context_ = context;
  window->dragged_paths_ = std::move(paths);
}

// The hook runs for drops on every widget, so those on other widgets are passed over. TRUE keeps
// the hook installed; FALSE would remove it after one drop.
gboolean MainWindow::on_drag_drop_hook(GSignalInvocationHint*, guint count, const GValue* params,
                                       gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (count < 2 || window->view_ == nullptr ||
      g_value_get_object(&params[0]) != static_cast<gpointer>(window->view_)) {
    return TRUE;
  }
  auto* context = static_cast<GdkDragContext*>(g_value_get_object(&params[1]));
  if (context == window->dragged_context_) {
    window->report_drop(std::move(window->dragged_paths_));
  } else if (window->drop_waiting_ == nullptr) {
    // The reference keeps this context's address from being reused while on_drag_data_received()
    // still has to compare it.
    window->drop_waiting_ = GDK_DRAG_CONTEXT(g_object_ref(context));
  }
  return TRUE;
}

}  // namespace quarn::platform
