// A console run on a private QnEngine through the server message client: three EICAR files, a
// clean file and (when not root) an unreadable one give three virus records and the virus count,
// one report line per object, the unreadable file stored with the settings bit and the clean one
// with ErrorSuccess.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>

#include "platform/win/registry.h"
#include "ui/console/results/found_files.h"
#include "ui/console/server/object_results.h"
#include "ui/console/server/server_client.h"
#include "ui/console/tests/console_client_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using consoletest::readAll;
using consoletest::serveUntil;

// The shared settings with "store access errors" on; everything else as in the console.
class StoreAccessErrors : public ObjectResultsHost {
 public:
  bool settingsFlag(u32 mask) override { return (mask & 0x2) != 0; }
};

class ObjectResultsEngine : public consoletest::ConsoleClientEngine {};

TEST_F(ObjectResultsEngine, ARunReportsEachObjectOnceAndStoresItsFindings) {
  const fs::path data = root_ / "data";
  fs::create_directories(data);
  std::vector<std::string> objects;
  for (const char* name : {"a.com", "b.com", "c.com"}) {
    std::ofstream(data / name, std::ios::binary) << consoletest::kEicar;
    objects.push_back((data / name).string());
  }
  std::ofstream(data / "clean.com") << std::string(4096, 'c');
  objects.push_back((data / "clean.com").string());
  const bool root = ::geteuid() == 0;
  if (!root) {
    std::ofstream(data / "locked.txt") << "no reading";
    fs::permissions(data / "locked.txt", fs::perms::none);
    objects.push_back((data / "locked.txt").string());
  }
  const fs::path report = root_ / "log" / "run.rpt";
  // The report's texts come from the English module.
  plat::regSetDword(plat::kHKeyCurrentUser, "Software\\Orlex Software\\Quarn32\\3.0", "Locale",
                    1033);
  ASSERT_EQ(sclInitLibrary(true), 0u);
  languageLoaded_ = true;

  startClient();
  StoreAccessErrors settings;
  client_->SetResultsHost(&settings);
  ASSERT_EQ(client_->Init(), 0u);
  client_->clientFlags |= CLIENT_REPORT_CLEAN;
  const u32 session = comGetLocal();
  ASSERT_NE(session, 0u);

  _STask* record = makeTask(session, {{"TaskName", "Object results"},
                                      {"FlagsScan", "00000001"},
                                      {"FlagsArea", "00000000"},
                                      {"InclAreas", data.string() + "+"},
                                      {"FlagsGui", "00000100"},
                                      {"FlagsEngine", "00200000"},
                                      {"FlagsFile", "00000001"},
                                      {"ReportFile", report.string()}});
  ASSERT_NE(record, nullptr);
  comRefTask(record, -1);
  CConsoleTask* task = nullptr;
  ASSERT_TRUE(serveUntil([&] {
    task = client_->FindTaskByPath("Object results", false);
    if (task != nullptr) comRefTask(task->Record(), -1);
    return task != nullptr;
  }));
  task->SetStaleGroups(0xFFFFFFFF);
  ASSERT_EQ(task->Start(true), 0u);
  // Virus warnings come to this (the UI) thread meanwhile.
  ASSERT_TRUE(serveUntil([&] {
    return (task->RecordFlags() & (TASKREC_RUNNING | TASKREC_PREPARED)) == 0 &&
           fs::exists(report);
  }));

  const auto records = [&](u32 flag) {
    u32 n = 0;
    std::lock_guard guard(store_->Lock());
    for (FoundRecord* r = store_->First(); r != nullptr; r = r->next)
      n += (r->item.flags & flag) != 0 || (flag == 0 && r->item.status != 0);
    return n;
  };
  EXPECT_EQ(records(FOUND_VIRUS), 3u);
  EXPECT_EQ(task->Snapshot().stats[3], 3u);
  EXPECT_EQ(task->Snapshot().foundCount, store_->Count());
  {
    std::lock_guard guard(store_->Lock());
    EXPECT_NE(store_->FindRecord(objects[3], task), nullptr) << "clean file kept (ErrorSuccess)";
    if (!root) EXPECT_NE(store_->FindRecord(objects[4], task), nullptr) << "unreadable kept";
  }
  const std::string text = readAll(report);
  for (const std::string& object : objects) {
    size_t count = 0;
    for (size_t at = text.find(object + " ["); at != std::string::npos;
         at = text.find(object + " [", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << object << "\n" << text;
  }
  if (!root) fs::permissions(data / "locked.txt", fs::perms::owner_all);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
