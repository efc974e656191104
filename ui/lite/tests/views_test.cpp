// The skinned buttons and the panel's views offscreen: faces by the pixels of a generated strip
// and of a masked bitmap, the statistics view's rows, and the custom areas tree over a temporary
// folder with an injected clock.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "outside/shared/ui/tests/settings_test_env.h"
#include "protocol/message_ids.h"
#include "ui/lite/custom_areas.h"
#include "ui/lite/simple_panel.h"
#include "ui/lite/skin_button.h"
#include "ui/lite/stats_view.h"

namespace {

namespace fs = std::filesystem;

class LiteViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(
        qn::test::setUpSettingsEnv("/tmp/qnliteviewsXXXXXX", dir_, modules_, chain_));
  }
  static void TearDownTestSuite() { qn::test::tearDownSettingsEnv(dir_, modules_, chain_); }

  plat::ui::ChainScope scope_{chain_};
  static inline std::string dir_;
  static inline plat::ui::ResourceChain chain_;
  static inline std::vector<std::unique_ptr<plat::ResourceModule>> modules_;
};

// A strip whose four faces of row 10 (16 x 16) each have a colour of their own.
QImage faceStrip() {
  QImage strip(kPictureWidth, 64, QImage::Format_RGB32);
  strip.fill(Qt::black);
  QPainter p(&strip);
  const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  for (int i = 0; i < 4; ++i) p.fillRect(16 * i, 10, 16, 16, colours[i]);
  return strip;
}

QRgb pixelOf(QAbstractButton& button, QPoint at) {
  return button.grab().toImage().pixel(at) | 0xFF000000;
}

TEST_F(LiteViews, SkinFacesFromTheStrip) {
  plat::ui::TemplateDialog dialog;
  ASSERT_EQ(dialog.create(345), 0u);
  CSkinButton skin;
  ASSERT_TRUE(skin.Attach(dialog, 1006));
  QAbstractButton& button = *skin.Button();
  button.setFixedSize(16, 16);
  const QImage strip = faceStrip();
  skin.SetFace(&strip, 10, 16, 16, 406);
  struct Case {
    bool enabled, on;
    QRgb colour;
  };
  const Case cases[] = {{true, false, 0xFFFF0000},
                        {true, true, 0xFF00FF00},
                        {false, false, 0xFF0000FF},
                        {false, true, 0xFFFFFF00}};
  for (const Case& c : cases) {
    button.setEnabled(c.enabled);
    skin.SetOn(c.on);
    EXPECT_EQ(pixelOf(button, {8, 8}), c.colour) << c.enabled << c.on;
  }
}

TEST_F(LiteViews, SkinBitmapWithoutPictureMaskedAndShiftedWhenOn) {
  plat::ui::TemplateDialog dialog;
  ASSERT_EQ(dialog.create(345), 0u);
  CSkinButton skin;
  ASSERT_TRUE(skin.Attach(dialog, 1002));
  QAbstractButton& button = *skin.Button();
  button.setFixedSize(20, 20);
  skin.SetFace(nullptr, 508, 20, 20, 237);
  // A 4 x 4 bitmap: red, with a magenta corner that must not show.
  QImage bitmap(4, 4, QImage::Format_RGB32);
  bitmap.fill(Qt::red);
  bitmap.setPixel(3, 3, 0xFFFF00FF);
  skin.SetBitmap(bitmap);
  EXPECT_EQ(pixelOf(button, {8, 8}), 0xFFFF0000u);
  EXPECT_NE(pixelOf(button, {11, 11}), 0xFFFF00FFu);
  EXPECT_NE(pixelOf(button, {12, 12}), 0xFFFF0000u);
  skin.SetOn(true);
  EXPECT_EQ(pixelOf(button, {12, 12}), 0xFFFF0000u);
  EXPECT_NE(pixelOf(button, {8, 8}), 0xFFFF0000u);
  // Disabled: the bitmap is drawn faded, never as bright as enabled.
  button.setEnabled(false);
  EXPECT_NE(pixelOf(button, {12, 12}), 0xFFFF0000u);
}

class StatsHost : public SimpleTaskHost {
 public:
  void release(u32) override {}
};

TEST_F(LiteViews, StatisticsRowsAndNoSelection) {
  CSimpleFoundList store;
  StatsHost host;
  CSimpleTaskControl control(store, host);
  CScanStatsDlg view(&control, nullptr, nullptr);
  ASSERT_TRUE(view.OnInitDialog());
  view.resize(360, 200);
  view.show();
  QTreeWidget* list = view.List();
  ASSERT_EQ(list->topLevelItemCount(), 7);
  EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "Opened files:");
  for (int i = 0; i < 7; ++i) EXPECT_EQ(list->topLevelItem(i)->text(1), "0") << i;
  const auto [first, second] = std::make_pair(list->columnWidth(0), list->columnWidth(1));
  EXPECT_EQ(first, 4 * (list->contentsRect().width() / 5));
  EXPECT_EQ(first + second, list->contentsRect().width());

  MessageBody b = MessageBody::request(MSG_TASK_STATISTICS, 104);
  b.setU32(72, 5);   // opened
  b.setU32(84, 2);   // infected
  b.setU32(40, 99);  // a server-wide counter, not shown
  control.OnMessage(b);
  plat::ui::postWindowMessage(&view, WM_SIMPLE_STATS, 0, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(list->topLevelItem(0)->text(1), "5");
  EXPECT_EQ(list->topLevelItem(3)->text(1), "2");

  const QRect row = list->visualItemRect(list->topLevelItem(1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_TRUE(list->selectedItems().isEmpty());
}

// A computer with one fixed drive: a temporary folder, listed by the real lister.
class TempAreasHost : public CustomAreasHost {
 public:
  explicit TempAreasHost(std::string root) : root_(std::move(root)) {}
  std::string customSetting() override { return hidden; }
  std::optional<std::vector<ConnectedFolder>> connectedFolders() override {
    std::vector<ConnectedFolder> records(2);
    records[0].dwType = plat::kDriveFixed;
    records[0].cLetter = 'C';
    std::strncpy(records[0].szName, root_.c_str(), sizeof records[0].szName - 1);
    records[1].dwType = plat::kDriveRemovable;
    records[1].cLetter = 'E';
    std::strncpy(records[1].szName, (root_ + "/stick").c_str(), sizeof records[1].szName - 1);
    return records;
  }
  std::string volumeName(const std::string&) override { return "disk"; }
  u32 driveType(const std::string&) override { return plat::kDriveFixed; }
  std::chrono::steady_clock::time_point now() override { return clock; }
  SubfolderList list(const std::string& root, const std::vector<std::string>& chain) override {
    ++listings;
    return ListSubfoldersWithin(root, chain, std::chrono::seconds(30));
  }
  std::string hidden;
  std::chrono::steady_clock::time_point clock{std::chrono::seconds(1000)};
  int listings = 0;

 private:
  std::string root_;
};

QTreeWidgetItem* childNamed(QTreeWidgetItem* parent, const char* name) {
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == name) return parent->child(i);
  return nullptr;
}

TEST_F(LiteViews, CustomTreeListsOnDemand) {
  const fs::path root = fs::path(dir_) / "drive";
  fs::create_directories(root / "b" / "deep");
  fs::create_directories(root / "a");
  fs::create_directories(root / "stick");
  std::ofstream(root / "file.txt") << "x";
  fs::create_directory_symlink(root / "b", root / "link");
  TempAreasHost host(root.string());
  CCustomAreasDlg tree(host, nullptr);
  ASSERT_TRUE(tree.OnInitDialog());
  tree.Fill();
  QTreeWidget* widget = tree.Tree();
  ASSERT_EQ(widget->topLevelItemCount(), 2);
  // The single fixed drive is selected; nothing has been listed yet.
  QTreeWidgetItem* drive = widget->currentItem();
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->text(0).toStdString(), "Disk (" + root.string() + ")");
  EXPECT_EQ(host.listings, 0);

  widget->expandItem(drive);
  ASSERT_EQ(drive->childCount(), 3);  // a, b, stick: no file, no link
  EXPECT_EQ(drive->child(0)->text(0), "a");
  EXPECT_EQ(drive->child(0)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
  QTreeWidgetItem* b = childNamed(drive, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

  // Twice within five seconds lists once; F5 lists again at once; later opening lists again.
  widget->expandItem(b);
  const int afterFirst = host.listings;
  ASSERT_EQ(b->childCount(), 1);
  widget->collapseItem(b);
  host.clock += std::chrono::seconds(4);
  widget->expandItem(b);
  EXPECT_EQ(host.listings, afterFirst);
  widget->setCurrentItem(b);
  b->setSelected(true);
  QTest::keyClick(widget, Qt::Key_F5);
  EXPECT_EQ(host.listings, afterFirst + 1);
  widget->collapseItem(b);
  host.clock += std::chrono::seconds(6);
  widget->expandItem(b);
  EXPECT_EQ(host.listings, afterFirst + 2);

  EXPECT_EQ(tree.SelectedFolder(), root.string() + "/b/");
  widget->clearSelection();
  EXPECT_EQ(tree.SelectedFolder(), "");

  // An SA_Custom entry hides its root; the tree fills again after it was emptied.
  host.hidden = (root / "stick").string();
  tree.Empty();
  tree.Fill();
  EXPECT_EQ(widget->topLevelItemCount(), 1);
}

// Typed keys join by when they were pressed, not by when a busy window handled them.
TEST_F(LiteViews, CustomTreeTypeAheadJoinsKeysByTheirTime) {
  const fs::path root = fs::path(dir_) / "typed";
  for (const char* name : {"qa1", "qa2", "qb", "x"}) fs::create_directories(root / name);
  TempAreasHost host(root.string());
  CCustomAreasDlg tree(host, nullptr);
  ASSERT_TRUE(tree.OnInitDialog());
  tree.Fill();
  QTreeWidget* widget = tree.Tree();
  QTreeWidgetItem* drive = widget->currentItem();
  ASSERT_NE(drive, nullptr);
  widget->expandItem(drive);
  struct Case {
    const char* from;                        // the current item before the keys; null for the drive
    std::vector<std::pair<char, int>> keys;  // each key and its time after the case's first
    const char* picked;
  };
  const Case cases[] = {
      {nullptr, {{'q', 0}, {'a', 10}, {'2', 20}}, "qa2"},
      {nullptr, {{'q', 0}, {'x', 1000}}, "x"},  // a second apart: a new search
      {"qa1", {{'q', 0}, {'q', 10}}, "qb"},     // one key repeated steps through its matches
      {"qa1", {{'z', 0}}, "qa1"},               // no match keeps the current item
  };
  quint64 start = 100000;
  for (const Case& c : cases) {
    widget->setCurrentItem(c.from ? childNamed(drive, c.from) : drive);
    for (const auto& [ch, after] : c.keys) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(ch)));
      key.setTimestamp(start + after);
      QApplication::sendEvent(widget, &key);
    }
    start += 10000;
    EXPECT_EQ(tree.SelectedFolder(), (root / c.picked).string() + "/") << c.keys.size();
  }
}

TEST(LiteListing, PseudoFileSystemsAndLinksLeftOut) {
  const SubfolderList list = ListSubfoldersWithin("/", {}, std::chrono::seconds(30));
  ASSERT_TRUE(list.complete);
  for (const auto& [name, sub] : list.folders) {
    EXPECT_NE(name, "proc");
    EXPECT_NE(name, "sys");
  }
  EXPECT_TRUE(ListSubfolders("/", {"proc"}).folders.empty());
  EXPECT_TRUE(ListSubfolders("/nonexistent-root-xyz", {}).folders.empty());
}

TEST_F(LiteViews, PanelShowsOneViewAndRoutesMessages) {
  CSimpleFoundList store;
  ResultListHost listHost;
  ResultTextSource texts;
  TempAreasHost areas(dir_);
  QWidget owner;
  CSimplePanel panel(store, nullptr, listHost, texts, areas, nullptr, &owner);
  ASSERT_TRUE(panel.OnInitDialog());
  panel.resize(368, 260);
  owner.show();
  panel.show();
  EXPECT_EQ(panel.Current(), kPanelStatistics);
  EXPECT_TRUE(panel.Statistics()->isVisible());
  EXPECT_FALSE(panel.Results()->isVisible());
  panel.ShowChild(kPanelCustom);
  EXPECT_TRUE(panel.Custom()->Filled());
  EXPECT_FALSE(panel.Statistics()->isVisible());
  // Button 1315 of the statistics shows the results list.
  panel.ShowChild(kPanelStatistics);
  panel.Statistics()->dispatchCommand(kStatsResults);
  EXPECT_EQ(panel.Current(), kPanelResults);
  // Each view takes the frame's place: margins kept on all four sides after a resize.
  panel.resize(736, 260);
  const QRect frame = panel.Results()->geometry();
  EXPECT_EQ(frame.left(), panel.width() - frame.right() - 1);
  EXPECT_EQ(frame.width(), 736 - 2 * frame.left());
  EXPECT_EQ(panel.Statistics()->geometry(), frame);
}

}  // namespace
