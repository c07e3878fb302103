/*
 * Brings the tray menu to its wanted lines through small edits spread over idle callbacks.
 * update() replaces the queue with one reconcile step for the root; on_idle takes steps from the
 * front, and run_step turns a reconcile into edits followed by one reconcile per submenu. apply()
 * makes each edit on the GTK menu and on the level's parallel vectors, which must keep matching
 * indexes because steps find lines by position.
 */
#include "platform/gtk/tray_icon.hpp"

namespace quarn::platform {
namespace {

// How long one slice of menu work may hold the main loop.
constexpr gint64 slice_microseconds = 4000;

bool is_separator(const TrayItem& item) { return item.id.empty() && item.label.empty(); }

}  // namespace

TrayIcon::TrayIcon(std::filesystem::path icon_dir,
                   std::function<void(const std::string&)> activated)
    : icon_dir_(std::move(icon_dir)), activated_(std::move(activated)) {}

// The idle source holds a bare pointer to this object, so it has to go before the members do.
TrayIcon::~TrayIcon() {
  if (idle_ != 0) g_source_remove(idle_);
  if (indicator_ != nullptr) g_object_unref(indicator_);
}

void TrayIcon::update(bool visible, const std::string& title, const std::vector<TrayItem>& items) {
  if (!visible && indicator_ == nullptr) return;
  if (indicator_ == nullptr) {
    indicator_ = app_indicator_new_with_path(
        "com.quarn.app", "quarn", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
    // Attached while empty: the lines then reach the host one by one, never in one long piece.
    root_.menu = gtk_menu_new();
    gtk_widget_show(root_.menu);
    app_indicator_set_menu(indicator_, GTK_MENU(root_.menu));
  }
  // The indicator has no tooltip; its title is what hosts show instead.
  app_indicator_set_title(indicator_, title.c_str());
  app_indicator_set_status(indicator_,
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  // Work still queued for an older menu is dropped: the new one is reached from what is shown now.
  steps_.clear();
  // The edits are worked out when this step runs, against `shown`, which records only what was
  // really applied, even if the previous update stopped halfway.
  steps_.push_back({&root_, Step::none, true, items, {}});
  if (idle_ == 0) idle_ = g_idle_add_full(G_PRIORITY_LOW, &TrayIcon::on_idle, this, nullptr);
}

gboolean TrayIcon::on_idle(gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  const gint64 end = g_get_monotonic_time() + slice_microseconds;
  // The clock is read between steps only, so a slice can overrun by the length of its last step.
  while (!tray->steps_.empty() && g_get_monotonic_time() < end) {
    Step step = std::move(tray->steps_.front());
    tray->steps_.pop_front();
    tray->run_step(std::move(step));
  }
  if (!tray->steps_.empty()) return G_SOURCE_CONTINUE;
  // GLib drops the source on return; a stale id here would keep update() from scheduling again.
  tray->idle_ = 0;
  return G_SOURCE_REMOVE;
}

void TrayIcon::run_step(Step step) {
  Level* level = step.level;
  // The parent's edits have run by now, so the index in the wanted lines is also the index in
  // `submenus`.
  if (step.submenu != Step::none) {
    auto& submenu = level->submenus[step.submenu];
    if (!submenu) return;
    level = submenu.get();
  }
  if (!step.reconcile) {
    apply(*level, step.edit);
    return;
  }
  // The level's edits come first, then its submenus, which by then sit where the wanted lines do.
  std::vector<Step> next;
  // Each position counts in the menu as the earlier edits left it, so the edits must keep their
  // order.
  for (auto& edit : tray_menu_edits(level->shown, step.wanted))
    next.push_back({level, Step::none, false, {}, std::move(edit)});
  for (std::size_t i = 0; i < step.wanted.size(); ++i)
    if (!step.wanted[i].children.empty())
      next.push_back({level, i, true, std::move(step.wanted[i].children), {}});
  // Going in at the front finishes one submenu, nested ones included, before its next sibling
  // starts. Three edits and two lines with children put five steps ahead of the rest.
  steps_.insert(steps_.begin(), std::make_move_iterator(next.begin()),
                std::make_move_iterator(next.end()));
}

void TrayIcon::apply(Level& level, const MenuEdit& edit) {
  const auto at = static_cast<std::ptrdiff_t>(edit.position);
  // Erasing the `submenus` entry also frees the levels nested below it.
  if (edit.kind == MenuEdit::remove) {
    gtk_widget_destroy(level.widgets[edit.position]);
    level.widgets.erase(level.widgets.begin() + at);
    level.shown.erase(level.shown.begin() + at);
    level.submenus.erase(level.submenus.begin() + at);
    return;
  }
  // Children are left out because the submenu's own level records them.
  TrayItem item{edit.item.id, edit.item.label, edit.item.enabled, {}};
  if (edit.kind == MenuEdit::change) {
    GtkWidget* widget = level.widgets[edit.position];
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget), item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    level.shown[edit.position] = std::move(item);
    return;
  }
  GtkWidget* widget = nullptr;
  std::unique_ptr<Level> submenu;
  if (is_separator(item)) {
    widget = gtk_separator_menu_item_new();
  } else {
    widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    // A line with children gets neither id nor handler, as it only opens its submenu. The id copy
    // of a plain line is freed with its widget.
    if (edit.item.children.empty()) {
      g_object_set_data_full(G_OBJECT(widget), "quarn-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(&TrayIcon::on_item_activated), this);
    } else {
      // Its lines follow through the submenu's own reconcile.
      submenu = std::make_unique<Level>();
      submenu->menu = gtk_menu_new();
      gtk_widget_show(submenu->menu);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu->menu);
    }
  }
  gtk_widget_show(widget);
  gtk_menu_shell_insert(GTK_MENU_SHELL(level.menu), widget, static_cast<gint>(edit.position));
  // Inserting B at position 1 of A, C gives A, B, C in the menu and in each vector; a line without
  // children gets a null submenu.
  level.widgets.insert(level.widgets.begin() + at, widget);
  level.shown.insert(level.shown.begin() + at, std::move(item));
  level.submenus.insert(level.submenus.begin() + at, std::move(submenu));
}

void TrayIcon::on_item_activated(GtkMenuItem* item, gpointer self) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quarn-id"));
  if (id != nullptr) static_cast<TrayIcon*>(self)->activated_(id);
}

}  // namespace quarn::platform
