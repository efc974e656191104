// The items of `CQuarn32Menu`, keyed by menu number and popup number, without the widgets: their
// order (each new item goes above the earlier ones), their disable bits, and the entries a popup
// built for a mask of allowed items shows.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace qn::uikit {

struct MenuItem {
  uint32_t bit = 0;      // the item's bit in its popup's disable and allow masks
  uint32_t command = 0;  // 0xFFFFFFFF for a separator
  int32_t stringId = 0;
  bool disabled = false;
  bool isSeparator() const { return command == 0xFFFFFFFFu; }
};

class MenuModel {
 public:
  // A separator has -1 for bit, command and string.
  void addItem(int menu, uint32_t bit, uint32_t command, int popup, int32_t stringId);
  // Greys exactly the items whose bit is in the mask; the others become available.
  void disable(int menu, int popup, uint32_t mask);
  // Items of a popup from top to bottom.
  std::vector<MenuItem> items(int menu, int popup) const;
  // What a popup shows for the allowed items: no separator first, last or twice in a row.
  std::vector<MenuItem> popupItems(int menu, int popup, uint32_t allowed) const;
  std::vector<std::pair<int, int>> popups() const;
  void clear() { popups_.clear(); }
  bool empty() const { return popups_.empty(); }

 private:
  std::map<std::pair<int, int>, std::vector<MenuItem>> popups_;
};

}  // namespace qn::uikit
