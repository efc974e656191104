/*
 * Exercises the list of visited help pages and the set of navigation commands worked out from it.
 * Addresses returned by back and forward are reported through visited again, as a view does once
 * the page is open, and this moves the position without adding an entry. The second test joins the
 * history with the contents neighbours of the current page.
 */
#include "ui/assist/help_history.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ui/assist/help_contents.h"

namespace qn::assist {
namespace {

TEST(HelpHistory, BackForwardAndDroppingForwardEntries) {
  HelpHistory history;
  EXPECT_EQ(history.availability(), 0u);
  EXPECT_FALSE(history.back());
  history.visited("title.htm");
  history.visited("title.htm");  // reload keeps one entry
  history.visited("a.htm");
  EXPECT_EQ(history.availability(), kCanBack);

  auto back = history.back();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "title.htm");
  history.visited(*back);
  EXPECT_EQ(history.index(), 0);
  EXPECT_EQ(history.availability(), kCanForward);

  history.visited("b.htm");  // a new address after going back drops "a.htm"
  EXPECT_EQ(history.entries(), (std::vector<std::string>{"title.htm", "b.htm"}));
  EXPECT_FALSE(history.forward());

  history.visited(*history.back());
  auto forward = history.forward();
  ASSERT_TRUE(forward);
  history.visited(*forward);
  EXPECT_EQ(history.current(), "b.htm");
  EXPECT_EQ(history.index(), 1);
}

TEST(HelpHistory, AvailabilityJoinsContentsNeighbours) {
  std::istringstream toc("<UL><LI><A HREF=\"a.htm\">A</A><UL><LI><A HREF=\"b.htm\">B</A>\n");
  HelpContents contents;
  contents.setTopics(readToc(toc), {});
  HelpHistory history;
  history.visited("/h/a.htm");
  // a.htm is the first topic and the sole entry, so there is no Back or Previous; Up leads to the
  // contents page.
  EXPECT_EQ(helpAvailability(history, contents), kCanNext | kCanUp);
  history.visited("/h/b.htm");
  EXPECT_EQ(helpAvailability(history, contents), kCanBack | kCanPrevious | kCanUp);
  history.visited("/h/other.htm");
  EXPECT_EQ(helpAvailability(history, contents), kCanBack);
}

}  // namespace
}  // namespace qn::assist
