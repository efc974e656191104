/*
 * Turns the model's entries into Qt actions, either in a separate context menu or merged into a
 * submenu of the main menu. Both ways filter through popupItems and insert through fill. Merged
 * actions are also noted in merged_ with their menu, popup and bit, so that Disable can update
 * them in place and ClearMenu can take them out again.
 */
#include "outside/uikit/quarn32_menu.h"

#include <QAction>
#include <QMenu>

#include "client/sync/client_text.h"

namespace {

// The index counts all actions of the main menu, and an action that opens no submenu gives null.
QMenu* submenuOf(QWidget* mainMenu, int submenu) {
  if (mainMenu == nullptr || submenu < 0) return nullptr;
  const QList<QAction*> actions = mainMenu->actions();
  if (submenu >= actions.size()) return nullptr;
  return actions[submenu]->menu();
}

}  // namespace

// The QPointer turns null when Qt has already deleted the action along with its menu, so nothing
// is deleted twice.
CQuarn32Menu::~CQuarn32Menu() {
  for (MergedAction& m : merged_) delete m.action.data();
}

void CQuarn32Menu::Disable(int menu, int popup, u32 mask) {
  model_.disable(menu, popup, mask);
  // The main menu shows the new state at once, not only after the next merge.
  for (MergedAction& m : merged_)
    if (m.action && m.bit != 0 && m.menu == menu && m.popup == popup)
      m.action->setEnabled((mask & m.bit) == 0);
}

std::vector<QAction*> CQuarn32Menu::fill(QMenu* target,
                                         const std::vector<qn::uikit::MenuItem>& items, bool greyed,
                                         QAction* before) {
  std::vector<plat::MenuItem> entries;
  for (const qn::uikit::MenuItem& item : items) {
    plat::MenuItem entry;
    if (item.isSeparator()) {
      entry.kind = plat::MenuItem::Kind::kSeparator;
    } else {
      entry.id = item.command;
      entry.text = qn::languageString(static_cast<u32>(item.stringId));
      if (greyed && item.disabled) entry.flags |= plat::kMenuGrayed;
    }
    entries.push_back(std::move(entry));
  }
  return plat::ui::insertMenuItems(target, entries, onCommand_, before);
}

// The new menu keeps the greying of this moment; a later Disable does not reach it.
QMenu* CQuarn32Menu::CreatePopup(int menu, int popup, bool greyed, u32 allowed, QWidget* parent) {
  std::vector<qn::uikit::MenuItem> items = model_.popupItems(menu, popup, allowed);
  if (items.empty()) return nullptr;
  auto* result = new QMenu(parent);
  fill(result, items, greyed, nullptr);
  return result;
}

void CQuarn32Menu::AddPopup(QMenu* target, int menu, int popup, u32 allowed) {
  if (target == nullptr) return;
  std::vector<qn::uikit::MenuItem> items = model_.popupItems(menu, popup, allowed);
  if (items.empty()) return;
  if (!target->actions().isEmpty()) target->addSeparator();
  fill(target, items, true, nullptr);
}

void CQuarn32Menu::RebuildMenu(QWidget* mainMenu, int submenu, int position) {
  // The old items must go before the position is looked up, since it counts the submenu's
  // remaining items. Otherwise a second call with position 1 would count the items merged by the
  // first.
  ClearMenu(mainMenu, submenu, position);
  QMenu* target = submenuOf(mainMenu, submenu);
  if (target == nullptr) return;
  const QList<QAction*> existing = target->actions();
  // A position outside the list leaves this null, and the items go to the end.
  QAction* before = position >= 0 && position < existing.size() ? existing[position] : nullptr;
  bool first = true;
  for (const auto& [menu, popup] : model_.popups()) {
    std::vector<qn::uikit::MenuItem> items = model_.popupItems(menu, popup, 0xFFFFFFFFu);
    if (items.empty()) continue;
    // Bit 0 marks a separator, which Disable and IsMerged pass over; it is noted all the same so
    // that ClearMenu removes it.
    if (!first) merged_.push_back({target->insertSeparator(before), menu, popup, 0});
    first = false;
    const std::vector<QAction*> actions = fill(target, items, true, before);
    for (size_t i = 0; i < actions.size(); ++i)
      merged_.push_back({actions[i], menu, popup,
                         i < items.size() && !items[i].isSeparator() ? items[i].bit : 0u});
  }
}

bool CQuarn32Menu::IsMerged(const QAction* action) const {
  if (action == nullptr) return false;
  for (const MergedAction& m : merged_)
    if (m.action == action && m.bit != 0) return true;
  return false;
}

void CQuarn32Menu::ClearMenu(QWidget*, int, int) {
  for (MergedAction& m : merged_) delete m.action.data();
  merged_.clear();
}
