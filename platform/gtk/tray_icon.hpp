#pragma once
// The tray icon through AyatanaAppIndicator. Without a tray host on the desktop the indicator
// simply shows nowhere; nothing fails.
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace quarn::platform {

class TrayIcon {
 public:
  // `icon_dir` holds quarn.png, the icon the indicator shows.
  TrayIcon(std::filesystem::path icon_dir, std::function<void(const std::string& id)> activated);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Main thread. Creates the icon on first use; hidden icons keep their menu.
  void update(bool visible, const std::string& title, const std::vector<TrayItem>& items);

 private:
  static void on_item_activated(GtkMenuItem* item, gpointer self);

  std::filesystem::path icon_dir_;
  std::function<void(const std::string&)> activated_;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace quarn::platform
