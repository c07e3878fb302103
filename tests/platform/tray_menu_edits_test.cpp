/*
 * Checks the edit list that turns a shown tray menu into a wanted one. Sample menus are built, the
 * edits between two of them are replayed on a copy of the first, and the result is compared with
 * the second as text. The number of edits is checked too, so an answer that rebuilds the whole
 * menu fails even though it ends up right.
 */
#include "platform/tray_menu_edits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quarn::platform {
namespace {

using Items = std::vector<TrayItem>;

const TrayItem separator{};

// Each position counts in the menu as the edits before it left it, so order matters. An insert may
// stand at the very end; a remove or change needs an existing line.
Items apply(Items menu, const std::vector<MenuEdit>& edits) {
  for (const auto& edit : edits) {
    const auto at = menu.begin() + static_cast<std::ptrdiff_t>(edit.position);
    if (edit.kind == MenuEdit::insert)
      menu.insert(at, edit.item);
    else if (edit.kind == MenuEdit::remove)
      menu.erase(at);
    else
      *at = edit.item;
  }
  return menu;
}

// Only id, label and enabled state are compared; a difference in any other field would go
// unnoticed.
std::string text(const Items& items) {
  std::string out;
  for (const auto& item : items) out += item.id + "=" + item.label + (item.enabled ? "" : "(off)") + ";";
  return out;
}

// The unlocked menu: header, alerts, one line per server and the two entries.
Items menu(int servers, std::vector<std::string> alerts = {}, int busy = -1) {
  Items items{{"header", std::to_string(servers) + " servers", false}, separator};
  for (const auto& alert : alerts) items.push_back({"alert:" + alert, "⚠ " + alert});
  // This separator comes only with alerts: the first alert adds two lines, a second one just its
  // own.
  if (!alerts.empty()) items.push_back(separator);
  for (int i = 0; i < servers; ++i)
    items.push_back({"server:" + std::to_string(i), i == busy ? "● busy" : "○ idle"});
  items.push_back(separator);
  items.push_back({"open", "Open Quarn"});
  items.push_back({"quit", "Quit Quarn"});
  return items;
}

TEST(TrayMenuEdits, TurnsTheShownMenuIntoTheWantedOneWithFewEdits) {
  Items dropped = menu(6);
  // Index 4 is "server:2", after the header, the separator and two servers. The header still says
  // 6, so one removal is enough.
  dropped.erase(dropped.begin() + 4);
  Items moved = menu(4);
  std::swap(moved[2], moved[5]);
  const Items locked{{"header", "Quarn is locked", false}, {"open", "Unlock…"}, {"quit", "Quit Quarn"}};
  // Marks a case whose number of edits is not checked.
  constexpr std::size_t any = SIZE_MAX;
  struct Case {
    const char* what;
    Items shown, wanted;
    std::size_t edits;
  };
  const Case cases[] = {
      {"first build", {}, menu(3), menu(3).size()},
      {"nothing changed", menu(1000), menu(1000), 0},
      {"one reading", menu(1000), menu(1000, {}, 500), 1},
      {"an alert fires", menu(1000), menu(1000, {"7"}), 2},
      {"a second alert of the same server", menu(10, {"7"}), menu(10, {"7", "7"}), 1},
      {"the alert ends", menu(1000, {"7"}), menu(1000), 2},
      {"a server removed", menu(6), dropped, 1},
      // The header's count and the new line.
      {"a server added", menu(1000), menu(1001), 2},
      // Lines never move in the library's order; a move is right, if not the shortest.
      {"two lines swapped", menu(4), moved, any},
      // The header and "Open Quarn" change their text; the servers and a separator go.
      {"locked", menu(1000), locked, 2 + 1000 + 2},
      {"unlocked", locked, menu(3), 2 + 3 + 2},
      {"emptied", menu(2), {}, menu(2).size()},
  };
  for (const auto& c : cases) {
    const auto edits = tray_menu_edits(c.shown, c.wanted);
    EXPECT_EQ(text(apply(c.shown, edits)), text(c.wanted)) << c.what;
    if (c.edits != any) { EXPECT_EQ(edits.size(), c.edits) << c.what; }
  }
}

TEST(TrayMenuEdits, ChangesTheEnabledStateOfALine) {
  Items wanted = menu(2);
  wanted[2].enabled = false;
  const auto edits = tray_menu_edits(menu(2), wanted);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].kind, MenuEdit::change);
  EXPECT_FALSE(apply(menu(2), edits)[2].enabled);
}

}  // namespace
}  // namespace quarn::platform
