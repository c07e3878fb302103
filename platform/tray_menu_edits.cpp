#include "platform/tray_menu_edits.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace quarn::platform {
namespace {

bool is_separator(const TrayItem& item) { return item.id.empty() && item.label.empty(); }

// A key per item, unique within the list: its id (a separator: "|" and the id of the next item),
// and how many items before it had the same one (two alerts of one server share their id).
std::vector<std::string> keys(const std::vector<TrayItem>& items) {
  std::vector<std::string> result(items.size());
  std::string next;
  for (std::size_t i = items.size(); i-- > 0;) {
    if (is_separator(items[i])) {
      result[i] = "|" + next;
    } else {
      result[i] = items[i].id;
      next = items[i].id;
    }
  }
  std::unordered_map<std::string, int> seen;
  for (auto& key : result) key += "#" + std::to_string(seen[key]++);
  return result;
}

}  // namespace

std::vector<MenuEdit> tray_menu_edits(const std::vector<TrayItem>& shown,
                                      const std::vector<TrayItem>& wanted) {
  const auto shown_keys = keys(shown);
  const auto wanted_keys = keys(wanted);
  const std::unordered_set<std::string> kept(wanted_keys.begin(), wanted_keys.end());
  std::vector<MenuEdit> edits;
  // After i wanted items, the menu holds wanted[0, i) followed by shown[j, end).
  std::size_t j = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    while (j < shown.size() && !kept.contains(shown_keys[j])) {
      edits.push_back({MenuEdit::remove, i, {}});
      ++j;
    }
    if (j < shown.size() && shown_keys[j] == wanted_keys[i]) {
      const TrayItem& before = shown[j++];
      if (before.label != wanted[i].label || before.enabled != wanted[i].enabled)
        edits.push_back({MenuEdit::change, i, wanted[i]});
    } else {
      // New here, or wanted further on: a line that moved is inserted here and its old place is
      // removed once passed.
      edits.push_back({MenuEdit::insert, i, wanted[i]});
    }
  }
  for (; j < shown.size(); ++j) edits.push_back({MenuEdit::remove, wanted.size(), {}});
  return edits;
}

}  // namespace quarn::platform
