// QnLite, the simple console: one window over one scan task.
#include <QApplication>
#include <string>
#include <vector>

#include "ui/lite/simple_app.h"
#include "ui/lite/simple_main.h"
#include "ui/lite/window_host.h"

namespace {

void runMainWindow(CSimpleApp& app) {
  SimpleMainHost host(app.TaskControl(), app.Store());
  host.SetHelp(&app.Help());
  ResultListHost listHost;
  ResultTextSource texts;
  CustomAreasHost areas;
  CSimpleMainDlg window(*app.Store(), app.TaskControl(), host, listHost, texts, areas,
                        app.Pictures());
  window.SetStartPaths(app.TakePaths());
  window.SetStartMinimized(app.Minimized());
  auto* windowHost = dynamic_cast<LiteWindowHost*>(&app.Host().taskHost());
  if (windowHost) windowHost->SetWindow(&window);
  app.Instance().SetHandover([&window](u32 word, const std::vector<std::string>& words) {
    CSimpleMainDlg::PostSecondStart(&window, word, words);
  });
  if (window.OnInitDialog()) window.exec();
  // No hand-over and no message reaches the window once it is gone.
  app.Instance().SetHandover(nullptr);
  if (windowHost) windowHost->SetWindow(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  LiteAppHost host;
  CSimpleApp app(host);
  app.SetMainDialog(runMainWindow);
  return app.Run(args) == 0 ? 0 : 1;
}
