// Test set-up of the unpacking module: a private root (runtime directory, data and program
// folders, settings file) with the shared record mapped, QnUnpack.so loaded from the build's
// program folder and bound as the server binds it, and helpers that run the outside tools that
// make the archives and messages.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/folders.h"
#include "core/server_cfg.h"
#include "core/startup.h"
#include "core/tests/process_tmp.h"
#include "core/tests/scratch_dir.h"
#include "engine/scan/unpack_table.h"
#include "platform/win/module.h"

namespace unpacktest {

namespace fs = std::filesystem;

inline std::string readBytes(const std::string& path) { return qntest::readFile(path); }
inline void writeBytes(const std::string& path, const std::string& bytes) {
  qntest::writeFile(path, bytes);
}

// Runs a command line that the test built from its own paths; its output (with its errors) and
// exit status.
inline std::string run(const std::string& command, int* status = nullptr) {
  int st = -1;
  std::string out = qntest::runCapture(command + " 2>&1", &st);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

using qntest::binDir;
using qntest::processTmp;
using qntest::sourceDir;

inline const char kEicar[] =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

struct Member {
  std::string container;
  std::string name;  // the record's file name
  u32 packId = 0;
  u32 attributes = 0;
  u64 size = 0;
};

struct Listing {
  std::vector<Member> members;
  // What could not be checked: the member's name ("" for the container itself) and the reason.
  std::vector<std::pair<std::string, u32>> unchecked;
  u32 stopAfter = 0;  // answer 1444 after this many members (0: never)
};

inline u32 collect(void* user1, void*, const char* container, const plat::FindData* record, u32,
                   u32, u32 packId, u32 unchecked, u32, u32) {
  auto* l = static_cast<Listing*>(user1);
  if (unchecked) {
    l->unchecked.emplace_back(record ? record->fileName : "", unchecked);
    return 0;
  }
  l->members.push_back({container, record->fileName, packId, record->attributes, record->size()});
  return l->stopAfter && l->members.size() >= l->stopAfter ? 1444 : 0;
}

class UnpackEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qn_unpackXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    processTmp();
    for (const char* d : {"run", "rw", "ro", "data"}) fs::create_directories(root_ / d);
    ::setenv("QUARN32_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("QUARN32_MACHINE_HIVE", (root_ / "machine.reg").c_str(), 1);
    ::setenv("Quarn32_RWPath", (root_ / "rw").c_str(), 1);
    ::setenv("Quarn32_ROPath", (root_ / "ro").c_str(), 1);
    std::ofstream(root_ / "rw" / "Quarn32.ini") << settings();
    qn::reloadProcessFolders();
    ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
    module_ = plat::Module(binDir() + "/QnUnpack.so");
    ASSERT_TRUE(module_.loaded()) << module_.error();
    ASSERT_TRUE(bindUnpackApi(module_, api_));
  }
  void TearDown() override {
    api_.qnunpackClose();
    module_.free();
    while (globalServerCfg) qncoreClose(false);
    for (const char* v :
         {"QUARN32_RUNTIME_DIR", "QUARN32_MACHINE_HIVE", "Quarn32_RWPath", "Quarn32_ROPath"})
      ::unsetenv(v);
    qn::reloadProcessFolders();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  virtual std::string settings() const { return "[Server]\r\n"; }

  // Initialises the module and sets up task 1 for `mask`.
  void start(u32 mask = 0x3F000) {
    ASSERT_GT(api_.qnunpackInitialize(nullptr), 0u);
    ASSERT_EQ(api_.qnunpackTaskInit(1, mask), 0u);
  }

  std::string data(const std::string& name) const { return (root_ / "data" / name).string(); }

  // Recognises and lists a container as the server's walk does.
  u32 list(const std::string& container, Listing& out, u32 mask = 0x3F000) {
    u32 slot = 99, packId = 0;
    if (!api_.qnunpackIsPacked(container.c_str(), &mask, &slot, &packId)) return 0xDEAD;
    return api_.qnunpackFindNames(container.c_str(), 1, collect, &out, nullptr, 7, 8, slot);
  }

  // A scan object for a listed member, as the server fills it.
  static void describe(ScanObject& object, const Member& m) {
    ScanObjectInit(&object);
    const std::string name = m.container + "\\" + m.name;
    ScanObjectSetName(&object, name.c_str());
    object.packId = m.packId;
    object.memberOffset = static_cast<i32>(m.container.size());
  }

  u32 extract(const Member& m, std::string& bytes) {
    ScanObject object;
    describe(object, m);
    const std::string target = (root_ / "out.bin").string();
    const u32 rc = api_.qnunpackUnpackFile(&object, target.c_str(), 0);
    bytes = rc == 0 ? readBytes(target) : std::string();
    if (rc == 0) {
      EXPECT_EQ(object.size, bytes.size());
    }
    return rc;
  }

  u32 remove(const Member& m) {
    ScanObject object;
    describe(object, m);
    return api_.qnunpackDeleteFile(&object, 0);
  }

  u32 repack(const Member& m, const std::string& bytes) {
    ScanObject object;
    describe(object, m);
    const std::string source = (root_ / "clean.bin").string();
    writeBytes(source, bytes);
    return api_.qnunpackPackFile(&object, source.c_str());
  }

  fs::path root_;
  plat::Module module_;
  UnpackApi api_;
};

}  // namespace unpacktest
