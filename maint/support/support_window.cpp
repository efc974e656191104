/*
 * Shows a text in a Qt window and holds the caller until that window is closed. The menu item goes
 * through dispatchCommand, which closes the window; closeEvent then emits closed, and that signal
 * ends the local event loop in SupportShowWindow.
 */
#include "maint/support/support_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QStyle>
#include <memory>

#include "platform/ui/display.h"

namespace qn::support {

SupportWindow::SupportWindow(const std::string& text, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle("Quarn32 Support");
  setWindowIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
  QMenu* file = menuBar()->addMenu("&File");
  QAction* close = file->addAction("E&xit");
  // The id travels with the action, so the item can be found without relying on its caption.
  close->setData(kCmdCloseWindow);
  connect(close, &QAction::triggered, this, [this] { dispatchCommand(kCmdCloseWindow); });

  // Plain text: the definitions' texts are never read as markup.
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setText(QString::fromStdString(text));
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_->setMargin(8);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label_->setAutoFillBackground(true);
  label_->setBackgroundRole(QPalette::Base);
  setCentralWidget(label_);
}

void SupportWindow::dispatchCommand(u32 id) {
  if (id == kCmdCloseWindow) close();
}

void SupportWindow::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  // Asked after the base class has decided, so a refused close does not end the loop.
  if (event->isAccepted()) emit closed();
}

void SupportShowWindow(const std::string& text) {
  // Declared before the window so that it is destroyed after it: widgets need a living application
  // object.
  const auto app = plat::ui::applicationIfNone("QnSupport");
  SupportWindow window(text);
  QEventLoop loop;
  QObject::connect(&window, &SupportWindow::closed, &loop, &QEventLoop::quit);
  window.show();
  loop.exec();
}

}  // namespace qn::support
