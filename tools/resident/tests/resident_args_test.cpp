// QnResi32's command line and its reading of server texts.
#include "tools/resident/resident_args.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qn::resident {
namespace {

// Options count with either dash or slash and in any case, so "-EXIT" and "--login" set flags,
// while the unknown "/x" changes nothing. Of several plain words the last is the task: "First",
// "Last" gives "Last". A server can come from "/i" or from the part before a backslash.
TEST(ResidentArgs, OptionsTaskWordsAndCredentials) {
  struct Case {
    std::vector<std::string> words;
    u32 flags;
    const char *task, *server, *user, *group;
    // "/p -" sets fromInput and "/p secret" sets literal; the word itself is kept in neither case.
    bool fromInput, literal;
  } cases[] = {
      {{}, 0, "", "", "", "", false, false},
      {{"Resident"}, kFlagTask, "Resident", "", "", "", false, false},
      {{"srv\\Resident"}, kFlagTask, "Resident", "srv", "", "", false, false},
      {{"\\Resident"}, kFlagTask, "Resident", "", "", "", false, false},
      {{"/i", "10.0.0.1", "First", "Last"}, kFlagTask, "Last", "10.0.0.1", "", "", false, false},
      {{"-EXIT", "--login", "/x"}, kFlagExit | kFlagLogin, "", "", "", "", false, false},
      {{"/e", "/u", "alice", "/g", "staff"}, kFlagExit, "", "", "alice", "staff", false, false},
      {{"/u", "alice", "/p", "-", "Task"}, kFlagTask, "Task", "", "alice", "", true, false},
      {{"/u", "alice", "/p", "secret"}, 0, "", "", "alice", "", false, true},
  };
  for (const auto& c : cases) {
    const ResidentArgs a = parseCommandLine(c.words);
    // back() on an empty vector is undefined, so the row without words gets its own label.
    const std::string what = c.words.empty() ? "(none)" : c.words.back();
    EXPECT_EQ(a.flags, c.flags) << what;
    EXPECT_EQ(a.task, c.task) << what;
    EXPECT_EQ(a.server, c.server) << what;
    EXPECT_EQ(a.user, c.user) << what;
    EXPECT_EQ(a.group, c.group) << what;
    EXPECT_EQ(a.passwordFromInput, c.fromInput) << what;
    EXPECT_EQ(a.literalPassword, c.literal) << what;
    EXPECT_TRUE(a.password.empty()) << what;  // never taken from the command line
  }
  // A "/u" with no word after it does not count as a user given.
  EXPECT_TRUE(parseCommandLine({"/u", "bob"}).userGiven);
  EXPECT_FALSE(parseCommandLine({"/u"}).userGiven);
}

// One to four parts are accepted and missing ones become zero: "192.168.7" gives 192.168.7.0.
// Empty parts, a fifth part and "0010" are refused.
TEST(ResidentArgs, OnlyNumbersOfZeroTo255MakeAnAddress) {
  struct Case {
    const char* text;
    bool address;
    u8 bytes[4];
  } cases[] = {
      {"10.0.0.1", true, {10, 0, 0, 1}},
      {"192.168.7", true, {192, 168, 7, 0}},
      {"127", true, {127, 0, 0, 0}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"10.0.0.300", false, {}},
      {"3com.example", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1..2", false, {}},
      {"1.2.", false, {}},
      {"0010.1.1.1", false, {}},
      {"", false, {}},
      {"server", false, {}},
      {"-1.2.3.4", false, {}},
  };
  for (const auto& c : cases) {
    // The nines show whether missing parts are really written: for "127" an untouched byte would
    // stay 9 and fail the comparison with 127.0.0.0.
    u8 out[4] = {9, 9, 9, 9};
    EXPECT_EQ(serverAddress(c.text, out), c.address) << c.text;
    // After a refused text the contents of out are left unchecked.
    if (c.address) {
      EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0) << c.text;
    }
  }
}

}  // namespace
}  // namespace qn::resident
