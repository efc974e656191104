// QnSupport: "kill [seconds]", "killserver", "qdfinfo".
#include "core/exit_status.h"
#include "maint/support/support.h"
#include "maint/support/support_window.h"
#include "platform/ui/display.h"

int main(int argc, char** argv) {
  qn::support::SupportActions actions = qn::support::SupportDefaultActions();
  // The text always goes to stdout; with a display it is shown in the window as well.
  if (plat::ui::displayAvailable()) {
    actions.show = [print = actions.show](const std::string& text) {
      print(text);
      qn::support::SupportShowWindow(text);
    };
  }
  return qnExitStatus(qn::support::SupportMain(argc, argv, actions));
}
