// The synchronous client without a server: the link's sender is caught and answers (or not)
// through sclAddMessage, as QnLink's callback would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include "client/link/link_internal.h"
#include "client/sync/qnsynclink.h"
#include "client/sync/tests/language_env.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

using namespace std::chrono_literals;

namespace {

constexpr u32 kSession = 21;

class SyncClient : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qnsclXXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("QUARN32_RUNTIME_DIR", dir.c_str(), 1);
    qn::link::setSender([this](u32 session, MessageBody& b) -> u32 {
      sent.push_back(b);
      if (session != kSession) return 87;
      if (answer) {
        MessageBody a = b;
        a.setSession(session);
        answer(a);
        sclAddMessage(a.bytes);
      }
      return 0;
    });
    ASSERT_EQ(sclInitClient(&SyncClient::callback, SCL_NO_SERVER_START, 300), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(sclFreeClient(false), 0u);
    qn::link::setSender(nullptr);
    std::filesystem::remove_all(dir);
  }
  static u32 callback(void*, u32) { return 0; }

  std::string dir;
  std::vector<MessageBody> sent;
  std::function<void(MessageBody&)> answer;  // null: the server never answers
};

MessageBody resultBody(u32 status, u8 lowFlags) {
  MessageBody b = MessageBody::request(MSG_OBJECT_RESULT, 380, 0);
  b.setStatus(status);
  b.setSession(kSession);
  b.setText(kResultObjectName, kResultObjectNameSize, "/srv/a.com");
  b.setU32(kResultValue316, 0x1800);
  b.setU32(kResultValue320, 320);
  b.setU32(kResultValue376, 376);
  b.setText(kResultVirusName, kResultVirusNameSize, "Eicar");
  b.bytes[kResultFlags] = lowFlags;
  return b;
}

}  // namespace

TEST_F(SyncClient, AnswersTimeOutsAndRefusals) {
  // Answered: the status and the copied-out value.
  answer = [](MessageBody& a) { a.setText(kPropertyValue, kPropertyValueSize, "value"); };
  char out[16] = "x";
  u32 size = sizeof out;
  EXPECT_EQ(sclGetProperty(kSession, 3, "Name", out, &size), 0u);
  EXPECT_STREQ(out, "value");
  EXPECT_EQ(size, 5u);
  size = 5;  // exactly the length: no room for the NUL
  EXPECT_EQ(sclGetProperty(kSession, 3, "Name", out, &size), 122u);
  EXPECT_STREQ(out, "");
  answer = [](MessageBody& a) { a.setSubCommand(0x77); };
  EXPECT_EQ(sclNewTask(kSession, 0), 0x77u);

  // Unknown session: refused at once, no waiting for the time-out.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(sclDeleteTask(kSession + 1, 3), 87u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms);

  // Unanswered: 1460, also when the previous use of the record was answered.
  answer = nullptr;
  EXPECT_EQ(sclDeleteTask(kSession, 3), 1460u);
  EXPECT_EQ(sclNewTask(kSession, 0), 0u);
  // The server-check callback gives up when the link knows no such session.
  SynchroTimeoutCallback old = sclSetTimeoutCallback(nullptr);
  ASSERT_NE(old, nullptr);
  sclSetTimeoutCallback(old);

  // A remote profile read that fails hands back the default.
  answer = [](MessageBody& a) { a.setStatus(2); };
  char value[32];
  EXPECT_EQ(sclGetProfileString(kSession, "S", "K", value, sizeof value, "def", "f.ini"), 2u);
  EXPECT_STREQ(value, "def");
  EXPECT_EQ(sclGetProfileString(kSession, "S", "K", value, 3, "def", "f.ini"), 122u);
}

TEST_F(SyncClient, SecondInitAndItsFreeOnlyCount) {
  EXPECT_EQ(sclInitClient(&SyncClient::callback, SCL_NO_SERVER_START, 300), 0u);
  EXPECT_EQ(sclFreeClient(false), 0u);
  answer = [](MessageBody&) {};
  EXPECT_EQ(sclFlushTask(kSession, 1), 0u);  // the client object is still there
}

TEST_F(SyncClient, FoundItemsAndTheirOperations) {
  struct Case {
    const char* name;
    u32 status;
    u32 flags;
    u32 itemStatus;
  } cases[] = {{"virus", RC_VIRUS_FOUND, FOUND_VIRUS | 0x5, 0},
               {"changed", RC_CHANGED, FOUND_CHANGED | 0x5, 0},
               {"not scanned", RC_NOT_SCANNED, 0x5, RC_NOT_SCANNED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBody b = resultBody(c.status, 0x5);
    FoundItem item;
    EXPECT_EQ(sclInitResult(&item, b.bytes), 0u);
    EXPECT_EQ(item.flags, c.flags);
    EXPECT_EQ(item.status, c.itemStatus);
    EXPECT_STREQ(item.name, "/srv/a.com");
    EXPECT_EQ(item.session, kSession);
    EXPECT_EQ(item.value376, 376u);
    if (c.status != RC_NOT_SCANNED) {
      EXPECT_STREQ(reinterpret_cast<char*>(item.data), "Eicar");
    }
  }

  // Accept and ignore concern changed files only: anything else is refused and left unmarked.
  FoundItem virus;
  MessageBody vb = resultBody(RC_VIRUS_FOUND, 0);
  sclInitResult(&virus, vb.bytes);
  EXPECT_EQ(sclFileAccept(SCL_MODE_NO_WAIT, &virus), 87u);
  EXPECT_EQ(virus.flags, FOUND_VIRUS);
  EXPECT_TRUE(sent.empty());

  // Without waiting: tag 0, the task from the caller's record, the value at 564.
  FoundItem changed;
  MessageBody cb = resultBody(RC_CHANGED, 0);
  sclInitResult(&changed, cb.bytes);
  const u32 taskRecord[3] = {0, 0, 0x99};
  changed.taskRecord = taskRecord;
  changed.flags |= FOUND_TASK_VALID;
  EXPECT_EQ(sclFileAccept(SCL_MODE_NO_WAIT, &changed), 0u);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tag(), 0u);
  EXPECT_EQ(sent[0].u32At(kFileActionAction), kFileActionAccept);
  EXPECT_EQ(sent[0].handle(), 0x99u);
  EXPECT_EQ(sent[0].u32At(kFileActionValue564), 376u);
  EXPECT_EQ(changed.flags >> FOUND_OP_SHIFT, FOUND_OP_ACCEPT);
  EXPECT_TRUE(changed.flags & FOUND_OP_REQUESTED);
  // Done once with status 0: a second accept or ignore is skipped.
  EXPECT_EQ(sclFileIgnore(SCL_MODE_NO_WAIT, &changed), 0u);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(changed.flags >> FOUND_OP_SHIFT, FOUND_OP_ACCEPT);
  // Any other finding is ignored without a message.
  FoundItem finding{};
  finding.flags = FOUND_VIRUS;
  finding.status = 5;
  EXPECT_EQ(sclFileIgnore(SCL_MODE_WAIT, &finding), 0u);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(finding.status, 0u);
  EXPECT_EQ(finding.flags >> FOUND_OP_SHIFT, FOUND_OP_IGNORE);
  EXPECT_TRUE(finding.flags & FOUND_OP_REQUESTED);

  // Waiting: the answer's status lands in the item; the repair kind follows the change bits.
  answer = [](MessageBody& a) { a.setStatus(RC_REPAIR_FAILED); };
  sent.clear();
  EXPECT_EQ(sclFileRepair(SCL_MODE_WAIT, &changed, 0x10000), RC_REPAIR_FAILED);
  EXPECT_EQ(changed.status, RC_REPAIR_FAILED);
  EXPECT_EQ(changed.flags >> FOUND_OP_SHIFT, FOUND_OP_REPAIR);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].u32At(kFileActionAction), 0x10000u | kFileActionRepair);
  EXPECT_EQ(sent[0].u32At(kFileActionValue556), 320u);
  EXPECT_EQ(sent[0].u32At(kFileActionValue560), 0x1800u);
  answer = [](MessageBody&) {};
  EXPECT_EQ(sclFileMove(SCL_MODE_WAIT, &virus, "/q/a.com", 0), 0u);
  ASSERT_NE(virus.moveTarget, nullptr);
  EXPECT_STREQ(virus.moveTarget, "/q/a.com");
  std::free(virus.moveTarget);
  EXPECT_EQ(sclFileDelete(7, &virus, 0), 0u);  // another mode only marks the item
  EXPECT_EQ(virus.flags >> FOUND_OP_SHIFT, FOUND_OP_DELETE);
}

TEST(SyncHelpers, TaskStateAndDefinitionsAge) {
  struct Case {
    u32 state;
    u32 taskFlags;
    u32 expected;
  } cases[] = {
      {0x123, 0, 0},  // bits 0, 1, 5 and 8 cleared
      {0, 1u << 31, 0x1},
      {0, (1u << 31) | (1u << 29), 0x101},
      {0, (1u << 31) | (1u << 28), 0x3},
      {0, 1u << 29, 0},  // without bit 31 neither running bit
      {0, (1u << 24) | (1u << 30), 0xA0},
      {0x400, 1u << 31, 0x401},
  };
  for (const auto& c : cases) {
    u8 block[464] = {};
    std::memcpy(block + 4, &c.taskFlags, 4);
    EXPECT_EQ(sclTranslateTaskState(c.state, block), c.expected) << std::hex << c.taskFlags;
  }
  const u32 now = static_cast<u32>(std::time(nullptr));
  EXPECT_FALSE(sclCheckQDFTime(now - 1259u * 86400u));
  EXPECT_TRUE(sclCheckQDFTime(now - 1260u * 86400u));
  EXPECT_FALSE(sclCheckQDFTime(now + 86400u));
}

using DiskettePresent = synctest::LanguageEnv;

TEST_F(DiskettePresent, WithoutTheSharedLibraryDoesNothing) {
  // No QnShared.so in this program folder: nothing to show, result 0.
  EXPECT_EQ(sclDiskettePresent("/media/floppy/"), 0u);
  EXPECT_EQ(sclDiskettePresent(nullptr), 0u);
}
