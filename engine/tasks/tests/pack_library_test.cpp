// Binding of the unpacking module: all thirteen entry points or none.
#include "engine/tasks/pack_library.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "engine/tasks/tasks_server.h"
#include "engine/tasks/tests/task_test_support.h"
#include "protocol/message_ids.h"

using namespace qn::tasks;

namespace {
// QN_FAKE_UNPACK_DIR must be set, since a std::string cannot be built from the null that getenv
// gives otherwise.
std::string fakeModule(const char* name) {
  return std::string(std::getenv("QN_FAKE_UNPACK_DIR")) + "/" + name;
}
}  // namespace

TEST(PackLibrary, AllEntryPointsOrNone) {
  ::unsetenv("QN_FAKE_PACKS");
  // The expected value serves twice: as the pack count that load answers and, by being zero or
  // not, as whether the module stays bound. A module that loads whole but starts no pack therefore
  // counts as unbound.
  struct Case {
    const char* what;
    std::string path;
    const char* packs;
    u32 expected;
  } cases[] = {
      {"complete", fakeModule("libqn_fake_unpack.so"), "3", 3},
      {"no qnunpackMoveFile", fakeModule("libqn_fake_unpack_partial.so"), "3", 0},
      {"no pack enabled", fakeModule("libqn_fake_unpack.so"), "0", 0},
      {"no module", fakeModule("missing.so"), "3", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("QN_FAKE_PACKS", c.packs, 1);
    PackLibrary lib;
    EXPECT_EQ(lib.load(c.path, nullptr), c.expected);
    EXPECT_EQ(lib.bound(), c.expected != 0);
    EXPECT_EQ(lib.api().qnunpackMoveFile != nullptr, c.expected != 0);
    // The scan objects see the same table.
    EXPECT_EQ(unpackApi().complete(), c.expected != 0);
  }
  ::unsetenv("QN_FAKE_PACKS");
}

TEST(PackLibrary, TheServerHandsResultsClosesToTheModuleAndClosesItAtStop) {
  tasktest::TempDir dir("qnpack");
  std::string trace = (dir.path / "trace").string();
  ::setenv("QN_FAKE_TRACE", trace.c_str(), 1);
  tasktest::FakeHost host;
  host.addSession(1, {"u", "g", 0, 0, 0, 0});
  // The second round has no module: the results close must still be answered 0, and the trace must
  // gain no line.
  for (bool withModule : {true, false}) {
    TasksConfig c;
    c.files.path = (dir.path / "orx32c.dat").string();
    if (withModule) c.packModule = fakeModule("libqn_fake_unpack.so");
    TasksServer server(c, host);
    ASSERT_EQ(server.start(), 0u);
    EXPECT_EQ(server.packCount(), withModule ? 3u : 0u);
    MessageBody b = MessageBody::request(MSG_RESULTS_CLOSE, 32, 1);
    b.setSession(1);
    b.setHandle(77);
    MessageRecord r = MessageRecord::wrap(b, 0);
    EXPECT_EQ(server.handle(r), 0u);
    server.stop();
  }
  // The 77 is the handle of the message, passed through to qnunpackResultsClose; the close line
  // comes from server.stop(). One pair of lines proves that only the first round reached the
  // module.
  EXPECT_EQ(tasktest::readFile(trace), "results 77\nclose 0\n");
  ::unsetenv("QN_FAKE_TRACE");
}
