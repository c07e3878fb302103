#pragma once
// The smallest run of edits that turns the tray menu on screen into the wanted one. A menu of one
// line per server is long, and it changes a few labels at a time (a reading, a connection):
// rebuilding it whole for each change would hold the window's thread for seconds.
#include <cstddef>
#include <vector>

#include "platform/shell.hpp"

namespace quarn::platform {

struct MenuEdit {
  enum Kind { insert, remove, change };
  Kind kind;
  // Where, in the menu as the edits before this one have left it.
  std::size_t position;
  // What to insert or change to (unused for a removal).
  TrayItem item;
};

// Items are matched by their id (separators by the item that follows them), so that a new line at
// the top, or a line gone, leaves the lines around it in place.
std::vector<MenuEdit> tray_menu_edits(const std::vector<TrayItem>& shown,
                                      const std::vector<TrayItem>& wanted);

}  // namespace quarn::platform
