#include "platform/gtk/tray_icon.hpp"

namespace quarn::platform {

TrayIcon::TrayIcon(std::filesystem::path icon_dir,
                   std::function<void(const std::string&)> activated)
    : icon_dir_(std::move(icon_dir)), activated_(std::move(activated)) {}

TrayIcon::~TrayIcon() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
}

void TrayIcon::update(bool visible, const std::string& title, const std::vector<TrayItem>& items) {
  if (!visible && indicator_ == nullptr) return;
  if (indicator_ == nullptr) {
    indicator_ = app_indicator_new_with_path(
        "com.quarn.app", "quarn", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
  }
  // The indicator has no tooltip; its title is what hosts show instead.
  app_indicator_set_title(indicator_, title.c_str());
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    if (item.id.empty() && item.label.empty()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    g_object_set_data_full(G_OBJECT(entry), "quarn-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(&TrayIcon::on_item_activated), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  app_indicator_set_status(indicator_,
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

void TrayIcon::on_item_activated(GtkMenuItem* item, gpointer self) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quarn-id"));
  if (id != nullptr) static_cast<TrayIcon*>(self)->activated_(id);
}

}  // namespace quarn::platform
