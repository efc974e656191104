// The help shipped with the programs: every help id the programs ask for opens a topic whose
// section holds text, and the home page is there.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "ui/assist/help_contents.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The visible text of a page from the anchor's mark to the next anchor, tags left out.
std::string sectionText(const std::string& page, const std::string& anchor) {
  const size_t at = page.find("NAME=\"" + anchor + "\"");
  if (at == std::string::npos) return std::string();
  const size_t end = page.find("<A NAME=", at + 1);
  const std::string html = page.substr(at, end == std::string::npos ? end : end - at);
  std::string text;
  bool inTag = true;  // the anchor's own tag
  for (char c : html) {
    if (c == '<') inTag = true;
    if (!inTag && !std::isspace(static_cast<unsigned char>(c))) text += c;
    if (c == '>') inTag = false;
  }
  return text;
}

TEST(HelpPages, EveryHelpIdOpensATopicWithText) {
  const std::string program = QN_BIN_DIR;
  qn::assist::HelpContents contents;
  contents.load(program + "/help", program);
  ASSERT_FALSE(contents.topics().empty()) << "no toc.htm in " << program << "/help";
  EXPECT_FALSE(sectionText(readFile(program + "/help/title.htm"), "Start").empty());
  const uint16_t ids[] = {// console tabs and layouts, QnLite
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                          // task settings
                          4096, 4097, 4098, 4099, 4100, 4101, 4102, 4103, 4104, 4105, 4106, 4107,
                          4108, 4109, 4110, 4111, 4112, 4113, 4114, 4115, 4116,
                          // program settings
                          8192, 8193, 8194, 8195, 8196, 8197, 8198, 8199, 8200, 8201, 8203, 8204,
                          8205, 8206, 8207, 8208, 8209, 8210, 8211, 8212, 8213, 32768,
                          // common dialogs, accounts and schedules
                          0x4000, 0x4002, 0x4006, 16394, 20480, 20481, 20482, 20483, 24576, 24577,
                          24578, 24579, 24580};
  for (uint16_t id : ids) {
    SCOPED_TRACE(id);
    const auto page = contents.pageOfId(id);
    ASSERT_TRUE(page.has_value());
    const size_t hash = page->find('#');
    ASSERT_NE(hash, std::string::npos) << *page;
    const std::string text =
        sectionText(readFile(program + "/help/" + page->substr(0, hash)), page->substr(hash + 1));
    // More than its heading: a sentence at least.
    EXPECT_GT(text.size(), 40u) << *page;
  }
}

}  // namespace
