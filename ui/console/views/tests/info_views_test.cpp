// The virus views, the add-filter dialog and the property view, offscreen, over a published
// virus list and a private user hive.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/poll_until.h"
#include "outside/uikit/item_tree.h"
#include "outside/uikit/user_int.h"
#include "platform/win/named_object.h"
#include "platform/win/registry.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/console/server/console_task.h"
#include "ui/console/tests/console_ui_env.h"
#include "ui/console/ui_messages.h"
#include "ui/console/views/special_views.h"
#include "ui/console/views/tests/virus_list_fixture.h"
#include "ui/console/views/view_prop.h"
#include "ui/console/views/virus_views.h"

namespace {

using namespace qn::console;
using qn::test::ConsoleUiEnv;

auto* const kEnv =
    static_cast<ConsoleUiEnv*>(::testing::AddGlobalTestEnvironment(new ConsoleUiEnv));

std::vector<std::string> gBoxes;
int recordBox(const qn::shared::MessageRequest& r) {
  gBoxes.push_back(r.text);
  return r.question ? 6 : 1;
}

class TestUI : public CUserInt {
 public:
  TestUI() : CUserInt("_Enhanced30") {}
  std::vector<std::string> notices;

 protected:
  int ShowBox(u32, const std::string& title, const std::string& text) override {
    notices.push_back(title + "|" + text);
    return 6;
  }
};

using Rec = qn::test::VirusRec;

// Runs action while a timer plays the steps, one per tick, on each add-filter dialog shown.
void withDialog(const std::function<void()>& action,
                std::vector<std::function<void(CAddFilterDlg&)>> steps) {
  size_t next = 0;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dlg = dynamic_cast<CAddFilterDlg*>(QApplication::activeModalWidget());
    if (dlg && next < steps.size()) steps[next++](*dlg);
  });
  timer.start();
  action();
  EXPECT_EQ(next, steps.size());
}

void fill(CAddFilterDlg& dlg, const std::string& name, const std::string& mask,
          Qt::CheckState file = Qt::PartiallyChecked) {
  dlg.setText(1365, name);
  dlg.setText(1368, mask);
  dlg.control<QCheckBox>(1359)->setCheckState(file);
}
void ok(CAddFilterDlg& dlg) { dlg.dispatchCommand(1); }
void cancel(CAddFilterDlg& dlg) { dlg.reject(); }

class InfoViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(kEnv->root() / "user.reg");
    std::filesystem::create_directories(kEnv->root() / "run");
    ::setenv("QUARN32_RUNTIME_DIR", (kEnv->root() / "run").c_str(), 1);
    scope_ = std::make_unique<plat::ui::ChainScope>(ConsoleUiEnv::chain());
    qn::shared::setMessagePresenter(&recordBox);
    gBoxes.clear();
    ui_ = std::make_unique<TestUI>();
  }
  void TearDown() override {
    ui_.reset();
    qn::shared::setMessagePresenter(nullptr);
    scope_.reset();
    published_.reset();
  }
  void publish(const std::vector<Rec>& recs) {
    published_ = qn::test::publishViruses(recs);
    ASSERT_NE(published_, nullptr);
  }
  static std::vector<std::string> listNames(const CViewVirusesList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
      out.push_back(list.topLevelItem(i)->text(0).toStdString());
    return out;
  }
  static std::vector<std::string> roots(const CViewVirusesTree& tree) {
    std::vector<std::string> out;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
      out.push_back(tree.topLevelItem(i)->text(0).toStdString());
    return out;
  }
  static bool hasValue(const char* name) {
    u32 type = 0, size = 0;
    plat::HKEY key = 0;
    if (plat::regOpenKey(plat::kHKeyCurrentUser, VirusFilterStore::kKeyPath, &key) != 0)
      return false;
    const bool found = plat::regQueryValue(key, name, &type, nullptr, &size) == 0;
    plat::regCloseKey(key);
    return found;
  }

  std::unique_ptr<plat::ui::ChainScope> scope_;
  std::unique_ptr<TestUI> ui_;
  std::unique_ptr<plat::SharedMapping> published_;
};

}  // namespace

TEST_F(InfoViewsTest, TreeFiltersTheListAndFindsAVirus) {
  ASSERT_NO_FATAL_FAILURE(publish({{"Alpha", 0x01},
                                   {"alpha2", 0x20},
                                   {"7even", 0x04, 0x08},
                                   {"Boot.A", 0x18, 0x02},
                                   {"Alpha", 0x01},
                                   {"_under", 0x01}}));
  QWidget host;
  auto* tree = new CViewVirusesTree(&host);
  auto* list = new CViewVirusesList(&host);
  // The list starts with the letter A once its posted filter arrives.
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        QCoreApplication::processEvents();
        return list->topLevelItemCount() > 0;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(listNames(*list), (std::vector<std::string>{"Alpha", "alpha2"}));
  ASSERT_EQ(roots(*tree).size(), 30u);
  EXPECT_EQ(roots(*tree)[26], "Digits");
  EXPECT_EQ(roots(*tree)[29], "Care !!");

  struct Case {
    u32 code;
    std::vector<std::string> names;
  } cases[] = {{VFC_DIGIT, {"7even"}},
               {VFC_OTHER, {"_under", "alpha2"}},  // small initials are no capitals
               {VFC_IN_THE_WILD, {"Boot.A"}},
               {VFC_CARE, {"alpha2"}},
               {letterFilter('B'), {"Boot.A"}},
               {letterFilter('Q'), {}}};
  for (const Case& c : cases) {
    tree->setCurrentItem(tree->FixedItem(c.code));
    EXPECT_EQ(list->Filter(), c.code);
    EXPECT_EQ(listNames(*list), c.names) << c.code;
  }
  EXPECT_EQ(list->topLevelItem(0), nullptr);

  // A virus named by a result list: the tree moves to its filter and the list selects it.
  const char name[48] = "7EVEN";
  ui_->MySendMessage(2, WM_SHOW_VIRUS, 0, reinterpret_cast<plat::ui::LPARAM>(name));
  EXPECT_EQ(tree->currentItem(), tree->FixedItem(VFC_DIGIT));
  ASSERT_EQ(list->GetSelectedItem(), 0);
  // Its name becomes LastVirus when the views store their state, and is found again from there.
  ui_->SendGlobalViewBroadcast(kBroadcastSave, 0);
  tree->setCurrentItem(tree->FixedItem(kFilterLetterA));
  ui_->MySendMessage(2, WM_SHOW_VIRUS, 1, 0);
  EXPECT_EQ(tree->currentItem(), tree->FixedItem(VFC_DIGIT));
  EXPECT_EQ(listNames(*list), (std::vector<std::string>{"7even"}));
  // A name without its zero within 48 bytes is read no further.
  char unended[64];
  std::memset(unended, 'B', sizeof unended);
  ui_->MySendMessage(2, WM_SHOW_VIRUS, 0, reinterpret_cast<plat::ui::LPARAM>(unended));
  EXPECT_EQ(tree->currentItem(), tree->FixedItem(letterFilter('B')));
}

TEST_F(InfoViewsTest, UserFiltersAreAddedEditedAndRemoved) {
  ASSERT_NO_FATAL_FAILURE(publish({{"EICAR-Test-File", 0x01}, {"Other", 0x20}}));
  QWidget host;
  auto* tree = new CViewVirusesTree(&host);
  auto* list = new CViewVirusesList(&host);
  QCoreApplication::processEvents();

  // Refused names keep the dialog open; the third try is taken.
  withDialog([&] { tree->OnCommand(kCmdFilterAdd); },
             {[](CAddFilterDlg& d) { fill(d, "", "E*"); ok(d); },
              [](CAddFilterDlg& d) { fill(d, "X_mask", "E*"); ok(d); },
              [](CAddFilterDlg& d) { fill(d, "My \"EICAR\" [\\]", "EICAR*", Qt::Checked); ok(d); }});
  EXPECT_EQ(gBoxes.size(), 2u);
  const std::string name = "My \"EICAR\" [\\]";
  QTreeWidgetItem* item = tree->FilterItem(name);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(tree->indexOfTopLevelItem(item), 30);  // after every fixed item
  EXPECT_TRUE(hasValue(name.c_str()));
  EXPECT_TRUE(hasValue((name + "_settings").c_str()));

  tree->setCurrentItem(item);
  EXPECT_EQ(listNames(*list), (std::vector<std::string>{"EICAR-Test-File"}));

  // A second filter may not take the first one's name in another case.
  withDialog([&] { tree->OnCommand(kCmdFilterAdd); },
             {[&](CAddFilterDlg& d) { fill(d, "my \"eicar\" [\\]", "*"); ok(d); },
              [](CAddFilterDlg& d) { cancel(d); }});
  EXPECT_EQ(gBoxes.size(), 3u);
  EXPECT_EQ(roots(*tree).size(), 31u);

  // A rename: the old values go, the new ones come; the list follows the edited filter.
  tree->setCurrentItem(item);
  withDialog([&] { tree->OnCommand(kCmdFilterEdit); },
             {[](CAddFilterDlg& d) { fill(d, "Care", "*", Qt::PartiallyChecked);
                                     d.control<QCheckBox>(1364)->setCheckState(Qt::Checked);
                                     ok(d); }});
  EXPECT_FALSE(hasValue(name.c_str()));
  EXPECT_FALSE(hasValue((name + "_mask").c_str()));
  EXPECT_TRUE(hasValue("Care_mask"));
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        QCoreApplication::processEvents();
        return listNames(*list) == std::vector<std::string>{"Other"};
      },
      std::chrono::seconds(10)));

  // Loaded again by a new tree, the filter is there with its settings.
  {
    CViewVirusesTree again;
    QTreeWidgetItem* loaded = again.FilterItem("Care");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(CViewVirusesTree::RecordOf(loaded)->mask, VF_CARE);
  }

  // Removing the shown filter moves the list to A first.
  tree->setCurrentItem(tree->FilterItem("Care"));
  tree->OnCommand(kCmdFilterRemove);
  EXPECT_EQ(tree->FilterItem("Care"), nullptr);
  EXPECT_EQ(tree->currentItem(), tree->FixedItem(kFilterLetterA));
  EXPECT_EQ(list->Filter(), kFilterLetterA);
  EXPECT_FALSE(hasValue("Care_settings"));
}

TEST_F(InfoViewsTest, PropertyViewOutlivesTheTreeItemAndItsTask) {
  _STask record;
  record.name = "Scan";
  CConsoleTask task;
  task.SetRecord(&record);
  QWidget host;
  auto* view = new CViewProp(&host);
  EXPECT_EQ(view->topLevelItemCount(), 0);
  {
    auto item = std::make_unique<TaskTreeItem>();
    item->kind = TI_TASK;
    item->object = static_cast<CTask*>(&task);
    view->OnMessage(WM_CURRENT_ITEM, 0, reinterpret_cast<plat::ui::LPARAM>(item.get()));
  }  // the tree frees its record
  EXPECT_EQ(record.refs, 1);
  const int rows = view->topLevelItemCount();
  EXPECT_TRUE(rows == 14 || rows == 11);
  plat::ui::postWindowMessage(view, WM_TASK_STATS, 0xFFFFFFFFu, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->topLevelItem(view->RowOf(8))->text(1).toStdString(), "0");
  // A null item is told: the rows go and the reference with them.
  view->OnMessage(WM_CURRENT_ITEM, 0, 0);
  EXPECT_EQ(view->topLevelItemCount(), 0);
  EXPECT_EQ(record.refs, 0);
  // The size request answers both columns.
  u32 size[2] = {};
  view->OnMessage(qn::uikit::WM_VIEW_BROADCAST, kBroadcastPreferredSize, reinterpret_cast<plat::ui::LPARAM>(size));
  EXPECT_EQ(size[0], 5u);
  delete view;
  task.SetRecord(nullptr);
}

namespace {

class FrameStub : public QWidget {
 public:
  int nextPane = 0;
  bool event(QEvent* e) override {
    if (auto* m = plat::ui::asWindowMessage(e)) {
      nextPane += m->message == WM_NEXT_PANE;
      return true;
    }
    return QWidget::event(e);
  }
};

}  // namespace

TEST_F(InfoViewsTest, FilterBarSearchesAndDescribes) {
  ASSERT_NO_FATAL_FAILURE(publish({{"EICAR-Test-File", 0x01}, {"Weicar", 0x21, 0x02}, {"Zed", 0x04}}));
  FrameStub frame;
  QWidget splitter(&frame);
  auto* bar = new CSpecialViewFilter(&splitter);
  auto* tree = new CViewVirusesTree(&splitter);
  auto* list = new CViewVirusesList(&splitter);
  auto* about = new CSpecialViewViruses(&splitter);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->text(1368), "A*");
  EXPECT_FALSE(bar->Advanced());

  // The tree's fixed filters show as records.
  tree->setCurrentItem(tree->FixedItem(VFC_IN_THE_WILD));
  EXPECT_EQ(bar->text(1368), "*");
  EXPECT_EQ(bar->control<QCheckBox>(1363)->checkState(), Qt::Checked);
  EXPECT_EQ(bar->control<QCheckBox>(1359)->checkState(), Qt::PartiallyChecked);

  // A simple search looks for the text anywhere in the name; the bar shows what it sent.
  bar->setText(1368, "eicar");
  bar->dispatchCommand(1369);
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        QCoreApplication::processEvents();
        return list->topLevelItemCount() == 2;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(bar->text(1368), "*eicar*");
  EXPECT_EQ(tree->currentItem(), nullptr);  // no tree item stands for the search

  // Advanced: the boxes count; the description follows the selected virus.
  bar->dispatchCommand(1372);
  EXPECT_TRUE(bar->Advanced());
  bar->control<QCheckBox>(1364)->setCheckState(Qt::Checked);
  bar->dispatchCommand(1369);
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        QCoreApplication::processEvents();
        return list->topLevelItemCount() == 1;
      },
      std::chrono::seconds(10)));
  list->setCurrentItem(list->topLevelItem(0));
  QCoreApplication::processEvents();
  EXPECT_FALSE(about->Text().isEmpty());
  ui_->MySendMessage(3, WM_VIRUS_SELECTED, 0, 0);
  EXPECT_TRUE(about->Text().isEmpty());

  // Tab skips the hidden controls and, after the last one, moves to the next pane.
  bar->dispatchCommand(1001);
  frame.show();
  QApplication::setActiveWindow(&frame);
  bar->control(1368)->setFocus();
  QTest::keyClick(bar->control(1368), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), bar->control(1372));
  QTest::keyClick(bar->control(1372), Qt::Key_Tab);
  EXPECT_EQ(frame.nextPane, 1);
}

namespace {

TEST_F(InfoViewsTest, ListDefaultWidthsWaitForTheLaidOutList) {
  // The Viruses tab's list gets the restore broadcast while its tab is not shown.
  ASSERT_NO_FATAL_FAILURE(publish({{"EICAR-Test-File", 0x01}}));
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* list = new CViewVirusesList(&page);
  layout->addWidget(list);
  page.resize(900, 400);
  list->OnMessage(qn::uikit::WM_VIEW_BROADCAST, kBroadcastRestore, 0);
  page.show();
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        QCoreApplication::processEvents();
        return list->columnWidth(0) > list->MinColumnWidth();
      },
      std::chrono::seconds(30)));
  const int w = list->viewport()->width();
  ASSERT_GT(w, 600);
  const int c = list->MinColumnWidth();
  for (int i = 1; i < 7; ++i) EXPECT_EQ(list->columnWidth(i), c) << i;
  EXPECT_EQ(list->columnWidth(0), w - 6 * c);
}

}  // namespace
