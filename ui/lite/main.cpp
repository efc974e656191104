// QnLite, the simple console: one window over one scan task.
#include <QApplication>
#include <string>
#include <vector>

#include "ui/lite/simple_app.h"
#include "ui/lite/simple_main.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  LiteAppHost host;
  CSimpleApp app(host);
  app.SetMainDialog(RunProgramMainWindow);
  return app.Run(args) == 0 ? 0 : 1;
}
