#include "platform/ui/display.h"

#include <QApplication>
#include <cstdlib>
#include <string>

namespace plat::ui {

bool displayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

std::unique_ptr<QApplication> applicationIfNone(const char* program) {
  if (QApplication::instance()) return nullptr;
  // QApplication keeps the references: they live as long as the process.
  static int argc = 1;
  static std::string name;
  static char* argv[2] = {};
  name = program;
  argv[0] = name.data();
  return std::make_unique<QApplication>(argc, argv);
}

}  // namespace plat::ui
