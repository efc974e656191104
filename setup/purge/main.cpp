// QnPurge [--files] [--registry] [--yes]: the dialog when a display exists and nothing is named
// on the command line, else the terminal run.
#include "platform/ui/display.h"
#include "setup/purge/purge.h"
#include "setup/purge/purge_dialog.h"

int main(int argc, char** argv) {
  if (argc == 1 && plat::ui::displayAvailable()) return qn::purge::PurgeGuiMain();
  return qn::purge::PurgeMain(argc, argv, stdin, stdout);
}
