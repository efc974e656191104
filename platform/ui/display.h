// Whether a program may open windows, and the application object a windowed part needs.
#pragma once
#include <memory>

class QApplication;

namespace plat::ui {

// True when DISPLAY or WAYLAND_DISPLAY is set and not empty. Programs that can also work on a
// terminal choose between their window and their text with it; an offscreen platform alone is no
// display (nobody could close the window).
bool displayAvailable();

// A QApplication named `program` when the process has none yet (the caller keeps it for as long
// as its windows live); null when one exists.
std::unique_ptr<QApplication> applicationIfNone(const char* program);

}  // namespace plat::ui
