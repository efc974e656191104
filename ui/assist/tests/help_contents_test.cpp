/*
 * Checks reading the help contents, tying help ids to pages, finding a topic's neighbours and
 * searching page text. Most tests feed strings through streams, with kToc as the common contents
 * list, so they need no files. The HelpFolder fixture writes a small help folder to disk and runs
 * load and searchHelp over it. Topics have to be read before the ids, because an id line names an
 * anchor that is looked up among the topics already read.
 */
#include "ui/assist/help_contents.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qn::assist {
namespace {

std::vector<HelpTocEntry> toc(const std::string& text) {
  std::istringstream in(text);
  return readToc(in);
}

// Read in order this gives index 0 intro.htm at level 0, 1 a.htm and 2 sub/b.htm at level 1, and 3
// c.htm back at level 0. The tests below rely on these indexes. Tag case is mixed on purpose, and
// both &nbsp; and &sp; have to come out as a space.
const char kToc[] =
    "<HTML><BODY>\n"
    "<UL>\n"
    "<LI><A HREF=\"intro.htm\">Intro&nbsp;page</A>\n"
    "<UL>\n"
    "<li><a href=\"a.htm#Scan-Now\">Scanning</a></li>\n"
    "<LI><A HREF=\"sub/b.htm#Setup\">Setup&sp;it</A>\n"
    "</UL>\n"
    "<LI><A HREF=\"c.htm\">Last</A>\n"
    "</UL>\n";

TEST(HelpToc, ReadsLevelsAddressesAndTitles) {
  auto topics = toc(kToc);
  ASSERT_EQ(topics.size(), 4u);
  EXPECT_EQ(topics[0].level, 0);
  EXPECT_EQ(topics[0].address, "intro.htm");
  EXPECT_EQ(topics[0].title, "Intro page");
  EXPECT_EQ(topics[1].level, 1);
  EXPECT_EQ(topics[1].address, "a.htm#Scan-Now");
  EXPECT_EQ(topics[2].title, "Setup it");
  EXPECT_EQ(topics[3].level, 0);
}

// A line that does not fit costs its own entry and nothing more: in the fifth case X is dropped
// for its missing quotes and Y is still read. A title without a closing tag still counts as an
// entry.
TEST(HelpToc, PassesOverWhatItCannotRead) {
  struct Case {
    const char* line;
    size_t entries;
  } cases[] = {
      {"<UL><LI><B><A HREF=\"x.htm\">X</A></B>", 0},  // another tag before the entry
      {"<UL><LI><A HREF=x.htm>X</A>", 0},             // no quotes
      {"<UL><LI><A HREF=\"x.htm>X</A>", 0},           // one quote
      {"<UL><LI><A NAME=\"y\"><A HREF=\"x.htm\">X</A>", 0},
      {"<UL><LI><A HREF=x.htm>X</A><LI><A HREF=\"y.htm\">Y</A>", 1},
      {"<UL><LI><A HREF=\"x.htm\">no end", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(toc(c.line).size(), c.entries) << c.line;
}

TEST(HelpToc, LongLinesAndLongTextsAreCappedNotSplit) {
  std::string longTitle(400, 't');
  // The 300 spaces push the entry far along its line and the title is 400 characters long. The
  // title is cut to kHelpTextMax, and what is cut off must not show up as another topic, so the
  // count stays at two.
  auto topics = toc("<UL>" + std::string(300, ' ') + "<LI><A HREF=\"x.htm\">" + longTitle +
                    "</A>\n<LI><A HREF=\"y.htm\">Y</A>\n");
  ASSERT_EQ(topics.size(), 2u);
  EXPECT_EQ(topics[0].title.size(), kHelpTextMax);
  EXPECT_EQ(topics[1].address, "y.htm");
}

TEST(HelpIds, TieIdsToAnchorsIgnoringCase) {
  auto topics = toc(kToc + std::string("<UL><LI><A HREF=\"d.htm#Scanner\">D</A>\n"));
  // Of these eight lines four give an id. The anchor is compared without case, up to a hyphen on
  // either side, and has to match as a whole.
  std::istringstream ref(
      "0x10 scan\n"        // the topic anchor "Scan-Now", up to its hyphen
      "0X2a\tsetup\n"      // other case of the anchor
      "0x11 =SCANNER-x\n"  // cut at the hyphen; "Scanner" is its own anchor
      "0x12 scann\n"       // a prefix of "Scanner" is not that anchor
      "12 setup\n"         // no 0x
      "0x30\n"             // no anchor
      "0x31setup\n"        // no separator: the id swallows no letters, then no anchor
      "0xFFFF7 setup\n");
  auto ids = readHelpIds(ref, topics);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.at(0x10), "a.htm#Scan-Now");
  EXPECT_EQ(ids.at(0x2a), "sub/b.htm#Setup");
  EXPECT_EQ(ids.at(0x11), "d.htm#Scanner");
  // 0xFFFF7 has five digits; keeping the low 16 bits leaves 0xFFF7.
  EXPECT_EQ(ids.at(0xFFF7), "sub/b.htm#Setup");  // low 16 bits
}

TEST(HelpContents, NeighboursAndTopicsByWholePathComponents) {
  HelpContents contents;
  contents.setTopics(toc(kToc), {});
  const std::string folder = "/usr/share/help/";
  // The anchor plays no part in the match: "a.htm#x" finds topic 1 although the contents list it
  // as "a.htm#Scan-Now".
  EXPECT_EQ(contents.topicOf(folder + "a.htm#x"), 1);
  EXPECT_EQ(contents.topicOf(folder + "extra.htm"), -1);  // not "a.htm"
  EXPECT_EQ(contents.topicOf(folder + "xsub/b.htm"), -1);
  EXPECT_EQ(contents.topicOf(folder + "sub/b.htm"), 2);
  EXPECT_EQ(contents.topicOf(folder + "SUB/b.htm"), -1);  // exact case

  // Next and Previous step through the list by index whatever the level, and the result keeps the
  // anchor from the contents.
  EXPECT_EQ(contents.neighbour(folder + "a.htm", Neighbour::Next), "sub/b.htm#Setup");
  EXPECT_EQ(contents.neighbour(folder + "a.htm", Neighbour::Previous), "intro.htm");
  // The parent is the nearest earlier topic of a lower level: from index 2 the search passes
  // a.htm, which is also at level 1, and stops at intro.htm.
  EXPECT_EQ(contents.neighbour(folder + "sub/b.htm", Neighbour::Parent), "intro.htm");
  // A topic at level 0 has no topic above it, so its parent is the contents page itself.
  EXPECT_EQ(contents.neighbour(folder + "c.htm", Neighbour::Parent), "toc.htm");
  EXPECT_FALSE(contents.neighbour(folder + "c.htm", Neighbour::Next));
  EXPECT_FALSE(contents.neighbour(folder + "intro.htm", Neighbour::Previous));
  // A page that is not in the contents has no place in the order, hence no neighbour in any
  // direction.
  for (Neighbour n : {Neighbour::Next, Neighbour::Previous, Neighbour::Parent})
    EXPECT_FALSE(contents.neighbour(folder + "other.htm", n));
}

TEST(HelpContents, TitlesByWholeNameIgnoringCase) {
  HelpContents contents;
  contents.setTopics(toc(kToc), {});
  // Unlike topicOf, the title lookup ignores case. The name still has to be whole: neither a
  // longer nor a shorter one matches.
  EXPECT_EQ(contents.titleOf("A.HTM"), "Scanning");
  EXPECT_FALSE(contents.titleOf("a.htm.bak"));
  EXPECT_FALSE(contents.titleOf("a.ht"));
}

TEST(HelpContents, LocalPaths) {
  EXPECT_EQ(localPathOf("file:///usr/share/help/a.htm"), "/usr/share/help/a.htm");
  // The scheme is matched in any case, "localhost" counts as this computer and %20 is decoded. Any
  // other host gives an empty path.
  EXPECT_EQ(localPathOf("FILE://localhost/x/My%20Help/"), "/x/My Help/");
  EXPECT_EQ(localPathOf("file://elsewhere/x"), "");
  EXPECT_EQ(localPathOf("/plain/path"), "/plain/path");
  // A folder path comes back with a closing slash, so that a page name can be appended directly.
  EXPECT_EQ(helpFolderPath("file:///opt/q/help"), "/opt/q/help/");
}

TEST(HelpSearch, BodyTextOutsideMarkupOnly) {
  struct Case {
    const char* page;
    const char* text;
    bool found;
  } cases[] = {
      {"<TITLE>Virus</TITLE><BODY><P>clean</P>", "VIRUS", false},  // title only
      {"<BODY><P class=\"virus\">clean</P>", "VIRUS", false},      // markup only
      {"<BODY>\n<IMG\nALT=\"virus\">\nclean", "VIRUS", false},     // markup across lines
      {"<body>\n<p>A Virus here</p>", "VIRUS HERE", true},
      {"<BODY>\n<p>A Virus\nhere</p>", "VIRUS HERE", false},  // split over lines
      {"<P>virus before body\n<BODY>x", "VIRUS", false},
      {"<BODY>vi<B>rus</B>", "VIRUS", false},
  };
  // The search text is given in capitals, and the page's own case does not matter. A match has to
  // lie within one line and one run of text: a tag in the middle of a word breaks it, as
  // "vi<B>rus" shows.
  for (const Case& c : cases) {
    std::istringstream in(c.page);
    EXPECT_EQ(pageBodyContains(in, c.text), c.found) << c.page;
  }
}

class HelpFolder : public ::testing::Test {
 protected:
  // The process id and the test name make the folder unique, so tests running side by side do not
  // delete each other's files.
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("qn_help_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_ / "help");
    write("help/toc.htm", kToc);
    // The anchor "setup" is found in the contents at sub/b.htm#Setup. That page is not written to
    // disk, since the lookup needs the contents alone.
    write("Quarn32.ref", "0x2A setup\n");
    write("help/a.htm", "<BODY>the engine scans</BODY>");
    write("help/C.HTM", "<BODY>Engine</BODY>");
    // Holds the search word but is not listed in the contents, so it has no title and must stay
    // out of the results.
    write("help/untitled.htm", "<BODY>engine</BODY>");
    write("help/intro.htm", "<BODY>nothing</BODY>");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(root_ / name) << text;
  }
  std::filesystem::path root_;
};

TEST_F(HelpFolder, LoadsAndSearches) {
  HelpContents contents;
  // The first argument is the help folder, here as a file address, and the second is the folder
  // that holds Quarn32.ref.
  contents.load("file://" + (root_ / "help").string(), root_.string());
  EXPECT_EQ(contents.topics().size(), 4u);
  EXPECT_EQ(contents.pageOfId(0x2A), "sub/b.htm#Setup");
  EXPECT_FALSE(contents.pageOfId(1));

  auto hits = searchHelp((root_ / "help").string(), "engine", contents);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].title, "Last");
  // The address keeps the name as it is on disk, while the title "Last" was found through the
  // contents entry "c.htm".
  EXPECT_EQ(hits[0].address, (root_ / "help" / "C.HTM").string());
  EXPECT_EQ(hits[1].title, "Scanning");
  EXPECT_TRUE(searchHelp((root_ / "help").string(), "absent", contents).empty());
}

TEST_F(HelpFolder, MissingFilesGiveEmptyLists) {
  HelpContents contents;
  contents.load((root_ / "nowhere").string(), (root_ / "nowhere").string());
  EXPECT_TRUE(contents.topics().empty());
  std::filesystem::remove(root_ / "Quarn32.ref");
  // Loading again into the same object replaces what it held. Without Quarn32.ref the topics are
  // still read and just the ids are missing.
  contents.load((root_ / "help").string(), root_.string());
  EXPECT_EQ(contents.topics().size(), 4u);
  EXPECT_FALSE(contents.pageOfId(0x2A));
  EXPECT_TRUE(searchHelp((root_ / "nowhere").string(), "engine", contents).empty());
}

}  // namespace
}  // namespace qn::assist
