// Menus, toolbars and accelerator tables built from their templates. Every QAction made here
// carries its command id (commandId); what a command does is the caller's `onCommand`.
#pragma once
#include <QImage>
#include <QKeySequence>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/res/ui_resource.h"
#include "platform/ui/resource_chain.h"

class QAction;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

namespace plat::ui {

using CommandHandler = std::function<void(u32 id)>;

// A pop-up item as a QMenu owned by `parent` (checked and grayed flags kept).
QMenu* buildPopup(const MenuItem& popup, QWidget* parent, const CommandHandler& onCommand);
// Adds the items to menu before `before` (at the end when null); the actions belong to menu.
// The actions made, in order (a sub-menu's own action for a pop-up item).
std::vector<QAction*> insertMenuItems(QMenu* menu, const std::vector<MenuItem>& items,
                                      const CommandHandler& onCommand, QAction* before = nullptr);
// A menu bar holding the template's top-level pop-ups.
QMenuBar* buildMenuBar(const MenuTemplate& menu, QWidget* parent, const CommandHandler& onCommand);
// The top-level pop-up whose caption is exactly `caption`; null when there is none.
const MenuItem* findPopup(const MenuTemplate& menu, std::string_view caption);

// The command id of an action made here; 0 for others.
u32 commandId(const QAction* action);
// The first action of a command in a menu, bar or toolbar and its sub-menus; null when absent.
QAction* findCommand(const QWidget* menu, u32 id);

// A toolbar: button pictures cut left to right from `strip` (one per command, separators take
// none), tips from the chain's string of each command (the part after a line feed).
QToolBar* buildToolbar(const ToolbarTemplate& toolbar, const QImage& strip,
                       const ResourceChain& chain, QWidget* parent,
                       const CommandHandler& onCommand);

// The key sequence of an accelerator; empty for a key code that has no Qt key.
QKeySequence keySequence(const Accelerator& key);
// Window-wide shortcuts (QShortcut) for the table's keys, owned by `window`. Keys that widgets of
// the window take for themselves (Ctrl+Tab in a tab widget) still reach the accelerator.
void installAccelerators(const AcceleratorTable& table, QWidget* window,
                         const CommandHandler& onCommand);

}  // namespace plat::ui
