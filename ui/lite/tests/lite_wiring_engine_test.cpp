// QnLite as the program runs it (its start-up, its main dialog with the real hosts of the window,
// the results list and the task control) against a private QnEngine, scanning a folder named on
// its command line: "Summary..." shows the scan's statistics, the Move and Delete dialogs stand
// centred over the window, and the all-handled notice comes once, after the last finding was
// handled. The test acts from a timer, so that it also acts inside the loops of the program's
// modal windows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "client/sync/qnsynclink.h"
#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "ui/lite/simple_app.h"
#include "ui/lite/simple_main.h"
#include "ui/lite/tests/lite_engine_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// QnForms' file action dialogs.
constexpr u32 kDeleteTemplate = 157, kMoveTemplate = 158;

// Steps taken inside the program's event loops: a timer checks the current step's condition
// every few milliseconds in whatever loop runs (a modal window's as well) and then takes its
// action, which must not itself wait for a window. A step that is not ready within the deadline
// fails the test, and every window of the program is then closed.
class Script : public QObject {
 public:
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  // Runs before each check of a step: answers what may come up at any time.
  std::function<void()> always;

  void add(std::string what, std::function<bool()> ready, std::function<void()> act = {}) {
    steps_.push_back({std::move(what), std::move(ready), std::move(act)});
  }
  void start() {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
    stepStarted_ = std::chrono::steady_clock::now();
  }
  bool finished() const { return next_ == steps_.size(); }

 private:
  void tick() {
    if (busy_) return;
    busy_ = true;
    if (failed_) {
      closeEverything();
    } else if (!finished()) {
      if (always) always();
      Step& step = steps_[next_];
      if (step.ready()) {
        ++next_;
        stepStarted_ = std::chrono::steady_clock::now();
        if (step.act) step.act();
      } else if (std::chrono::steady_clock::now() - stepStarted_ > qn::test::kWaitDeadline) {
        ADD_FAILURE() << "waited in vain for: " << step.what;
        failed_ = true;
      }
    }
    busy_ = false;
  }
  // The program's windows go, the innermost first: its own end follows the main dialog's.
  static void closeEverything() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* main = qobject_cast<CSimpleMainDlg*>(modal)) {
      static_cast<QDialog*>(main)->done(0);
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    }
  }

  QTimer timer_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool busy_ = false, failed_ = false;
  std::chrono::steady_clock::time_point stepStarted_;
};

class LiteWiringEngine : public litetest::LiteEngineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startEngine("qnlitewire"));
    data_ = root_ / "found";
    fs::create_directories(data_);
    for (const char* name : {"one.com", "two.com"})
      qntest::writeFile((data_ / name).string(), litetest::eicar());
  }

  static CSimpleMainDlg* mainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* main = qobject_cast<CSimpleMainDlg*>(w)) return main;
    return nullptr;
  }
  // The modal window that is up over the main window; null when none is.
  static QWidget* modalOver(const CSimpleMainDlg* main) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal != main ? modal : nullptr;
  }
  // The file action dialog of this template that is up, not yet answered; null when none is.
  static CQuarnDlg* actionDialog(const CSimpleMainDlg* main, u32 templateId) {
    auto* dialog = dynamic_cast<CQuarnDlg*>(modalOver(main));
    return dialog && dialog->isVisible() && dialog->templateId() == templateId &&
                   dialog->property("qnAnswered").isNull()
               ? dialog
               : nullptr;
  }
  // A dialog stands centred over the main window (a few pixels for rounding).
  static void expectCentredOver(const QWidget* dialog, const QWidget* main, const char* what) {
    const QPoint off = dialog->frameGeometry().center() - main->frameGeometry().center();
    EXPECT_LE(off.manhattanLength(), 4)
        << what << " at " << dialog->x() << "," << dialog->y() << " (" << dialog->width() << "x"
        << dialog->height() << "), the window at " << main->x() << "," << main->y() << " ("
        << main->width() << "x" << main->height() << ")";
  }

  fs::path data_;
};

TEST_F(LiteWiringEngine, SummaryDialogsAndTheAllHandledNotice) {
  LiteAppHost host;
  CSimpleApp app(host);
  app.SetMainDialog(RunProgramMainWindow);
  CSimpleMainDlg* main = nullptr;
  CSimplePanel* panel = nullptr;
  CSimpleResultList* results = nullptr;
  const QString allHandled = "All infected files have been dealt with.";
  int notices = 0, warnings = 0, moveDialogs = 0, deleteDialogs = 0;
  bool deleting = false;
  const auto findingsLeft = [&] { return app.Store() ? app.Store()->UnhandledCount() : 0u; };
  const auto click = [&](QWidget* dialog, u32 id) {
    auto* button = static_cast<CQuarnDlg*>(dialog)->control<QAbstractButton>(id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
  };

  Script script;
  // The warning of each finding: go on with the scan, the finding stays to be handled. Boxes
  // while deleting: the results' notice, and the all-handled notice, which must come after the
  // last finding was handled.
  script.always = [&] {
    QWidget* modal = main ? modalOver(main) : nullptr;
    if (!modal) return;
    if (modal->windowTitle().startsWith("Virus Found")) {
      ++warnings;
      expectCentredOver(modal, main, "the virus warning");
      static_cast<CQuarnDlg*>(modal)->dispatchCommand(1);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      if (box->text() == allHandled) {
        ++notices;
        EXPECT_EQ(findingsLeft(), 0u) << "the all-handled notice came with findings left";
      }
      EXPECT_TRUE(deleting) << box->text().toStdString();
      box->done(QMessageBox::Ok);
    }
  };
  script.add("the main window", [&] { return (main = mainWindow()) != nullptr; });
  script.add("the scan of the folder on the command line to end with the results shown", [&] {
    panel = main->Panel();
    return panel && panel->isVisible() && panel->Current() == kPanelResults &&
           app.Store()->Size() == 2 && !(app.TaskControl()->State() & kSimpleRunning);
  });
  script.add(
      "the results list", [&] { return (results = panel->Results()) != nullptr; },
      [&] {
        EXPECT_EQ(warnings, 2);
        // The widths of a first start at the normal width, whole.
        for (int c = 0; c < 3; ++c)
          EXPECT_EQ(results->List()->columnWidth(c), kDefaultColumnWidth) << c;
        click(results, kResultSummary);
      });
  script.add("the statistics after Summary...", [&] {
    if (panel->Current() != kPanelStatistics || !panel->Statistics()->isVisible()) return false;
    QTreeWidget* rows = panel->Statistics()->List();
    // Scanned files, folders and infected files as the server counted them.
    EXPECT_EQ(rows->topLevelItem(1)->text(1), "2");
    EXPECT_EQ(rows->topLevelItem(2)->text(1), "1");
    EXPECT_EQ(rows->topLevelItem(3)->text(1), "2");
    EXPECT_EQ(rows->topLevelItem(5)->text(1), "0");  // deleted
    return true;
  });
  script.add(
      "the results list again", [&] { return true; },
      [&] { click(panel->Statistics(), kStatsResults); });
  script.add(
      "the results list shown", [&] { return panel->Current() == kPanelResults; },
      [&] {
        results->List()->topLevelItem(0)->setSelected(true);
        // The dialog runs its own loop: the click comes from the main window's.
        QTimer::singleShot(0, results, [&] { click(results, kResultMove); });
      });
  script.add(
      "the Move dialog", [&] { return actionDialog(main, kMoveTemplate) != nullptr; },
      [&] {
        ++moveDialogs;
        CQuarnDlg* dialog = actionDialog(main, kMoveTemplate);
        expectCentredOver(dialog, main, "the Move dialog");
        dialog->setProperty("qnAnswered", true);
        dialog->reject();
      });
  script.add(
      "the move's end, both findings left",
      // The list is disabled while QnForms' job runs.
      [&] { return !modalOver(main) && results->isEnabled() && findingsLeft() == 2; },
      [&] {
        EXPECT_EQ(notices, 0);
        deleting = true;
        results->List()->selectAll();
        QTimer::singleShot(0, results, [&] { click(results, kResultDelete); });
      });
  // Each Delete question is answered for its file; the files go.
  script.add("both files deleted and the notice shown", [&] {
    if (CQuarnDlg* dialog = actionDialog(main, kDeleteTemplate)) {
      ++deleteDialogs;
      expectCentredOver(dialog, main, "the Delete dialog");
      dialog->setProperty("qnAnswered", true);
      dialog->dispatchCommand(1);
    }
    return notices == 1 && !fs::exists(data_ / "one.com") && !fs::exists(data_ / "two.com");
  });
  script.add(
      "the window to take the close", [&] { return !modalOver(main) && results->isEnabled(); },
      [&] {
        // Everything handled: it closes without a question.
        EXPECT_EQ(findingsLeft(), 0u);
        EXPECT_EQ(panel->Statistics()->Values()[5], 2u) << "deleted files counted";
        QTimer::singleShot(0, main, [&] { main->RequestClose(); });
      });
  script.start();

  EXPECT_EQ(app.Run({data_.string()}), 0u);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(moveDialogs, 1);
  EXPECT_GE(deleteDialogs, 1);
}

// Stop in the first warning ends the scan as stopped; the folder of the command line stays the
// area: Details and then Start scan it again (not the local drives), and the scan runs.
TEST_F(LiteWiringEngine, StopThenStartScansTheShownFolderAgain) {
  LiteAppHost host;
  CSimpleApp app(host);
  app.SetMainDialog(RunProgramMainWindow);
  CSimpleMainDlg* main = nullptr;
  int warnings = 0;
  std::vector<std::string> boxes;
  const auto status = [](u32 id) { return " " + ResultTextSource().String(id); };
  const auto ended = [&](size_t findings) {
    return app.Store()->Size() == findings && !(app.TaskControl()->State() & kSimpleRunning) &&
           main->Skin(kMainStart).Button() && !main->Skin(kMainStart).On();
  };
  const auto property = [&](const char* name) {
    char value[400] = {};
    u32 size = sizeof value;
    sclGetProperty(app.TaskControl()->Session(), app.TaskControl()->CurrentTask(), name, value,
                   &size);
    return std::string(value);
  };

  Script script;
  script.always = [&] {
    QWidget* modal = main ? modalOver(main) : nullptr;
    if (!modal) return;
    if (modal->windowTitle().startsWith("Virus Found")) {
      // The first warning stops the scan; later ones go on.
      static_cast<CQuarnDlg*>(modal)->dispatchCommand(++warnings == 1 ? 1019 : 1);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      // The question about unhandled findings before a new scan: yes. Any other box is a fault.
      boxes.push_back(box->text().toStdString());
      box->done(QMessageBox::Yes);
    }
  };
  script.add("the main window", [&] { return (main = mainWindow()) != nullptr; });
  script.add(
      "the stopped scan's end", [&] { return warnings >= 1 && ended(app.Store()->Size()); },
      [&] {
        EXPECT_EQ(main->StatusText(), status(1547));
        // The folder is the custom area, shown as such before the next Start.
        EXPECT_TRUE(main->Skin(kMainCustom).On());
        EXPECT_FALSE(main->Skin(kMainLocal).On());
        EXPECT_EQ(main->CustomArea(), std::vector<std::string>{data_.string()});
        main->dispatchCommand(kMainDetails);
        QTimer::singleShot(0, main, [main] { main->dispatchCommand(kMainStart); });
      });
  script.add(
      "the second scan, of the folder, to end with both findings",
      [&] { return warnings >= 3 && ended(2); },
      [&] {
        EXPECT_EQ(main->StatusText(), status(1545));
        EXPECT_EQ(property("InclAreas"), data_.string() + "+");
        EXPECT_EQ(property("FlagsArea"), "00000000");
        main->SetPanelOpen(false);
        QTimer::singleShot(0, main, [main] { main->RequestClose(); });
      });
  script.add("the question at the close", [&] { return boxes.size() == 2; });
  script.start();

  EXPECT_EQ(app.Run({data_.string()}), 0u);
  EXPECT_TRUE(script.finished());
  // The question before the second scan and the one at the close; no "Can't run tests".
  EXPECT_EQ(boxes.size(), 2u);
  for (const std::string& box : boxes) EXPECT_EQ(box.find("run tests"), std::string::npos) << box;
}

}  // namespace
