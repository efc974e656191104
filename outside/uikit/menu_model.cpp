/*
 * Keeps a list of entries for each pair of menu and popup number, already in display order.
 * Disabling marks entries in the stored list, while popupItems filters a copy, so building a popup
 * never changes the model. An unknown pair counts as an empty popup.
 */
#include "outside/uikit/menu_model.h"

namespace qn::uikit {

void MenuModel::addItem(int menu, uint32_t bit, uint32_t command, int popup, int32_t stringId) {
  MenuItem item;
  item.bit = bit;
  item.command = command;
  item.stringId = stringId;
  if (item.isSeparator()) item.bit = 0;  // never greyed or filtered by a mask
  auto& list = popups_[{menu, popup}];
  list.insert(list.begin(), item);
}

void MenuModel::disable(int menu, int popup, uint32_t mask) {
  auto it = popups_.find({menu, popup});
  if (it == popups_.end()) return;
  for (MenuItem& item : it->second) item.disabled = !item.isSeparator() && (item.bit & mask) != 0;
}

std::vector<MenuItem> MenuModel::items(int menu, int popup) const {
  auto it = popups_.find({menu, popup});
  return it == popups_.end() ? std::vector<MenuItem>() : it->second;
}

// With a, separator, b, separator, c and only a and c allowed, the second separator finds one
// already last and is skipped, giving a, separator, c. With only a allowed, the separator left at
// the end is removed.
std::vector<MenuItem> MenuModel::popupItems(int menu, int popup, uint32_t allowed) const {
  std::vector<MenuItem> shown;
  for (const MenuItem& item : items(menu, popup)) {
    if (item.isSeparator()) {
      if (!shown.empty() && !shown.back().isSeparator()) shown.push_back(item);
    } else if (item.bit & allowed) {
      shown.push_back(item);
    }
  }
  if (!shown.empty() && shown.back().isSeparator()) shown.pop_back();
  return shown;
}

std::vector<std::pair<int, int>> MenuModel::popups() const {
  std::vector<std::pair<int, int>> keys;
  for (const auto& [key, list] : popups_) keys.push_back(key);
  return keys;
}

}  // namespace qn::uikit
