// The request builders with the sender caught: each request's id, used length and field bytes, the
// argument checks that send nothing, and the changes clnDistributeMessage makes to its caller's
// body.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/link/link_internal.h"
#include "client/link/qnlink.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

// The one session the caught sender accepts. A request for another number gets 87 back, which the
// last test uses with session 5.
constexpr u32 kSession = 77;
constexpr u32 kTag = 0x1234;

// One request as the sender saw it. The body is a copy, so its bytes can still be checked after
// the builder has returned.
struct Sent {
  u32 session;
  MessageBody body;
};

// Puts a recording sender in place of the real one for each test, so a builder's finished body
// lands in the sent list and no server is needed. A builder's result is then either its own
// refusal or what the recording sender returned.
class Builders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda keeps a pointer to this fixture, so it may stay installed only while the fixture
    // lives.
    qn::link::setSender([this](u32 session, MessageBody& b) {
      // Recording comes before the session check, so a request for an unknown session is in the
      // list too. A test that counts requests must clear the list after such a call.
      sent.push_back({session, b});
      return session == kSession ? 0u : 87u;
    });
  }
  // gtest destroys the fixture after TearDown. A sender left installed would then write into a
  // dead object.
  void TearDown() override { qn::link::setSender(nullptr); }
  std::vector<Sent> sent;
};

// Field expectation: bytes at an offset (a u32 is given as its 4 little-endian bytes).
struct Field {
  // Counted in bytes from the start of the whole body, header included.
  u32 offset;
  // The string's length decides how many bytes are compared, so zero bytes inside it count like
  // others.
  std::string bytes;
};
// Builds the bytes by shifting, low byte first, whatever the byte order of the host: 0x50000
// becomes 00 00 05 00.
Field word(u32 offset, u32 v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return {offset, s};
}
// The terminating zero is part of the expectation, so a longer text with the same beginning fails:
// "Name" compares five bytes.
Field text(u32 offset, const std::string& s) { return {offset, s + '\0'}; }
Field byte(u32 offset, u8 v) { return {offset, std::string(1, static_cast<char>(v))}; }

// One row of the request table. The call is stored and not made while the table is built, so the
// loop can empty the sent list just before each request.
struct Case {
  const char* name;
  // The lambdas capture the test's local session and tag by reference, so they must run before
  // that test function returns.
  std::function<u32()> call;
  u32 id;
  u32 length;
  // Just the listed places are compared. Bytes within the used length that no row entry names go
  // unchecked, and an empty list leaves the checks common to all rows.
  std::vector<Field> fields;
};

// 228 bytes starting at offset 36 end at 264, exactly the used length of the SecuritySet request.
// The bytes after the first five are zero.
const u8 kRecord[228] = {1, 2, 3, 4, 5};

}  // namespace

TEST_F(Builders, EachRequestCarriesItsIdLengthAndFields) {
  const u32 S = kSession, T = kTag;
  // In many rows the word at 32 joins the caller's flags with an operation number in the low byte:
  // CopyTask turns 0x200 into 0x205, and FileRepair turns 0x10000 into 0x10003. Where the caller's
  // low byte is set, GetTaskNames and NewTask replace it, so 0x500FF gives 0x50000 and 0x3307
  // gives 0x3304. The floppy request packs its two texts back to back with the second argument
  // first: "two" takes offsets 37 to 40 with its zero, so "one" starts at 41.
  const Case cases[] = {
      {"LoginInfo", [&] { return clnLoginInfo(T, S); }, MSG_LOGIN_INFO, 32, {}},
      {"GetTaskNames",
       [&] { return clnGetTaskNames(T, S, 0x500FF); },
       MSG_TASK_OP,
       308,
       {word(24, 0), word(32, 0x50000), byte(36, 0)}},
      {"LockTask no right",
       [&] { return clnLockTask(T, S, 9, 1, 0x101); },
       MSG_TASK_OP,
       308,
       {word(24, 9), byte(36, 1), word(32, 1025)}},
      {"LockTask unlock",
       [&] { return clnLockTask(T, S, 9, 0x100, 0x100); },
       MSG_TASK_OP,
       308,
       {byte(36, 0), word(32, 1)}},
      {"GetTaskInfo",
       [&] { return clnGetTaskInfo(T, S, 9); },
       MSG_TASK_OP,
       308,
       {word(24, 9), word(32, 2)}},
      {"FlushTask", [&] { return clnFlushTask(T, S, 9); }, MSG_TASK_OP, 308, {word(32, 3)}},
      {"NewTask",
       [&] { return clnNewTask(T, S, 0x3307); },
       MSG_TASK_OP,
       308,
       {word(24, 0), word(32, 0x3304)}},
      {"CopyTask",
       [&] { return clnCopyTask(T, S, 9, 0x200); },
       MSG_TASK_OP,
       308,
       {word(24, 9), word(32, 0x205)}},
      {"DeleteTask", [&] { return clnDeleteTask(T, S, 9); }, MSG_TASK_OP, 308, {word(32, 6)}},
      {"ExecPrepare", [&] { return clnTaskExecPrepare(T, S, 9); }, MSG_TASK_OP, 308, {word(32, 8)}},
      {"ExecClean", [&] { return clnTaskExecClean(T, S, 9); }, MSG_TASK_OP, 308, {word(32, 9)}},
      {"ExecStart",
       [&] { return clnTaskExecStart(T, S, 9, 0x100); },
       MSG_TASK_OP,
       308,
       {word(32, 0x10A)}},
      {"ExecStop", [&] { return clnTaskExecStop(T, S, 9); }, MSG_TASK_OP, 308, {word(32, 11)}},
      {"ExecPause", [&] { return clnTaskExecPause(T, S, 9); }, MSG_TASK_OP, 308, {word(32, 12)}},
      {"ExecContinue",
       [&] { return clnTaskExecContinue(T, S, 9); },
       MSG_TASK_OP,
       308,
       {word(32, 13)}},
      {"Feed",
       [&] { return clnFeedTask(T, S, 9, "/srv/a.zip\\x.com"); },
       MSG_TASK_OP,
       308,
       {word(32, 14), text(37, "/srv/a.zip\\x.com")}},
      {"SetOwner",
       [&] { return clnSetTaskOwnership(T, S, 9, "joe", "staff"); },
       MSG_TASK_OP,
       308,
       {word(32, 15), text(37, "joe"), text(69, "staff")}},
      {"ProviderStop",
       [&] { return clnTaskProviderStop(T, S, 9, 0xABCD, 0x101); },
       MSG_TASK_OP,
       308,
       {word(32, 16), word(304, 0xABCD), byte(36, 1)}},
      {"ProviderPause",
       [&] { return clnTaskProviderPause(T, S, 9, 5); },
       MSG_TASK_OP,
       308,
       {word(32, 17), word(304, 5)}},
      {"ProviderContinue",
       [&] { return clnTaskProviderContinue(T, S, 9, 5); },
       MSG_TASK_OP,
       308,
       {word(32, 18), word(304, 5)}},
      {"ValidateRights",
       [&] { return clnValidateAccessRights(T, S, 9, 0x40); },
       MSG_VALIDATE_RIGHTS,
       32,
       {word(24, 9), word(4, 0x40)}},
      {"ResultsClose",
       [&] { return clnResultsClose(T, S, 0x55); },
       MSG_RESULTS_CLOSE,
       32,
       {word(24, 0x55)}},
      {"GetProperty 129",
       [&] { return clnGetProperty(T, S, 9, std::string(129, 'n').c_str()); },
       MSG_TASK_PROPERTY,
       556,
       {word(32, 1), text(36, std::string(129, 'n'))}},
      {"SetProperty",
       [&] { return clnSetProperty(T, S, 9, "Name", "v"); },
       MSG_TASK_PROPERTY,
       556,
       {word(24, 9), word(32, 0), text(36, "Name"), text(166, "v")}},
      {"AddProperty no value",
       [&] { return clnAddProperty(T, S, 9, "Name", nullptr); },
       MSG_TASK_PROPERTY,
       556,
       {word(32, 4), word(166, 0)}},
      {"DelProperty",
       [&] { return clnDelProperty(T, S, 9, "Name", 0x300); },
       MSG_TASK_PROPERTY,
       556,
       {word(32, 0x302), text(36, "Name")}},
      {"EnumProperty",
       [&] { return clnEnumProperty(T, S, 9); },
       MSG_TASK_PROPERTY,
       556,
       {word(32, 3), word(36, 0), word(166, 0)}},
      {"FileIgnore",
       [&] { return clnFileIgnore(T, S, "/a", RC_CHANGED, 6, 9); },
       MSG_FILE_ACTION,
       568,
       {text(32, "/a"), word(552, 0), word(556, 0), word(560, 0), word(564, 6), word(24, 9)}},
      {"FileUpdate",
       [&] { return clnFileUpdate(T, S, "/a", RC_CHANGED, 6, 9); },
       MSG_FILE_ACTION,
       568,
       {word(552, 1), word(564, 6)}},
      {"FileDelete",
       [&] { return clnFileDelete(T, S, "/a", 0x100, 6, 9); },
       MSG_FILE_ACTION,
       568,
       {text(32, "/a"), word(552, 0x102), word(564, 6)}},
      {"FileMove",
       [&] { return clnFileMove(T, S, "/a", "/b", 0, 6, 9); },
       MSG_FILE_ACTION,
       568,
       {text(32, "/a"), text(292, "/b"), word(552, 4)}},
      {"FileRepair",
       [&] { return clnFileRepair(T, S, "/a", "/c", 0x10000, 1, 2, 3, 9); },
       MSG_FILE_ACTION,
       568,
       {text(292, "/c"), word(552, 0x10003), word(556, 1), word(560, 2), word(564, 3)}},
      {"FileInfo",
       [&] { return clnFileInfo(T, S, "/etc"); },
       MSG_FILE_INFO,
       632,
       {text(32, "/etc")}},
      {"FolderContent empty",
       [&] { return clnFolderContent(T, S, nullptr); },
       MSG_FOLDER_CONTENT,
       632,
       {word(32, 0)}},
      {"EmptyIntegrity", [&] { return clnEmptyIntegrity(T, S); }, MSG_EMPTY_INTEGRITY, 32, {}},
      {"WorkData", [&] { return clnRetrieveWorkData(T, S); }, MSG_WORK_DATA, 104, {}},
      {"ComputerId", [&] { return clnGetComputerId(T, S); }, MSG_COMPUTER_ID, 212, {}},
      {"VDVersion", [&] { return clnGetVDVersion(T, S); }, MSG_DEFINITIONS_VERSION, 36, {}},
      {"UpdateNow",
       [&] { return clnUpdateImmediately(T, S, 3); },
       MSG_UPDATE_NOW,
       32,
       {word(4, 3)}},
      {"UpdateRefresh", [&] { return clnUpdateRefresh(T, S); }, MSG_UPDATE_REFRESH, 32, {}},
      {"SecurityCount",
       [&] { return clnSecurityGetSize(T, S); },
       MSG_SECURITY_COUNT,
       264,
       {word(32, 0)}},
      {"SecurityGet",
       [&] { return clnSecurityGetObject(T, S, 4); },
       MSG_SECURITY_GET,
       264,
       {word(32, 4)}},
      {"SecuritySet",
       [&] { return clnSecuritySetObject(T, S, 4, kRecord); },
       MSG_SECURITY_SET,
       264,
       {word(32, 4), {36, std::string(reinterpret_cast<const char*>(kRecord), 228)}}},
      {"SecurityDelete",
       [&] { return clnSecurityDelObject(T, S, 4); },
       MSG_SECURITY_DELETE,
       264,
       {word(32, 4)}},
      {"FloppyBoot lower-case letter",
       [&] { return clnRepairFloppyBoot(T, S, 'b', 0xFFFFFFFFu, "one", "two"); },
       MSG_REPAIR_FLOPPY_BOOT,
       396,
       {byte(36, 'B'), word(32, 0xFFFFFFFFu), text(37, "two"), text(41, "one")}},
      {"ProfileGet",
       [&] { return clnGetProfileString(T, S, "Sec", "Key", "f.ini"); },
       MSG_PROFILE_GET,
       388,
       {text(32, "Sec"), text(64, "Key"), text(96, "f.ini")}},
      {"ProfileWrite",
       [&] { return clnWriteProfileString(T, S, "Sec", "Key", "%%tm%%", "f"); },
       MSG_PROFILE_WRITE,
       388,
       {text(96, "f"), text(128, "%%tm%%")}},
      {"ProfileFile",
       [&] { return clnGetProfileFile(T, S, "rw\\x.ini"); },
       MSG_PROFILE_FILE,
       388,
       {text(128, "rw\\x.ini"), word(96, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the count below would include the requests of earlier rows.
    sent.clear();
    ASSERT_EQ(c.call(), 0u);
    // An assertion, not an expectation, because the next line reads the first element. A failure
    // here ends the whole test, so later rows are not tried.
    ASSERT_EQ(sent.size(), 1u);
    const MessageBody& b = sent[0].body;
    EXPECT_EQ(sent[0].session, kSession);
    EXPECT_EQ(b.id(), c.id);
    EXPECT_EQ(b.usedLength(), c.length);
    EXPECT_EQ(b.u32At(16), 1u);
    EXPECT_EQ(b.tag(), kTag);
    EXPECT_EQ(b.status(), 0u);
    for (const Field& f : c.fields) {
      // Compares by length and not as C strings, since most words contain zero bytes that would
      // end the comparison early.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.bytes + f.offset), f.bytes.size()),
                f.bytes)
          << "at " << f.offset;
    }
    // Nothing beyond the used length.
    for (u32 i = c.length; i < kMessageBodySize; ++i) ASSERT_EQ(b.bytes[i], 0) << "at " << i;
  }
}

// Each row must leave the sent list empty, whatever it returns. A result of 0 therefore does not
// prove that a request went out: FileIgnore and FileUpdate return 0 here for result codes that
// leave them nothing to send. The "low byte" rows pass flags that occupy the byte where the
// builder puts its own operation number, and get 87.
TEST_F(Builders, RefusedArgumentsSendNothing) {
  const u32 S = kSession, T = kTag;
  // Each text is one character too long for its field. The name field runs from offset 36 to 166,
  // which is 130 bytes, so 129 characters and the zero fit, as the first test shows. The value
  // field runs from 166 to the used length 556, which is 390 bytes, so 389 characters are the
  // limit.
  const std::string name130(130, 'n'), value390(390, 'v');
  struct Refusal {
    const char* name;
    std::function<u32()> call;
    u32 result;
  } cases[] = {
      {"ExecStart low byte", [&] { return clnTaskExecStart(T, S, 9, 1); }, 87},
      {"GetProperty 130", [&] { return clnGetProperty(T, S, 9, name130.c_str()); }, 87},
      {"GetProperty null", [&] { return clnGetProperty(T, S, 9, nullptr); }, 87},
      {"SetProperty value 390", [&] { return clnSetProperty(T, S, 9, "n", value390.c_str()); }, 87},
      {"DelProperty low byte", [&] { return clnDelProperty(T, S, 9, "n", 2); }, 87},
      {"FileIgnore unchanged", [&] { return clnFileIgnore(T, S, "/a", RC_VIRUS_FOUND, 0, 9); }, 0},
      {"FileUpdate clean", [&] { return clnFileUpdate(T, S, "/a", 0, 0, 9); }, 0},
      {"FileDelete low byte", [&] { return clnFileDelete(T, S, "/a", 2, 0, 9); }, 87},
      {"FileMove low byte", [&] { return clnFileMove(T, S, "/a", "/b", 4, 0, 9); }, 87},
      {"FileRepair low byte", [&] { return clnFileRepair(T, S, "/a", "", 3, 0, 0, 0, 9); }, 87},
      {"FileInfo empty", [&] { return clnFileInfo(T, S, ""); }, 87},
      {"Floppy drive C", [&] { return clnRepairFloppyBoot(T, S, 'c', 0, "a", "b"); }, 87},
      {"Floppy kind 5", [&] { return clnRepairFloppyBoot(T, S, 'A', 5, "a", "b"); }, 87},
      {"Floppy texts 358+2",
       [&] {
         // The texts share the space from offset 37 to the used length 396, which is 359 bytes.
         // 200 + 158 characters and two zeros need 360, one too many; the call after the loop uses
         // 157 and fills the space exactly.
         return clnRepairFloppyBoot(T, S, 'A', 0, std::string(200, 'x').c_str(),
                                    std::string(158, 'y').c_str());
       },
       87},
      {"ProfileGet without file", [&] { return clnGetProfileString(T, S, "s", "k", nullptr); }, 87},
      {"TCPIP disabled", [&] { return clnInitializeTCPIP(T, S, 0x100); }, 50},
      {"SystemResults", [&] { return clnSystemResults(1, 2); }, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    // An expectation, so one wrong result still lets the remaining rows run.
    EXPECT_EQ(c.call(), c.result);
    EXPECT_TRUE(sent.empty());
  }
  // The longest texts that fit are sent.
  EXPECT_EQ(clnRepairFloppyBoot(T, S, 'A', 4, std::string(200, 'x').c_str(),
                                std::string(157, 'y').c_str()),
            0u);
}

// Covers two things the tables leave out: a sender's error code comes back as the builder's
// result, and clnDistributeMessage works on the caller's body in place.
TEST_F(Builders, UnknownSessionIsRefusedAndDistributeRewritesTheCallersBody) {
  EXPECT_EQ(clnLoginInfo(kTag, 5), 87u);  // the sender knows no session 5
  MessageBody b = MessageBody::request(MSG_CONFIG_CHANGED, 1584, 0);
  // A marker in the payload, to show below that the rewriting of the header leaves this word
  // alone.
  b.setU32(32, 1);
  // Drops the session 5 request, which was recorded although it was refused. The count of one
  // below depends on this.
  sent.clear();
  EXPECT_EQ(clnDistributeMessage(kSession, &b), 0u);
  // The original id has moved to the parameter and the id itself is now MSG_DISTRIBUTE. The
  // caller's body stays that way after the call, so code that still needs the original id must not
  // read it from there with id().
  EXPECT_EQ(b.id(), MSG_DISTRIBUTE);
  EXPECT_EQ(b.param(), MSG_CONFIG_CHANGED);
  ASSERT_EQ(sent.size(), 1u);
  // The sender got the body after the rewriting, with the original id already in the parameter.
  EXPECT_EQ(sent[0].body.param(), MSG_CONFIG_CHANGED);
  EXPECT_EQ(sent[0].body.u32At(32), 1u);
}
