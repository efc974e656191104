// The library's message boxes as QMessageBox: the core's ErrorMessage and Confirm come here once
// this library is loaded, InfoWindow and Message directly. A box asked for on another thread is
// shown on the user-interface thread while the caller waits.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include "client/sync/client_text.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/res/format_text.h"
#include "platform/ui/resource_chain.h"

namespace {

QPointer<QWidget> g_parent;

struct Box {
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  QString title;
  QString text;
  QWidget* owner;
};

int answerOf(int button) {
  switch (button) {
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    case QMessageBox::Cancel:
      return IDCANCEL;
    default:
      return IDOK;
  }
}

int runBox(const Box& box) {
  QWidget* owner = box.owner ? box.owner : g_parent.data();
  QMessageBox dialog(box.icon, box.title.isEmpty() ? QStringLiteral("Quarn32") : box.title,
                     box.text, box.buttons, owner);
  return answerOf(dialog.exec());
}

// -1 when there is no application to show the box in.
int show(const Box& box) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr) return -1;
  if (QThread::currentThread() == app->thread()) return runBox(box);
  int answer = -1;
  QMetaObject::invokeMethod(
      app, [&] { answer = runBox(box); }, Qt::BlockingQueuedConnection);
  return answer;
}

std::pair<QString, QString> split(const std::string& text) {
  const QString all = QString::fromStdString(text);
  const int tab = all.indexOf('\t');
  if (tab < 0) return {QString(), all};
  return {all.left(tab), all.mid(tab + 1)};
}

// The calling module's string of an id, else the language module's, formatted with the insert:
// title and message.
std::pair<QString, QString> textOf(u32 id, const char* insert) {
  std::string format = id ? plat::ui::currentChain().string(id) : std::string();
  if (format.empty() && id) format = qn::languageString(id);
  return split(plat::formatText(format, {insert ? insert : ""}));
}

int presentRequest(const qn::shared::MessageRequest& request) {
  QMessageBox::Icon icon = QMessageBox::Information;
  if (request.question) {
    icon = QMessageBox::Question;
  } else if (request.flags & MB_QN_ERROR) {
    icon = QMessageBox::Critical;
  } else if (request.flags & MB_QN_WARNING) {
    icon = QMessageBox::Warning;
  }
  QString title = QString::fromStdString(request.title);
  QString text = QString::fromStdString(request.text);
  if (text.isEmpty() || text == QString::fromStdString(request.insert)) {
    // The language module had nothing: the caller's own resources may.
    auto [t, m] = textOf(request.id, request.insert.c_str());
    if (!m.isEmpty()) {
      title = t;
      text = m;
    }
  }
  if (!request.detail.empty()) text += "\n\n" + QString::fromStdString(request.detail);
  return show({icon, request.question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, title,
               text, static_cast<QWidget*>(request.owner)});
}

// Loading this library is what gives the core's boxes a window.
const bool g_boxesInstalled = [] {
  qn::shared::setMessagePresenter(presentRequest);
  return true;
}();

}  // namespace

QN_API void comSetParentWnd(QWidget* window) { g_parent = window; }

QN_API QWidget* comGetParentWnd() { return g_parent.data(); }

QN_API int InfoWindow(u32 id, QWidget* owner, const char* text) {
  const auto [title, message] = textOf(id, text);
  const int shown = show({QMessageBox::Information, QMessageBox::Ok, title,
                          message.isEmpty() && text ? QString::fromUtf8(text) : message, owner});
  return shown < 0 ? ErrorMessage(MB_QN_NOTICE, 0, id, owner, text, -1) : shown;
}

QN_API int Message(u32 flags, const char* text, QWidget* owner) {
  const auto [title, message] = split(text ? text : "");
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  switch (flags & 0xF) {
    case MB_OKCANCEL:
      buttons = QMessageBox::Ok | QMessageBox::Cancel;
      break;
    case MB_YESNOCANCEL:
      buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      break;
    case MB_YESNO:
      buttons = QMessageBox::Yes | QMessageBox::No;
      break;
    default:
      break;
  }
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (flags & 0xF0) {
    case MB_ICONERROR:
      icon = QMessageBox::Critical;
      break;
    case MB_ICONQUESTION:
      icon = QMessageBox::Question;
      break;
    case MB_ICONWARNING:
      icon = QMessageBox::Warning;
      break;
    case MB_ICONINFORMATION:
      icon = QMessageBox::Information;
      break;
    default:
      break;
  }
  const int shown = show({icon, buttons, title, message, owner});
  return shown < 0 ? IDCANCEL : shown;
}
