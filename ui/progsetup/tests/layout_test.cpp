// Every settings page shown in the settings dialog in both looks, as a user meets it: nothing
// outside the dialog, no list too low, no caption cut, no empty band at the page's top.
#include <gtest/gtest.h>

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <climits>

#include "outside/shared/config_info.h"
#include "platform/ui/tests/layout_check.h"
#include "ui/progsetup/config_dlg.h"
#include "ui/progsetup/config_page.h"
#include "ui/progsetup/tests/settings_texts_fixture.h"

namespace progsetup {
namespace {

using SettingsLayoutTest = SettingsTextsTest;

TEST_F(SettingsLayoutTest, EveryPageInBothLooksFitsTheDialog) {
  struct Look {
    const char* name;
    u32 appearance;
  } looks[] = {{"no graphics", 0}, {"color gradients", kShowCaption}};
  for (const Look& look : looks)
    for (u32 rights : {kDlgRightsGiven | kDlgAdministrator, kDlgRightsGiven}) {
      g_pConfigData->SetDWord(kAppearanceWord, look.appearance);
      ConfigDlg d(nullptr, 0, nullptr, nullptr, rights);
      ASSERT_EQ(d.setUp(ConnectionView{}, true), 0u);
      d.show();
      int pages = 0;
      for (QTreeWidgetItemIterator it(d.tree()); *it; ++it) {
        d.tree()->setCurrentItem(*it);
        SCOPED_TRACE(std::string(look.name) + ", " +
                     (rights & kDlgAdministrator ? "administrator" : "user") + ", page \"" +
                     (*it)->text(0).toStdString() + "\"");
        if (ConfigPage* page = d.currentPage()) {
          ++pages;
          // No empty band at the page's top: its first shown control stands where the
          // template's first control does (controls hidden here close their band).
          int first = INT_MAX, shown = INT_MAX;
          for (const auto& c : page->controls()) {
            first = std::min(first, c.widget->y());
            if (c.widget->isVisibleTo(page)) shown = std::min(shown, c.widget->y());
          }
          if (shown != INT_MAX) EXPECT_LE(shown - first, 2) << "an empty band above the page";
        }
        for (const std::string& fault : uitest::layoutFaults(&d)) ADD_FAILURE() << fault;
      }
      EXPECT_GT(pages, 10);
    }
}

}  // namespace
}  // namespace progsetup
