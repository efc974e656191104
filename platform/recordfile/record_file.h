// A keyed record file: fixed 16-byte keys, records of any length, kept in one SQLite table
// (WITHOUT ROWID, keyed by the key) in WAL mode. Writes are gathered into transactions of at most
// kBatchWrites writes or kBatchMillis milliseconds; a crash loses at most the open batch, never a
// committed one (a commit is on disk when it returns), and never leaves a torn file. Not
// thread-safe: the owner locks.
#pragma once
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "platform/win/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace plat {

using RecordKey = std::array<u8, 16>;

class RecordFile {
 public:
  // Larger batches rewrite fewer index pages per record: a build of 100,000 records takes a
  // third of the time of batches of 256.
  static constexpr u32 kBatchWrites = 4096;
  static constexpr u32 kBatchMillis = 500;

  enum Result : u32 { kOk = 0, kNotFound = 1, kEnd = 2, kError = 3 };

  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile() { close(); }

  // Opens an existing file (create: or makes a new empty one). kError when the file is missing
  // (without create), is not such a file, or fails its integrity check.
  Result open(const std::string& path, bool create);
  void close();
  bool isOpen() const { return db_ != nullptr; }

  Result find(const RecordKey& key, std::vector<u8>& record);
  // Adds or replaces the record of key.
  Result put(const RecordKey& key, const std::vector<u8>& record);
  Result remove(const RecordKey& key);
  // Walks in key order: first, then next after the last key returned.
  Result first(RecordKey& key, std::vector<u8>& record);
  Result next(RecordKey& key, std::vector<u8>& record);
  u64 count();
  // Commits the open batch: a write that must outlast a crash is on disk once this returns.
  Result flush();

 private:
  Result step(sqlite3_stmt* stmt, RecordKey* key, std::vector<u8>* record);
  Result wrote();
  Result exec(const char* sql);

  sqlite3* db_ = nullptr;
  sqlite3_stmt *find_ = nullptr, *put_ = nullptr, *remove_ = nullptr, *first_ = nullptr,
               *next_ = nullptr, *count_ = nullptr;
  bool inBatch_ = false;
  u32 batchWrites_ = 0;
  std::chrono::steady_clock::time_point batchStart_;
  RecordKey last_{};
};

}  // namespace plat
