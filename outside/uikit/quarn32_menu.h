// CQuarn32Menu: the items that views add to their page's menu, keyed by menu number and popup
// number, and the Qt menus made of them: context popups and the part merged into the main menu.
// Texts are strings of the language module; every action carries its command id
// (plat::ui::commandId) and, when a handler is set, triggers it.
#pragma once
#include <QPointer>
#include <vector>

#include "outside/uikit/menu_model.h"
#include "platform/ui/menus.h"

class QAction;
class QMenu;
class QWidget;

class CQuarn32Menu {
 public:
  CQuarn32Menu() = default;
  ~CQuarn32Menu();
  CQuarn32Menu(const CQuarn32Menu&) = delete;
  CQuarn32Menu& operator=(const CQuarn32Menu&) = delete;

  // Puts the item above the popup's earlier items; a separator has -1 for bit, command and string.
  void AddItem(int menu, u32 bit, u32 command, int popup, i32 stringId) {
    model_.addItem(menu, bit, command, popup, stringId);
  }
  // Greys exactly the popup's items whose bit is in mask, in the model and in what RebuildMenu
  // merged into the main menu.
  void Disable(int menu, int popup, u32 mask);
  // A new menu of the popup's allowed items (the caller deletes it); with greyed true the disabled
  // items are greyed, else all are available. Null when the popup shows nothing.
  QMenu* CreatePopup(int menu, int popup, bool greyed, u32 allowed, QWidget* parent = nullptr);
  // Appends another popup's allowed items to menu, behind a separator.
  void AddPopup(QMenu* target, int menu, int popup, u32 allowed);
  // Merges every popup (in menu and popup order, separated) into submenu `submenu` of the main
  // menu (a QMenuBar or QMenu) at item `position`, replacing what this object merged before.
  void RebuildMenu(QWidget* mainMenu, int submenu, int position);
  // Whether the action is one that RebuildMenu merged into the main menu (and not a separator).
  bool IsMerged(const QAction* action) const;
  // Takes out what RebuildMenu merged.
  void ClearMenu(QWidget* mainMenu, int submenu, int position);
  // Forgets every item.
  void Empty() { model_.clear(); }

  void SetCommandHandler(plat::ui::CommandHandler handler) { onCommand_ = std::move(handler); }
  const qn::uikit::MenuModel& Model() const { return model_; }

 private:
  std::vector<QAction*> fill(QMenu* target, const std::vector<qn::uikit::MenuItem>& items,
                             bool greyed, QAction* before);

  qn::uikit::MenuModel model_;
  plat::ui::CommandHandler onCommand_;
  struct MergedAction {
    QPointer<QAction> action;
    int menu = 0, popup = 0;
    u32 bit = 0;  // 0 for a separator
  };
  std::vector<MergedAction> merged_;  // what RebuildMenu put into the main menu
};
