// Builds each console layout in a main window on the display it is given, and a detached page,
// with the tasks page's other information view, the virus page with its advanced filter bar and
// the add-filter dialog; then opens QnConsole's main window (without a server) after the start
// and in the "_Simple20" kind, and saves a picture of each window into the folder named by its
// argument: "<name>.png". Prints "shot <name>" for each picture and "done" at the end. The
// environment names the folders.
#include <QApplication>
#include <QMainWindow>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <vector>

#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "ui/console/app/console_windows.h"
#include "ui/console/app/main_dlg.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/layout/frame.h"
#include "ui/console/layout/status_bar.h"
#include "ui/console/layout/tests/shots.h"
#include "ui/console/server/main_relay.h"
#include "ui/console/views/special_views.h"
#include "ui/console/views/virus_views.h"

namespace {

using consoletest::shoot;

// The widgets of a class under root (the views have no meta-object of their own, so
// findChildren cannot tell them apart).
template <class View>
std::vector<View*> descendants(QWidget& root) {
  std::vector<View*> out;
  for (QWidget* w : root.findChildren<QWidget*>())
    if (auto* view = dynamic_cast<View*>(w)) out.push_back(view);
  return out;
}

// Shows the other view of the tasks page's information pane.
bool switchInformationPane(QWidget& window) {
  for (auto* splitter : descendants<CPaneSplitter>(window)) {
    for (const auto& sw : splitter->switches()) {
      if (sw->name != "ProperSwitch" || sw->choices.size() < 2) continue;
      const u32 other = sw->choices[sw->selected == 0 ? 1 : 0].titleId;
      return splitter->OnCommand(other);
    }
  }
  return false;
}

class QuietHost : public MainDlgHost {
 public:
  void playSound(const char*) override {}
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  const QString folder = argv[1];
  consoletest::ShotLibraries libraries;
  if (const int rc = libraries.open(argv[2])) return rc;

  int failures = 0;
  {
    QMainWindow main;
    auto* central = new QWidget(&main);
    auto* layout = new QVBoxLayout(central);
    auto* area = new QWidget(central);
    auto* status = new CStatus(central);
    layout->addWidget(area, 1);
    layout->addWidget(status);
    main.setCentralWidget(central);
    main.setWindowTitle("Quarn32");
    main.resize(760, 520);
    main.show();
    CConsoleUI ui(&main, area);
    ui.SetStatusBar(status);
    status->SetCounters(5, 1);
    for (const char* kind : {"_Enhanced30", "_Enhanced20", "_Simple20"}) {
      g_pConfigData->SetString(ConfigText::kUiKind, kind);
      if (!ui.BuildUI()) {
        ++failures;
        continue;
      }
      main.resize(760, 520);
      if (!shoot(main, folder, kind + 1)) ++failures;
      if (std::string(kind) == "_Enhanced20") {
        const qn::console::Rect rect{40, 40, 440, 340};
        CTabItem* item = ui.tabCtrl().tabs()[2].get();
        if (!ui.DetachTab(item, &rect) || !item->pageWindow ||
            !shoot(*item->pageWindow, folder, "PageWindow"))
          ++failures;
        ui.DetachTab(item, nullptr);
        // The tasks page with the other view of its information pane.
        ui.SelectTab(0);
        if (!switchInformationPane(main) || !shoot(main, folder, "Enhanced20Switched", true)) ++failures;
      }
      if (std::string(kind) == "_Enhanced30") {
        // The virus page with the filter bar's advanced part, and the add-filter dialog.
        for (const auto& tab : ui.tabCtrl().tabs())
          if (tab->page && !descendants<qn::console::CViewVirusesTree>(*tab->page).empty())
            ui.SelectTab(tab->index);
        const auto bars = descendants<qn::console::CSpecialViewFilter>(main);
        auto* bar = bars.empty() ? nullptr : bars.front();
        if (bar) bar->ShowAdvanced(true);
        if (!bar || !shoot(main, folder, "Enhanced30Viruses", true)) ++failures;
        VirusFilterRecord record{};
        qn::console::CAddFilterDlg dialog(&record, true, {}, &main);
        if (!dialog.OnInitDialog()) {
          ++failures;
        } else {
          dialog.show();
          if (!shoot(dialog, folder, "AddFilter420", true)) ++failures;
          dialog.hide();
        }
        ui.SelectTab(0);
      }
      ui.DestroyUI(false);
    }
  }
  {
    g_pConfigData->SetString(ConfigText::kUiKind, "_Enhanced30");
    CConsoleUI ui(nullptr, nullptr);
    CConsoleToolTip tip;
    g_pToolTip = &tip;
    MainWindowRelay relay;
    QuietHost host;
    CQnConsole dlg(&relay, &host);
    if (!dlg.OnInitDialog()) return 5;
    dlg.show();
    dlg.resize(760, 520);
    if (!shoot(dlg, folder, "ConsoleEnhanced30", true)) ++failures;
    dlg.SetUIKind("_Simple20");
    if (ui.uiKind() != "_Simple20" || !shoot(dlg, folder, "ConsoleSimple20", true)) ++failures;
    dlg.OnCancel();
    g_pToolTip = nullptr;
  }
  std::printf("done %d\n", failures);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
