/*
 * Serves tooltip text on demand and keeps left presses, right releases and menu requests on a
 * read-only edit away from QLineEdit. AddTool stores a callback per window and installs an event
 * filter; on a tooltip event the filter asks that callback through TipText. Create has to come
 * before AddTool, which ignores windows while there is no owner, and tips stay empty until
 * Activate(true).
 */
#include "ui/console/app/console_windows.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWidget>

CConsoleToolTip::~CConsoleToolTip() { DestroyWindow(); }

bool CConsoleToolTip::Create(QWidget* owner) {
  if (owner == nullptr) return false;
  owner_ = owner;
  return true;
}

void CConsoleToolTip::DestroyWindow() {
  for (auto& [window, text] : tools_) window->removeEventFilter(this);
  tools_.clear();
  owner_ = nullptr;
  active_ = false;
}

void CConsoleToolTip::AddTool(QWidget* window, TextCallback text) {
  if (window == nullptr || !owner_) return;
  // A second AddTool for the same window keeps the first callback, and the filter is installed
  // once.
  if (tools_.emplace(window, std::move(text)).second) {
    window->installEventFilter(this);
    // By this signal the QWidget part is already destroyed, so the pointer serves purely as the
    // map key.
    connect(window, &QObject::destroyed, this, [this](QObject* gone) { tools_.erase(gone); });
  }
}

QString CConsoleToolTip::TipText(QWidget* window, QPoint at) const {
  const auto found = tools_.find(window);
  if (!active_ || found == tools_.end()) return {};
  return found->second(window, at);
}

bool CConsoleToolTip::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip && tools_.count(watched) != 0) {
    auto* window = static_cast<QWidget*>(watched);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString text = TipText(window, help->pos());
    if (text.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), text, window);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

CPassiveEdit::CPassiveEdit(QWidget* parent) : QLineEdit(parent) { setReadOnly(true); }

void CPassiveEdit::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) return event->accept();
  QLineEdit::mousePressEvent(event);
}

void CPassiveEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) return event->accept();
  QLineEdit::mouseReleaseEvent(event);
}

void CPassiveEdit::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }
