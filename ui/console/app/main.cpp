// QnConsole, the enhanced console: its whole life is one modal main window.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "ui/console/app/console_app.h"

namespace {

// The idle hook: a tick each second; any input or window message opens a new idle period.
class IdleDriver : public QObject {
 public:
  explicit IdleDriver(CConsoleApp& app) : app_(app) {
    qApp->installEventFilter(this);
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      if (active_) count_ = 0;
      active_ = false;
      app_.OnIdle(count_++);
    });
    timer_.start();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::Wheel:
        active_ = true;
        break;
      default:
        if (event->type() >= QEvent::User) active_ = true;
    }
    return false;
  }

 private:
  CConsoleApp& app_;
  QTimer timer_;
  bool active_ = true;
  long count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  ConsoleAppHost host;
  CConsoleApp app(host);
  IdleDriver idle(app);
  const u32 code = app.InitInstance(args);
  return code == 0 ? 0 : 1;
}
