/*
 * Reads a snapshot of the main window, its monitors and the pointer, toggles maximizing and
 * decodes pictures. The two window methods go through call_on_main and look the window up inside
 * the lambda, so a missing window is noticed when the work runs. read_state then fills one
 * WindowState, with help from monitor_info and prefers_dark. GTK reports logical pixels, so
 * positions and sizes are multiplied by a whole scale factor to give physical ones.
 */
#include "platform/gtk/gtk_shell.hpp"

#include <cmath>

#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/shell_context.hpp"

namespace quarn::platform {
namespace {

// Uses the monitor's own scale for positions as well as sizes: at scale 2, a 1920 wide monitor at
// x 1920 is reported as 3840 wide at x 3840.
MonitorInfo monitor_info(GdkMonitor* monitor) {
  MonitorInfo info;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area, work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  // The model may be null, which a std::string must not be assigned from; the name then stays
  // empty.
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  info.x = area.x * scale;
  info.y = area.y * scale;
  info.width = area.width * scale;
  info.height = area.height * scale;
  info.work_x = work.x * scale;
  info.work_y = work.y * scale;
  info.work_width = work.width * scale;
  info.work_height = work.height * scale;
  info.scale_factor = scale;
  return info;
}

// Either sign is enough: the prefer-dark setting, or a theme name such as "Adwaita-dark". Without
// default settings the answer is light.
bool prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme,
               nullptr);
  const bool dark_theme = theme != nullptr && g_str_has_suffix(theme, "-dark");
  // g_object_get hands out a newly allocated copy of the string, so it is freed here, after its
  // last use; g_free accepts null.
  g_free(theme);
  return dark || dark_theme;
}

std::optional<WindowState> read_state(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // A GtkWindow has no GdkWindow until it is realized, and without one there is no geometry to
  // read.
  if (surface == nullptr) return std::nullopt;
  WindowState state;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  state.scale_factor = scale;
  if (const char* title = gtk_window_get_title(window)) state.title = title;

  int x = 0, y = 0;
  gdk_window_get_origin(surface, &x, &y);
  state.inner_x = x * scale;
  state.inner_y = y * scale;
  state.inner_width = gdk_window_get_width(surface) * scale;
  state.inner_height = gdk_window_get_height(surface) * scale;
  GdkRectangle frame;
  gdk_window_get_frame_extents(surface, &frame);
  state.outer_x = frame.x * scale;
  state.outer_y = frame.y * scale;
  state.outer_width = frame.width * scale;
  state.outer_height = frame.height * scale;

  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window))) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(child, &allocation);
    state.view_x = allocation.x * scale;
    state.view_y = allocation.y * scale;
    state.view_width = allocation.width * scale;
    state.view_height = allocation.height * scale;
  }

  // GTK 3 has no GtkWindow getter for minimized, fullscreen or kept above, so these come from the
  // GDK state bits.
  const GdkWindowState flags = gdk_window_get_state(surface);
  state.maximized = gtk_window_is_maximized(window);
  state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
  state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  state.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
  state.focused = gtk_window_is_active(window);
  state.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  state.decorated = gtk_window_get_decorated(window);
  state.resizable = gtk_window_get_resizable(window);
  state.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window));
  state.closable = gtk_window_get_deletable(window);
  state.dark = prefers_dark();

  GdkDisplay* display = gdk_window_get_display(surface);
  GdkMonitor* current = gdk_display_get_monitor_at_window(display, surface);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // Monitors are appended in display order, so i is also the index into state.monitors. A null
  // current or primary matches nothing and leaves its index at -1.
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == current) state.current_monitor = i;
    if (monitor == primary) state.primary_monitor = i;
    state.monitors.push_back(monitor_info(monitor));
  }
  // X servers without a marked primary monitor (Xvfb among them): the first one is.
  if (state.primary_monitor < 0 && !state.monitors.empty()) state.primary_monitor = 0;

  // A seat may lack a pointer; the cursor then stays at 0, 0.
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int px = 0, py = 0;
      gdk_device_get_position(pointer, nullptr, &px, &py);
      state.cursor_x = px * scale;
      state.cursor_y = py * scale;
    }
  }
  return state;
}

}  // namespace

std::optional<WindowState> GtkShell::window_state() {
  return call_on_main([this]() -> std::optional<WindowState> {
    GtkWindow* window = window_.window();
    if (window == nullptr) return std::nullopt;
    return read_state(window);
  });
}

// True means that a window exists, not that its size changed: one that is neither maximized nor
// resizable is left alone.
bool GtkShell::toggle_maximize() {
  return call_on_main([this] {
    GtkWindow* window = window_.window();
    if (window == nullptr) return false;
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else if (gtk_window_get_resizable(window))
      gtk_window_maximize(window);
    return true;
  });
}

std::optional<RgbaImage> GtkShell::decode_image(std::string_view bytes) {
  return decode_picture(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace quarn::platform
