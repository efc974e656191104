/*
 * Checks the script compiler from the outside. Scripts held in strings are compiled into images,
 * which are read back through plat::ResImage or compared with each other by checkFormats, and
 * broken scripts must yield the expected line and message. The last test runs the qn_rc program
 * itself as a child process and looks at its output, exit status and files.
 */
#include "tools/rc/resource_script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/rc/format_check.h"

namespace {

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one. On failure the caller still gets the image object.
plat::ResImage open(const std::vector<u8>& img) {
  plat::ResImage r;
  EXPECT_EQ(r.open(img), 0u);
  return r;
}

// In the raw literal the escapes reach the script compiler as backslash sequences. In the expected
// texts below, the C++ compiler decodes them, so equality proves that the script compiler did the
// same.
TEST(ResourceScript, CompilesEveryKindItKnows) {
  const char* script = R"(# comment
strings language 1033
  1 "Quarn32 version %s"   # trailing comment
  42 "Stop tests\tDo you want to stop running tests?"
  0x10 "hex id"
  3000 "joined "
       "parts, \"quoted\", back\\slash, \xC3\xA9"
  8546 ""
  65535 "last"
end
messages
  0xC2005200 "Out of memory!\r\n"
  2 "Client\r\n"
end
version language 1029
  fileversion 3.0.225.4
  productversion 3.0.225.0
  block "040504b0"
    "FileDescription" "Quarn32 English Language Module"
    "Comments" ""
  end
end
)";
  std::vector<u8> img;
  qn::rc::ScriptError err;
  ASSERT_TRUE(qn::rc::compileScript(script, img, err)) << err.line << ": " << err.message;
  plat::ResImage r = open(img);
  std::string_view t;
  ASSERT_TRUE(r.string(42, t));
  EXPECT_EQ(t, "Stop tests\tDo you want to stop running tests?");
  ASSERT_TRUE(r.string(16, t));
  EXPECT_EQ(t, "hex id");
  ASSERT_TRUE(r.string(3000, t));
  EXPECT_EQ(t, "joined parts, \"quoted\", back\\slash, \xC3\xA9");
  ASSERT_TRUE(r.string(8546, t));
  EXPECT_EQ(t, "");
  // This id has its top bit set, so it would turn negative if it passed through a signed 32-bit
  // number.
  ASSERT_TRUE(r.message(0xC2005200u, t));
  EXPECT_EQ(t, "Out of memory!\r\n");
  ASSERT_TRUE(r.message(2, t));
  plat::ResVersion v;
  ASSERT_TRUE(r.version(v));
  EXPECT_EQ(v.file[2], 225);
  EXPECT_EQ(v.product[3], 0);
  EXPECT_EQ(v.blockName, "040504b0");
  ASSERT_EQ(v.values.size(), 2u);
  // Pairs keep script order: sorted by name, "Comments" would come first. Its empty value still
  // counts as an entry.
  EXPECT_EQ(v.values[1].first, "Comments");
  plat::ResEntry e;
  ASSERT_TRUE(r.find(plat::kResTypeVersion, 1, e));
  EXPECT_EQ(e.language, 1029);
  ASSERT_TRUE(r.find(plat::kResTypeString, 1, e));
  EXPECT_EQ(e.language, 1033);
}

TEST(ResourceScript, RefusesBrokenScriptsWithTheLine) {
  struct Case {
    const char* script;
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"strings\n  1 \"a\"\n", 3, "'end' is missing"},
      {"strings\n  1 \"a\n end\n", 2, "not closed"},
      {"strings\n  1 \"a\"\n  1 \"b\"\nend\n", 3, "defined twice (first on line 2)"},
      {"strings\n  65536 \"a\"\nend\n", 2, "an id (0 to 65535)"},
      {"strings\n  @ \"a\"\nend\n", 2, "unexpected character '@'"},
      {"strings\n  x \"a\"\nend\n", 2, "an id (0 to 65535) or 'end'"},
      {"strings\n  7\nend\n", 3, "a quoted text"},
      {"strings\n\n  7 \"\\q\"\nend\n", 3, "unknown escape"},
      {"strings\n  7 \"\\x0\"\nend\n", 2, "two hex digits"},
      {"strings\n  7 \"\\x00\"\nend\n", 2, "zero byte"},
      {"strings\n  7 \"\xC3\"\nend\n", 2, "not valid UTF-8"},
      {"strings language 70000\nend\n", 1, "a language id"},
      {"tables\nend\n", 1, "unknown block kind"},
      {"messages\n  0x1FFFFFFFF \"a\"\nend\n", 2, "an id (0 to 4294967295)"},
      {"version\n  fileversion 1.2.3\nend\n", 2, "a.b.c.d"},
      {"version\n  fileversion 1.2.3.70000\nend\n", 2, "above 65535"},
      {"version\nend\nversion\nend\n", 3, "defined twice"},
      {"version\n  block \"x\"\n  end\n  block \"y\"\n  end\nend\n", 4, "one block"},
      {"version\n  block \"x\"\n    \"k\"\n  end\nend\n", 4, "a quoted text"},
      {"version\n  color 1\nend\n", 2, "fileversion, productversion, block or end"},
      {"\"text\"\n", 1, "a block kind"},
  };
  for (const Case& c : cases) {
    std::vector<u8> img;
    qn::rc::ScriptError err;
    EXPECT_FALSE(qn::rc::compileScript(c.script, img, err)) << c.script;
    EXPECT_EQ(err.line, c.line) << c.script << " -> " << err.message;
    EXPECT_NE(err.message.find(c.says), std::string::npos) << c.script << " -> " << err.message;
  }
}

std::vector<u8> compile(const std::string& script) {
  std::vector<u8> img;
  qn::rc::ScriptError err;
  EXPECT_TRUE(qn::rc::compileScript(script, img, err)) << err.message;
  return img;
}

// Only the values a text asks for must agree, not their order or width: "%3u/%2u" matches "%u/%u",
// and "%2 ... %1" matches "%1 ... %2".
TEST(FormatCheck, SameIdsMustAskForTheSameValues) {
  const auto en = compile(
      "strings\n 1 \"Quarn32 version %s\"\n 24 \"File %1 is infected by virus %2.\"\n"
      " 8487 \"  %3u/%2u  \"\nend\nmessages\n 0x42002800 \"Application %1 started\\r\\n\"\nend\n");
  struct Case {
    const char* what;
    std::string other;
    std::vector<std::string> says;  // one entry per expected problem
  };
  // A malformed text gives two problems: one for the text itself, then one with "is missing", even
  // though the script defines the id.
  const Case cases[] = {
      {"a translation with the same values",
       "strings\n 1 \"Quarn32 verze %s\"\n 24 \"Virus %2 v souboru %1.\"\n"
       " 8487 \"%u/%u\"\nend\nmessages\n 0x42002800 \"Aplikace %1 spustena\\r\\n\"\nend\n",
       {}},
      {"another conversion",
       "strings\n 1 \"Quarn32 verze %u\"\n 24 \"%1 %2\"\n 8487 \"%u/%u\"\nend\n"
       "messages\n 0x42002800 \"%1\\r\\n\"\nend\n",
       {"string 1 asks for %u"}},
      {"a lost insertion",
       "strings\n 1 \"%s\"\n 24 \"%1\"\n 8487 \"%u/%u\"\nend\nmessages\n 0x42002800 \"%1\"\nend\n",
       {"string 24 asks for %1,"}},
      {"a missing id",
       "strings\n 1 \"%s\"\n 24 \"%1 %2\"\nend\nmessages\n 0x42002800 \"%1\"\nend\n",
       {"string 8487 is missing in 1 of the modules"}},
      {"printf in a message",
       "strings\n 1 \"%s\"\n 24 \"%1 %2\"\n 8487 \"%u/%u\"\nend\nmessages\n 0x42002800 "
       "\"%s\"\nend\n",
       {"only %1, %2", "is missing"}},
      {"a stray percent",
       "strings\n 1 \"%s\"\n 24 \"%1 %2\"\n 8487 \"%u/%u 100%\"\nend\n"
       "messages\n 0x42002800 \"%1\"\nend\n",
       {"starts no conversion", "is missing"}},
  };
  for (const Case& c : cases) {
    std::vector<u8> other = compile(c.other);
    std::vector<qn::rc::NamedImage> family(2);
    family[0].name = "en";
    family[1].name = "cs";
    ASSERT_EQ(family[0].image.open(en), 0u);
    ASSERT_EQ(family[1].image.open(other), 0u);
    std::vector<std::string> problems = qn::rc::checkFormats(family);
    // Must stop the test on a mismatch, since the loop below indexes problems by the positions in
    // says. The order of the problems therefore matters too.
    ASSERT_EQ(problems.size(), c.says.size())
        << c.what << ": " << ::testing::PrintToString(problems);
    for (size_t i = 0; i < c.says.size(); ++i) {
      EXPECT_NE(problems[i].find(c.says[i]), std::string::npos) << c.what << ": " << problems[i];
    }
  }
}

TEST(QnRcProgram, RefusesABrokenScriptWithItsLineAndWritesNothing) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/qn_rcXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  { std::ofstream(dir + "/bad.qrc") << "strings\n  1 \"ok\"\n  2 oops\nend\n"; }
  // The temporary stream above closed bad.qrc at the end of its statement, so the program reads a
  // complete file. popen captures only standard output, hence 2>&1 for the error text.
  const std::string cmd =
      std::string(QN_RC_PATH) + " compile " + dir + "/bad.qrc " + dir + "/bad.res 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512] = {};
  // Reading one byte less than the zeroed buffer holds keeps a terminating zero for printing buf.
  size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  // pclose waits for the program to exit, so the check for bad.res below sees its final result.
  const int status = ::pclose(p);
  EXPECT_NE(status, 0);
  EXPECT_NE(std::string(buf, n).find("bad.qrc:3: "), std::string::npos) << buf;
  EXPECT_FALSE(std::ifstream(dir + "/bad.res").good());
  std::filesystem::remove_all(dir);
}

}  // namespace
