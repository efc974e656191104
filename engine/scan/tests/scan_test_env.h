// Test set-up of the scan-object tests: a private root (runtime directory, data and log folders,
// settings file) with the shared record mapped, the system areas pointed at image files, and a fake
// unpacking module whose containers are files ending in ".fake" with members kept in a table.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/files.h"
#include "core/folders.h"
#include "core/server_cfg.h"
#include "core/startup.h"
#include "core/system_areas.h"
#include "core/tests/process_tmp.h"
#include "engine/scan/scan_object.h"
#include "engine/scan/unpack_table.h"

namespace scantest {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the bytes are in the file on return.
// A failed open goes unreported.
inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Members of the fake packs: full member name -> bytes.
inline std::map<std::string, std::string>& fakeMembers() {
  // One map serves the whole process, so members outlive a test until ScanEnv::SetUp clears them.
  // Keys are the container's path, a backslash and the member.
  static std::map<std::string, std::string> m;
  return m;
}

// The job hands the module its containers as names of files it holds open: such a name with the
// container's path in place of the open file's, as the fakes know them.
inline std::string throughOpenFile(const std::string& name) {
  const std::string prefix = "/proc/self/fd/";
  if (name.compare(0, prefix.size(), prefix) != 0) return name;
  // With descriptor 7 open on /tmp/a.fake, "/proc/self/fd/7\x.txt" becomes "/tmp/a.fake\x.txt".
  // Without a backslash the whole name is the link.
  const size_t end = name.find('\\');
  char target[4096];
  // readlink adds no terminating zero, so the string is built from the count n. On failure the
  // name goes back unchanged.
  const ssize_t n = ::readlink(name.substr(0, end).c_str(), target, sizeof target);
  if (n <= 0) return name;
  return std::string(target, static_cast<size_t>(n)) +
         (end == std::string::npos ? std::string() : name.substr(end));
}

inline u32 fakeGetFileData(const char* name, plat::FindData* data, u32* packId, i32* offset) {
  u32 length = 0;
  // An offset above zero is kept as the caller's. Otherwise it is worked out from the name as
  // passed, before the descriptor path is replaced, and is -1 when the look-up fails.
  if (*offset <= 0) *offset = aFindRealBaseFile(name, &length) == 0 ? static_cast<i32>(length) : -1;
  std::string n = throughOpenFile(name);
  auto it = fakeMembers().find(n);
  // Low 16 bits all set ask for the pack type to be found; any other value stays as the caller
  // gave it.
  if ((*packId & 0xFFFF) == 0xFFFF) *packId = it == fakeMembers().end() ? 0 : PACK_ZIP;
  // Without a data block the call answers just pack type and offset, and succeeds even for an
  // unknown member.
  if (!data) return 0;
  if (it == fakeMembers().end()) return 50;
  std::memset(data, 0, sizeof *data);
  // With no backslash rfind gives npos, and npos + 1 wraps to 0, so the whole name is taken.
  std::string member = n.substr(n.rfind('\\') + 1);
  std::strncpy(data->fileName, member.c_str(), sizeof data->fileName - 1);
  data->setSize(it->second.size());
  return 0;
}

// Writes the member's bytes to target and sets the object's size to match; for an unknown member
// neither is touched.
inline u32 fakeUnpackFile(ScanObject* object, const char* target, u32) {
  auto it = fakeMembers().find(throughOpenFile(object->name));
  if (it == fakeMembers().end()) return 34602;
  writeBytes(target, it->second);
  object->size = it->second.size();
  return 0;
}

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string sourceDir() {
  const char* d = std::getenv("QN_SOURCE_DIR");
  return d ? d : ".";
}

inline std::string binDir() {
  const char* d = std::getenv("QN_BIN_DIR");
  return d ? d : ".";
}

inline std::string processTmp() { return qntest::processTmp(); }

inline std::string tempFolder() { return processTmp() + "/_Quarn32.tm~"; }

// Tests fill fakeMembers, disks_ and drives_ after SetUp, which has already cleared the member
// table and installed the device look-ups.
class ScanEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qn_scanXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    processTmp();
    for (const char* d : {"run", "rw", "log", "data"}) fs::create_directories(root_ / d);
    ::setenv("QUARN32_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("QUARN32_MACHINE_HIVE", (root_ / "machine.reg").c_str(), 1);
    ::setenv("Quarn32_RWPath", (root_ / "rw").c_str(), 1);
    ::setenv("Quarn32_LOGPath", (root_ / "log").c_str(), 1);
    // The file must be complete before qncoreInitialize. Overridden lines need their own line
    // ends, or "[Client]" would join the last server line.
    std::ofstream(root_ / "rw" / "Quarn32.ini") << "[Server]\r\n"
                                                << serverLines() << "[Client]\r\n"
                                                << clientLines();
    // Has to follow the setenv calls and precede qncoreInitialize, so that start-up works with the
    // private folders.
    qn::reloadProcessFolders();
    ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
    qn::SystemAreaDevices devices;
    // The maps are searched at each call, so a test may add images after SetUp; an unlisted disk
    // gives an empty path.
    devices.disk = [this](u32 disk) {
      auto it = disks_.find(disk);
      return it == disks_.end() ? std::string() : it->second;
    };
    devices.drive = [this](char letter) {
      auto it = drives_.find(letter);
      return it == drives_.end() ? std::string() : it->second;
    };
    devices.memory = (root_ / "mem").string();
    qn::setSystemAreaDevices(devices);
    fakeMembers().clear();
  }
  void TearDown() override {
    setUnpackApi({});
    // The installed look-ups hold this fixture's address, so they are replaced before it is
    // destroyed.
    qn::setSystemAreaDevices({});
    while (globalServerCfg) qncoreClose(false);
    for (const char* v :
         {"QUARN32_RUNTIME_DIR", "QUARN32_MACHINE_HIVE", "Quarn32_RWPath", "Quarn32_LOGPath"})
      ::unsetenv(v);
    // Repeated after the variables are gone, so the next test does not inherit folders under the
    // removed root.
    qn::reloadProcessFolders();
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }
  virtual std::string serverLines() const { return ""; }
  virtual std::string clientLines() const { return ""; }

  void useFakeUnpack() {
    UnpackApi api;
    api.qnunpackGetFileData = fakeGetFileData;
    api.qnunpackUnpackFile = fakeUnpackFile;
    setUnpackApi(api);
  }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string p = (root_ / "data" / name).string();
    writeBytes(p, bytes);
    return p;
  }
  // Writes beside the data folder; the returned path can go into disks_ or drives_, and the name
  // "mem" supplies the memory image.
  std::string image(const std::string& name, const std::string& bytes) {
    std::string p = (root_ / name).string();
    writeBytes(p, bytes);
    return p;
  }

  fs::path root_;
  std::map<u32, std::string> disks_;
  std::map<char, std::string> drives_;
};

}  // namespace scantest
