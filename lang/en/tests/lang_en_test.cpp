// The English module as the programs find it in the program folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lang/en/tests/lang_en_module.h"
#include "platform/res/format_text.h"
#include "platform/res/resource_module.h"

namespace {

TEST_F(LangEnTest, HoldsEveryStringAndMessage) {
  // Walks the image by index instead of asking for ids, so an entry added or lost changes a total
  // even if no other test names it.
  size_t strings = 0, messages = 0;
  for (size_t i = 0; i < module_->image().size(); ++i) {
    u16 type = module_->image().entry(i).type;
    strings += type == plat::kResTypeString;
    messages += type == plat::kResTypeMessage;
  }
  EXPECT_EQ(strings, 1173u);
  EXPECT_EQ(messages, 88u);
}

// Texts are compared byte for byte, with tabs, padding, line feeds and UTF-8 sequences. A null
// text, as for 3000, only asks that the id exists; that long text is searched for a fragment
// afterwards.
TEST_F(LangEnTest, TrickyTextsAreStoredAsTheProgramsNeedThem) {
  struct Case {
    u32 id;
    const char* text;
  };
  const Case cases[] = {
      // A title, a TAB and the message.
      {42, "Stop tests\tDo you want to stop running tests?"},
      {3620,
       "\tQuarn32 detected that there is a floppy disk inserted in the drive. In order to properly "
       "log off and/or shut down your computer, you need to remove the floppy disk from the drive. "
       "Forgotten floppies represent one of the most common sources of virus infection.\n"},
      // The text of result code 34500 + n is string 35000 + n.
      {35005, "Connection to engine was broken"},
      {35011, "Ping to remote computer failed"},
      {35123, "ZIP: index je mimo hranice"},
      {35106, "File was changed or replaced after it was found; nothing was done"},
      // Empty, blank-padded and repeated texts keep their own entries.
      {8546, ""},
      {8547, ""},
      {8487, "  %3u/%2u  "},
      {27, " (logged)"},
      {21783, "Resident task  \"%s\" runs"},
      {22396, ", "},
      {51, "Exceptions"},
      {52, "Exceptions"},
      // Non-ASCII text is kept as written.
      {5,
       "<\xC3\xBAloha nen\xC3\xAD nastavena pro zobrazov\xC3\xA1n\xC3\xAD skenovan\xC3\xBD"
       "ch soubor\xC3\xB9>"},
      {3000, nullptr},
      // Line feeds, tips after the line feed, filters.
      {32885, "Home\nHome"},
      {32892, "\nBold"},
      {30083, "Report file (*.rpt)|*.rpt|ASCII text (*.txt)|*.txt|All files (*.*)|*.*|"},
      {9216, "*\r\n* Quarn32 Report File\r\n* This file was automatically generated\r\n*\r\n"},
      {61729,
       "%1\nCannot find this file.\nPlease verify that the correct path and file name are "
       "given."},
  };
  for (const Case& c : cases) {
    // Existence is asked first because an empty text is a legal value: 8546 and 8547 are there and
    // empty, which the text alone might not tell from an absent id.
    ASSERT_TRUE(module_->hasString(c.id)) << c.id;
    if (c.text) {
      EXPECT_EQ(module_->string(c.id), c.text) << c.id;
    }
  }
  EXPECT_NE(
      module_->string(3000).find("      \xC2\xBB  Real-time scanning of messages in mailboxes"),
      std::string::npos);
  EXPECT_FALSE(module_->hasString(8));  // ids not listed do not exist
  // By the rule noted in the table, 35007 would be the text of result code 34507; that number of
  // the run has no entry.
  EXPECT_FALSE(module_->hasString(35007));
}

// The same two insertions serve two messages. The first uses both, "Eicar" and then the path; the
// last has room for one, so "Eicar" lands where an error code is named and the path does not
// appear.
TEST_F(LangEnTest, MessagesEndWithCrLfAndTakeInsertions) {
  std::vector<std::string_view> ins = {"Eicar", "/srv/a.com"};
  EXPECT_EQ(module_->message(0x82002882u, ins), "Virus Eicar found in file /srv/a.com\r\n");
  EXPECT_EQ(module_->message(1), "Engine\r\n");
  EXPECT_EQ(module_->message(0xC200520Au), "MAILSERVER variable not found in Notes.ini.\"\r\n");
  EXPECT_EQ(module_->message(0xC2004211u, ins),
            "The QnExSrv service: Can't send alerts. Probably one or more of the intended "
            "recipients are invalid. (Error code is Eicar).\r\n");
}

// The version is held both as numbers and as text, and the two have to agree: file 3, 0, 225, 4
// and product 3, 0, 225, 0 differ in the last part.
TEST_F(LangEnTest, VersionBlock) {
  plat::ResVersion v;
  ASSERT_TRUE(module_->version(v));
  EXPECT_EQ(v.blockName, "040504b0");
  const u16 file[4] = {3, 0, 225, 4};
  const u16 product[4] = {3, 0, 225, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v.file[i], file[i]);
    EXPECT_EQ(v.product[i], product[i]);
  }
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"FileDescription", "Quarn32 English Language Module"},
           {"InternalName", "QnLangEn"},
           {"OriginalFilename", "QnLangEn.so"},
           {"FileVersion", "3, 0, 225, 4"},
           {"ProductVersion", "3, 0, 225, 0"},
           {"SpecialBuild", "Mar2000"},
           {"Comments", ""},
           {"LegalTrademarks", ""},
           {"PrivateBuild", ""}}) {
    // A null result means the block has no such name. Comments, LegalTrademarks and PrivateBuild
    // must be present with an empty value, so the pointer is tested before the text.
    ASSERT_NE(v.find(name), nullptr) << name;
    EXPECT_EQ(*v.find(name), value) << name;
  }
}

}  // namespace
