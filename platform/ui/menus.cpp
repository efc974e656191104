/*
 * Turns menu, toolbar and accelerator templates into Qt objects that all report through one
 * CommandHandler. Menu items and toolbar buttons become actions in commandAction, which stores the
 * command id as a property that commandId and findCommand read back. Pop-ups nest by recursion
 * between buildPopup and insertMenuItems. Accelerators become QShortcuts, except Tab combinations,
 * which go through an event filter on the application. The objects made belong to the parent or
 * window passed in, and handlers are copied, so the templates may go away afterwards.
 */
#include "platform/ui/menus.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QShortcut>
#include <QToolBar>

namespace plat::ui {

namespace {

const char* const kCommandProperty = "qnCommandId";

// Shared by menus, menu bars and toolbars. Only an item with the checked flag becomes checkable.
QAction* commandAction(const MenuItem& item, QWidget* parent, const CommandHandler& onCommand) {
  auto* action = new QAction(QString::fromStdString(item.text), parent);
  action->setProperty(kCommandProperty, QVariant::fromValue<uint>(item.id));
  if (item.flags & kMenuChecked) {
    action->setCheckable(true);
    action->setChecked(true);
  }
  if (item.flags & kMenuGrayed) action->setEnabled(false);
  // The id is copied because the item may be a local of the caller, as in buildToolbar. With
  // parent as the connection's context, the handler is not called once parent is gone. An empty
  // handler is allowed and makes the action do nothing.
  const u32 id = item.id;
  QObject::connect(action, &QAction::triggered, parent, [onCommand, id] {
    if (onCommand) onCommand(id);
  });
  return action;
}

void fill(QMenu* menu, const std::vector<MenuItem>& items, const CommandHandler& onCommand) {
  insertMenuItems(menu, items, onCommand, nullptr);
}

// Keys of the Windows virtual-key set that accelerators use.
int qtKey(u16 vk) {
  // Digits and capital letters have the same codes in both sets. The function keys are consecutive
  // in both, so 0x70 to 0x87 map to F1 to F24; for example 0x74 is F5. A result of 0 means no Qt
  // key, and callers skip it.
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return vk;
  if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + (vk - 0x70);
  switch (vk) {
    case 0x08:
      return Qt::Key_Backspace;
    case 0x09:
      return Qt::Key_Tab;
    case 0x0D:
      return Qt::Key_Return;
    case 0x1B:
      return Qt::Key_Escape;
    case 0x20:
      return Qt::Key_Space;
    case 0x21:
      return Qt::Key_PageUp;
    case 0x22:
      return Qt::Key_PageDown;
    case 0x23:
      return Qt::Key_End;
    case 0x24:
      return Qt::Key_Home;
    case 0x25:
      return Qt::Key_Left;
    case 0x26:
      return Qt::Key_Up;
    case 0x27:
      return Qt::Key_Right;
    case 0x28:
      return Qt::Key_Down;
    case 0x2D:
      return Qt::Key_Insert;
    case 0x2E:
      return Qt::Key_Delete;
    default:
      return 0;
  }
}

Qt::KeyboardModifiers qtModifiers(u8 m) {
  Qt::KeyboardModifiers mods;
  if (m & kAccelShift) mods |= Qt::ShiftModifier;
  if (m & kAccelControl) mods |= Qt::ControlModifier;
  if (m & kAccelAlt) mods |= Qt::AltModifier;
  return mods;
}

// Widgets such as QTabWidget take Ctrl+Tab and Ctrl+Shift+Tab in their key handling before a
// shortcut sees them; this filter claims those keys for the window's accelerators first.
class TabKeyFilter : public QObject {
 public:
  explicit TabKeyFilter(QWidget* window) : QObject(window), window_(window) {}
  // Filled by installAccelerators with Key_Tab combinations; Shift is held in the modifiers, never
  // as Key_Backtab.
  std::vector<std::pair<QKeyCombination, std::function<void()>>> keys;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
      return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sits on the application and sees events for every object, so it must ignore other
    // windows. isAncestorOf is false for a widget in a separate window, even a dialog owned by
    // this one. The pointer turns null when the window is destroyed.
    if (!widget || !window_ || (widget != window_ && !window_->isAncestorOf(widget))) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Qt reports Shift+Tab as Key_Backtab. It is turned back into Tab plus Shift so that it can
    // equal the stored combination; the keypad bit is dropped because the comparison below is
    // exact.
    int k = key->key() == Qt::Key_Backtab ? Qt::Key_Tab : key->key();
    Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_Backtab) mods |= Qt::ShiftModifier;
    for (const auto& [combo, handler] : keys) {
      if (combo.key() != k || combo.keyboardModifiers() != mods) continue;
      if (event->type() == QEvent::ShortcutOverride) {
        event->accept();  // no shortcut: the key press comes, and is taken here
        return false;
      }
      // Returning true keeps the key press from the widget, which would otherwise switch tabs or
      // move the focus as well.
      handler();
      return true;
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
};

}  // namespace

QMenu* buildPopup(const MenuItem& popup, QWidget* parent, const CommandHandler& onCommand) {
  auto* menu = new QMenu(QString::fromStdString(popup.text), parent);
  // Disabling the menu also grays the action that opens it.
  if (popup.flags & kMenuGrayed) menu->setEnabled(false);
  fill(menu, popup.items, onCommand);
  return menu;
}

// Commands at the top level become direct entries of the bar; separators there are skipped.
QMenuBar* buildMenuBar(const MenuTemplate& tmpl, QWidget* parent, const CommandHandler& onCommand) {
  auto* bar = new QMenuBar(parent);
  for (const MenuItem& item : tmpl.items) {
    if (item.kind == MenuItem::Kind::kPopup)
      bar->addMenu(buildPopup(item, bar, onCommand));
    else if (item.kind == MenuItem::Kind::kCommand)
      bar->addAction(commandAction(item, bar, onCommand));
  }
  return bar;
}

// The result points into menu.items, so it is valid only while that template lives unchanged. The
// text is compared as stored, including any '&' mnemonic mark.
const MenuItem* findPopup(const MenuTemplate& menu, std::string_view caption) {
  for (const MenuItem& item : menu.items)
    if (item.kind == MenuItem::Kind::kPopup && item.text == caption) return &item;
  return nullptr;
}

// A pop-up item recurses through buildPopup and fill back into this function, one level for each
// nested menu. Only the actions of this level are returned, one for each item.
std::vector<QAction*> insertMenuItems(QMenu* menu, const std::vector<MenuItem>& items,
                                      const CommandHandler& onCommand, QAction* before) {
  std::vector<QAction*> made;
  for (const MenuItem& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::kSeparator:
        made.push_back(menu->insertSeparator(before));
        break;
      case MenuItem::Kind::kCommand:
        made.push_back(commandAction(item, menu, onCommand));
        menu->insertAction(before, made.back());
        break;
      case MenuItem::Kind::kPopup:
        made.push_back(menu->insertMenu(before, buildPopup(item, menu, onCommand)));
        break;
    }
  }
  return made;
}

u32 commandId(const QAction* action) {
  if (!action) return 0;
  QVariant v = action->property(kCommandProperty);
  return v.isValid() ? v.toUInt() : 0;
}

// Searches depth first: a sub-menu is searched completely before the next item beside it. Actions
// without a sub-menu pass null, which ends the recursion.
QAction* findCommand(const QWidget* menu, u32 id) {
  if (!menu) return nullptr;
  for (QAction* action : menu->actions()) {
    if (commandId(action) == id) return action;
    if (QAction* found = findCommand(action->menu(), id)) return found;
  }
  return nullptr;
}

QToolBar* buildToolbar(const ToolbarTemplate& tmpl, const QImage& strip, const ResourceChain& chain,
                       QWidget* parent, const CommandHandler& onCommand) {
  auto* bar = new QToolBar(parent);
  bar->setIconSize(QSize(tmpl.buttonWidth, tmpl.buttonHeight));
  int picture = 0;
  for (u32 id : tmpl.commands) {
    // Command 0 marks a separator and leaves the picture count alone.
    if (id == 0) {
      bar->addSeparator();
      continue;
    }
    MenuItem item;
    item.id = id;
    const std::string text = chain.string(id);
    const size_t lf = text.find('\n');
    // A string such as "Opens a file\nOpen" gives "Open"; without a line feed the whole string is
    // used.
    item.text = lf == std::string::npos ? text : text.substr(lf + 1);
    QAction* action = commandAction(item, bar, onCommand);
    action->setToolTip(QString::fromStdString(item.text));
    // Pictures lie side by side: with 16-pixel buttons the third command's cell starts at x = 32.
    // A cell not fully inside the strip, or an empty strip, leaves the button without an icon.
    const QRect cell(picture * tmpl.buttonWidth, 0, tmpl.buttonWidth, tmpl.buttonHeight);
    if (strip.rect().contains(cell)) action->setIcon(QPixmap::fromImage(strip.copy(cell)));
    // Counts commands without an icon too, so that later buttons keep their own pictures.
    ++picture;
    bar->addAction(action);
  }
  return bar;
}

QKeySequence keySequence(const Accelerator& key) {
  int k = qtKey(key.key);
  if (!k) return {};
  return QKeySequence(QKeyCombination(qtModifiers(key.modifiers), static_cast<Qt::Key>(k)));
}

// Needs an existing QApplication, since the Tab filter is installed on it. Keys without a Qt
// equivalent are skipped.
void installAccelerators(const AcceleratorTable& table, QWidget* window,
                         const CommandHandler& onCommand) {
  TabKeyFilter* filter = nullptr;
  for (const Accelerator& a : table.keys) {
    QKeySequence seq = keySequence(a);
    if (seq.isEmpty()) continue;
    const u32 id = a.command;
    std::function<void()> fire = [onCommand, id] {
      if (onCommand) onCommand(id);
    };
    // Applies to Tab with any modifiers. One filter, made at the first such key, serves the whole
    // table; being a child of the window, it is deleted and thereby uninstalled with it.
    if (qtKey(a.key) == Qt::Key_Tab) {
      if (!filter) {
        filter = new TabKeyFilter(window);
        qApp->installEventFilter(filter);
      }
      filter->keys.emplace_back(seq[0], fire);
      continue;
    }
    auto* shortcut = new QShortcut(seq, window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window, fire);
  }
}

}  // namespace plat::ui
