#pragma once
// The tray icon through AyatanaAppIndicator. Without a tray host on the desktop the indicator
// simply shows nowhere; nothing fails.
//
// The menu reaches the tray host over D-Bus (libdbusmenu), whose cost per inserted line grows with
// the lines beside it: a menu of thousands of lines took seconds to minutes of the main thread in
// one piece. So the menu is never rebuilt: each update is turned into the few edits that make the
// shown menu the wanted one (tray_menu_edits), and those are applied on the main loop in short
// slices at low priority, after the window's own work.
#include <libayatana-appindicator/app-indicator.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.hpp"
#include "platform/tray_menu_edits.hpp"

namespace quarn::platform {

class TrayIcon {
 public:
  // `icon_dir` holds quarn.png, the icon the indicator shows.
  TrayIcon(std::filesystem::path icon_dir, std::function<void(const std::string& id)> activated);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Main thread. Creates the icon on first use; hidden icons keep their menu. Returns at once: the
  // menu follows in slices.
  void update(bool visible, const std::string& title, const std::vector<TrayItem>& items);

 private:
  // One menu on screen: its lines as last applied and their widgets (a submenu per line that has
  // children).
  struct Level {
    GtkWidget* menu = nullptr;
    std::vector<TrayItem> shown;
    std::vector<GtkWidget*> widgets;
    std::vector<std::unique_ptr<Level>> submenus;
  };
  // The next piece of work: bring a level in line with what it should show, or one edit of it.
  // A submenu is named by its parent and its line there, found when the step runs: the parent's
  // edits before it decide where that line is.
  struct Step {
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    Level* level;
    std::size_t submenu;
    bool reconcile;
    std::vector<TrayItem> wanted;  // reconcile: the level's wanted lines
    MenuEdit edit;                 // otherwise
  };

  static gboolean on_idle(gpointer self);
  static void on_item_activated(GtkMenuItem* item, gpointer self);
  void run_step(Step step);
  void apply(Level& level, const MenuEdit& edit);

  std::filesystem::path icon_dir_;
  std::function<void(const std::string&)> activated_;
  AppIndicator* indicator_ = nullptr;
  Level root_;
  std::deque<Step> steps_;
  guint idle_ = 0;
};

}  // namespace quarn::platform
