// The About box: its tree from what it gathers, and the box on the English template offscreen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "protocol/result_codes.h"
#include "ui/forms/about_box.h"
#include "ui/forms/qnforms.h"
#include "ui/forms/tests/forms_gui_fixture.h"

using forms::AboutFacts;
using forms::AboutItem;

namespace {

// Checks the About box at two levels. The first test feeds aboutItems with made-up AboutFacts and
// compares the resulting tree of texts and bold marks, with no window involved. The facts come
// from this helper: an ini map stands in for the settings, an absent key reads as empty, and a
// text id without an entry becomes its own decimal number, so a line's source shows in the result.
// The fixture tests then build the real dialog from gathered facts, check its resizing, and drive
// the modal call from a queued timer.
AboutFacts facts(std::map<std::string, std::string> ini) {
  AboutFacts f;
  f.string = [](u32 id) {
    static const std::map<u32, std::string> texts = {
        {8335, "V %s %s"},         {8351, "EE %s %s"}, {8352, "Dom %s %s"}, {8354, " (DIFF)"},
        {8384, "DB %u.%02x-%02x"}, {8385, "On %s"},    {8386, "N %u"},      {8324, "missing"}};
    auto it = texts.find(id);
    return it == texts.end() ? std::to_string(id) : it->second;
  };
  f.iniCommon = [ini](const std::string& key) {
    auto it = ini.find(key);
    return it == ini.end() ? std::string() : it->second;
  };
  f.buildLabel = "b7";
  return f;
}

std::vector<std::string> texts(const AboutItem& item) {
  std::vector<std::string> out;
  for (const auto& c : item.children) out.push_back(c.text);
  return out;
}

}  // namespace

TEST(AboutItems, EditionsOemAndVirusList) {
  AboutFacts f = facts({{"Version", "3.0"},
                        {"VersionEE", "3.0"},
                        {"LabelEE", "x"},
                        {"VersionDom", "2.9"},
                        {"OEMAddress0409", "Shop|Street|"}});
  // The language picks the OEM key by its four hex digits: 0x409 reads "OEMAddress0409".
  f.language = 0x409;
  // The version words print byte by byte: 0x0102 and 0x0003 give "1.02-03". The date is
  // day.month.year and reaches shortDate as 14, 12, 2026.
  f.viruses = AboutFacts::VirusList{0x0102, 0x0003, "14.12.2026", 7};
  f.shortDate = [](int d, int m, int y) {
    return std::to_string(m) + "/" + std::to_string(d) + "/" + std::to_string(y);
  };
  auto items = forms::aboutItems(f);
  ASSERT_EQ(items.size(), 5u);
  // An OEM text ending with the separator gives an empty last child.
  EXPECT_EQ(texts(items[1]), (std::vector<std::string>{"Shop", "Street", ""}));
  const auto& version = items[2].children;
  EXPECT_EQ(version[0].text, "V 3.0 b7");
  EXPECT_EQ(version[1].text, "EE 3.0 x");
  EXPECT_FALSE(version[1].bold);
  // 2.9 differs from the main version 3.0, so the line gets the difference mark and turns bold.
  // The two spaces are the format's own, left before an empty label, and the one that starts the
  // mark.
  EXPECT_EQ(version[2].text, "Dom 2.9  (DIFF)");
  EXPECT_TRUE(version[2].bold);
  EXPECT_EQ(version[3].text, "8391");  // no edition "CVP": its line is left out
  EXPECT_EQ(texts(items[4]), (std::vector<std::string>{"DB 1.02-03", "On 12/14/2026", "N 7"}));

  AboutFacts bare = facts({});
  bare.buildLabel = "3.0.225";
  auto none = forms::aboutItems(bare);
  EXPECT_EQ(none[2].children[0].text, "V 3.0 3.0.225");  // no edition written: the build's own
  // Without an OEM address the item still has one child, an empty one.
  EXPECT_EQ(texts(none[1]), std::vector<std::string>{""});
  // With no virus list the last item is a bold leaf instead of a parent with three lines.
  EXPECT_EQ(none.back().text, "missing");
  EXPECT_TRUE(none.back().bold);
  EXPECT_TRUE(none.back().children.empty());
}

using AboutBoxTest = FormsGuiTest;

TEST_F(AboutBoxTest, GrowsInHeightOnly) {
  forms::AboutDlg dlg;
  AboutFacts f = forms::gatherAboutFacts();
  ASSERT_EQ(dlg.build(f), 0u);
  dlg.show();
  auto* tree = dlg.control<QTreeWidget>(1000);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->topLevelItemCount(), 5);
  // No server in this test's namespace publishes a list: the bold line.
  EXPECT_EQ(tree->topLevelItem(4)->text(0).toStdString(), module_->string(8324));
  EXPECT_TRUE(tree->topLevelItem(4)->font(0).bold());
  screenshot(dlg, "forms_1655");

  QWidget* ok = dlg.control(1);
  ASSERT_NE(ok, nullptr);
  // Taken before the resize, so that the checks below compare differences and don't depend on the
  // font or the template's size.
  const int okTop = ok->y(), treeHeight = tree->height(), width = dlg.width();
  dlg.resize(dlg.width() + 80, dlg.height() + 40);
  EXPECT_EQ(dlg.width(), width);
  EXPECT_EQ(ok->y(), okTop + 40);
  EXPECT_EQ(tree->height(), treeHeight + 40);

  // Enlarged: the lines and the text hide and the tree reaches line 1013.
  dlg.toggleEnlarged();
  EXPECT_FALSE(dlg.control(1158)->isVisibleTo(&dlg));
  EXPECT_EQ(tree->y() + tree->height(), dlg.control(1013)->y());
  dlg.toggleEnlarged();
  EXPECT_TRUE(dlg.control(1158)->isVisibleTo(&dlg));
  EXPECT_EQ(tree->height(), treeHeight + 40);
}

TEST_F(AboutBoxTest, ShowAboutAnswersOkAndCancel) {
  ASSERT_EQ(dlgInitLibrary(), 0u);
  dlgSetResourceHandle(module_.get());
  auto closeWith = [](bool ok) {
    // The timer is queued before dlgShowAbout is called, because that call blocks: the lambda runs
    // inside the box's own event loop, where the box is the active modal widget.
    QTimer::singleShot(0, [ok] {
      auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      if (!ok) return box->reject();
      for (auto* b : box->findChildren<QPushButton*>()) {
        if (b->isDefault()) b->click();
      }
    });
  };
  closeWith(true);
  EXPECT_EQ(dlgShowAbout(nullptr), 0u);
  closeWith(false);
  EXPECT_EQ(dlgShowAbout(nullptr), ERROR_QN_CANCELLED);
  EXPECT_EQ(dlgFreeLibrary(), 0u);
}
