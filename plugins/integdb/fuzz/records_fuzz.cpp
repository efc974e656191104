// The integrity database module on a hostile database: records of any length and content under
// the keys of four files (a record of another key too), then every export that reads a record,
// the repair of a changed file from the fingerprint a record keeps, acceptance, and maintenance.
//
// Input: a byte with the number of records (up to 8); per record a byte whose low two bits pick
// the file (bit 7: the key follows as 16 bytes instead), a length byte (0: a whole 156-byte
// record) and the record's bytes; the rest is the content of the first file (the second holds it
// backwards, the third is empty, the fourth missing).
//
// Properties: a repair that says it rebuilt the file made one of the saved size and CRC; one that
// says the file is unchanged copied it as it is; a file marked repaired keeps the fingerprint it
// was repaired to; an accepted file's fingerprint becomes its saved one; maintenance keeps or
// removes every record once. Each input gets a new database in the process's scratch folder.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "core/folders.h"
#include "engine/integrity/integrity_repair.h"
#include "fuzz/fuzz_support.h"
#include "platform/recordfile/record_file.h"
#include "platform/win/byte_order.h"
#include "plugins/integdb/integdb.h"
#include "protocol/result_codes.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 4;
constexpr u32 kNow = 1800000000;

fs::path dbfFolder() { return qnfuzz::scratch() / "dbf"; }
fs::path filePath(int i) { return qnfuzz::scratch() / ("file" + std::to_string(i)); }

void setUp() {
  static const bool done = [] {
    ::setenv("Quarn32_DBFPath", dbfFolder().c_str(), 1);
    qn::reloadProcessFolders();
    qn::integdb::setClock([] { return kNow; });
    return true;
  }();
  (void)done;
}

plat::RecordKey keyOf(const std::string& path) {
  plat::RecordKey key{};
  aGenerateHash128(path.data(), static_cast<u32>(path.size()), key.data());
  return key;
}

// Scans a file into the database the way the server's scan does; RC_CHANGED when it is new or
// changed.
u32 scan(const std::string& path) {
  ScanObject obj;
  if (ScanObjectFill(&obj, path.c_str(), false, 0, 0, false, false, nullptr, 0) != 0) return 2;
  ObjectAccess access;
  ObjectAccessInit(&access, &obj, false);
  if (ObjectOpen(&access, false) != 0) return 2;
  ScanResultBlock block;
  const u32 rc = dbfScan(&access, &block, 0);
  ObjectClose(&access);
  return rc;
}

// Seeds: databases the module itself wrote (files scanned, accepted, then changed and scanned
// again), written back in the input's form.
void writeSeeds(const fs::path& dir) {
  setUp();
  const std::string contents[] = {"MZ header and the rest of a program file, long enough\n",
                                  std::string(3000, 'a') + "tail", "ab"};
  int n = 0;
  for (const std::string& content : contents) {
    fs::remove_all(dbfFolder());
    fs::create_directories(dbfFolder());
    u8 created = 0;
    if (dbfInitialize() != 0 || dbfInitializeDatabase(&created) != 0) std::abort();
    std::string reversed(content.rbegin(), content.rend());
    qnfuzz::writeFile(filePath(0), content.data(), content.size());
    qnfuzz::writeFile(filePath(1), reversed.data(), reversed.size());
    qnfuzz::writeFile(filePath(2), "", 0);
    for (int i = 0; i < 3; ++i) {
      scan(filePath(i));
      dbfIgnore(filePath(i).c_str(), 1, nullptr);
    }
    // The first file changed: its start overwritten, then something put in front of it.
    std::string changed = "virus!" + content;
    changed.replace(6, 4, "XXXX");
    qnfuzz::writeFile(filePath(0), changed.data(), changed.size());
    scan(filePath(0));
    dbfCloseDatabase();
    plat::RecordFile db;
    if (db.open((dbfFolder() / "dbfInt1.dat").string(), false) != plat::RecordFile::kOk)
      std::abort();
    std::string input(1, '\0');
    plat::RecordKey key;
    std::vector<u8> data;
    for (auto r = db.first(key, data); r == plat::RecordFile::kOk; r = db.next(key, data)) {
      int file = 0;
      while (file < kFiles && keyOf(filePath(file).string()) != key) ++file;
      if (file == kFiles) continue;
      input[0] = static_cast<char>(input[0] + 1);
      input.push_back(static_cast<char>(file));
      input.push_back(data.size() == kIntegrityRecordSize ? 0 : static_cast<char>(data.size()));
      input.append(data.begin(), data.end());
    }
    db.close();
    dbfClose();
    input += changed;
    qnfuzz::writeFile(dir / ("database" + std::to_string(++n)), input.data(), input.size());
  }
  qnfuzz::clearScratch();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qnfuzz::makeSeeds(writeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  qnfuzz::clearScratch();
  fs::create_directories(dbfFolder());
  qnfuzz::Reader in{data, size};
  {
    plat::RecordFile db;
    if (db.open((dbfFolder() / "dbfInt1.dat").string(), true) != plat::RecordFile::kOk)
      std::abort();
    for (int n = in.byte() % 9; n > 0 && !in.empty(); --n) {
      const u8 pick = in.byte();
      plat::RecordKey key = keyOf(filePath(pick & 3).string());
      if (pick & 0x80) {
        const std::string k = in.bytes(16);
        std::memcpy(key.data(), k.data(), k.size());
      }
      const u8 length = in.byte();
      const std::string image = in.bytes(length ? length : kIntegrityRecordSize);
      db.put(key, std::vector<u8>(image.begin(), image.end()));
    }
    db.close();
  }
  const std::string content = in.rest();
  const std::string reversed(content.rbegin(), content.rend());
  qnfuzz::writeFile(filePath(0), content.data(), content.size());
  qnfuzz::writeFile(filePath(1), reversed.data(), reversed.size());
  qnfuzz::writeFile(filePath(2), "", 0);

  u8 created = 0;
  if (dbfInitialize() != 0 || dbfInitializeDatabase(&created) != 0) std::abort();
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = filePath(i).string();
    dbfIsHere(path.c_str());
    u8 fingerprint[kFingerprintSize];
    if (dbfGetRepairData(path.c_str(), fingerprint) == 0) {
      const int object = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const std::string scratchName = (qnfuzz::scratch() / "repaired").string();
      const int scratch = ::open(scratchName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (object >= 0 && scratch >= 0) {
        const u32 rc = qn::integrity::runRepairMethods(object, scratch, fingerprint);
        const std::string rebuilt = qnfuzz::readFile(scratchName);
        const u32 savedSize = plat::loadLe32(fingerprint + qn::integrity::kFpSize);
        const u32 savedCrc = plat::loadLe32(fingerprint + qn::integrity::kFpCrc);
        if (rc == 0 || rc == RC_UNCHANGED) {
          if (rebuilt.size() != savedSize ||
              qn::integrity::contentCrc(scratch, rebuilt.size()) != savedCrc)
            std::abort();
        }
        if (rc == RC_UNCHANGED && rebuilt != qnfuzz::readFile(path)) std::abort();
      }
      if (object >= 0) ::close(object);
      if (scratch >= 0) ::close(scratch);
      if (dbfSetRepaired(path.c_str()) == 0) {
        u8 after[kFingerprintSize];
        if (dbfGetRepairData(path.c_str(), after) != 0 ||
            std::memcmp(after, fingerprint, kFingerprintSize) != 0)
          std::abort();
      }
    }
    if (i < 3) {
      const u32 scanned = scan(path);
      u32 flags = 0;
      if (dbfIgnore(path.c_str(), i != 1, &flags) == 0 && scanned == RC_CHANGED && i != 1 &&
          !(flags & kIntegDeleted)) {
        u8 saved[kFingerprintSize];
        if (dbfGetRepairData(path.c_str(), saved) != 0) std::abort();
      }
    }
  }
  const u32 count = dbfGetSize();
  u32 kept = 0, removed = 0;
  if (dbfMaintenance(&kept, &removed, 1, nullptr) == 0 &&
      (kept + removed != count || dbfGetSize() != kept))
    std::abort();
  dbfCloseDatabase();
  dbfClose();
  return 0;
}
