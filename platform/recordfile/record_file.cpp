/*
 * Keeps records in one SQLite table through six statements prepared once in open(). put() and
 * remove() begin a transaction when none is open, and wrote() commits it once it is large or old
 * enough. A batch's age is looked at only when a write arrives, so after the last write the owner
 * needs flush() or close() to have it committed. Apart from count(), the statements run through
 * step(), which leaves them ready to be bound again.
 */
#include "platform/recordfile/record_file.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>

namespace plat {

RecordFile::Result RecordFile::exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? kOk : kError;
}

RecordFile::Result RecordFile::open(const std::string& path, bool create) {
  close();
  struct stat st {};
  if (!create && ::stat(path.c_str(), &st) != 0) return kError;
  // NOMUTEX drops SQLite's own locking of the connection, which relies on the owner's lock
  // instead; NOFOLLOW refuses a path with a symbolic link.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it has to be closed all
    // the same.
    close();
    return kError;
  }
  sqlite3_busy_timeout(db_, 5000);
  // A file that is not a database, or a damaged one, is refused here rather than midway.
  sqlite3_stmt* check = nullptr;
  // quick_check answers a sound file with the single row "ok" and a damaged one with descriptions
  // of the damage.
  bool healthy =
      sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
      sqlite3_step(check) == SQLITE_ROW &&
      std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
  sqlite3_finalize(check);
  // FULL syncs the log at each commit, which plain WAL use does not need for consistency but a
  // durable commit does. A negative cache size counts KiB: 65536 KiB are 64 MiB.
  if (!healthy || exec("PRAGMA journal_mode=WAL") != kOk ||
      exec("PRAGMA synchronous=FULL") != kOk || exec("PRAGMA cache_size=-65536") != kOk ||
      exec("CREATE TABLE IF NOT EXISTS records (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT "
           "ROWID") != kOk) {
    close();
    return kError;
  }
  struct Prep {
    sqlite3_stmt** stmt;
    const char* sql;
  } preps[] = {
      {&find_, "SELECT k, v FROM records WHERE k = ?1"},
      {&put_, "INSERT OR REPLACE INTO records (k, v) VALUES (?1, ?2)"},
      {&remove_, "DELETE FROM records WHERE k = ?1"},
      {&first_, "SELECT k, v FROM records ORDER BY k LIMIT 1"},
      {&next_, "SELECT k, v FROM records WHERE k > ?1 ORDER BY k LIMIT 1"},
      {&count_, "SELECT COUNT(*) FROM records"},
  };
  for (const auto& p : preps) {
    if (sqlite3_prepare_v2(db_, p.sql, -1, p.stmt, nullptr) != SQLITE_OK) {
      // The statements not yet prepared are still null, which sqlite3_finalize() accepts.
      close();
      return kError;
    }
  }
  return kOk;
}

void RecordFile::close() {
  if (!db_) return;
  // The commit comes first, because closing a connection rolls back its open transaction and would
  // lose the batch.
  flush();
  for (sqlite3_stmt* s : {find_, put_, remove_, first_, next_, count_}) sqlite3_finalize(s);
  find_ = put_ = remove_ = first_ = next_ = count_ = nullptr;
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

RecordFile::Result RecordFile::step(sqlite3_stmt* stmt, RecordKey* key, std::vector<u8>* record) {
  int rc = sqlite3_step(stmt);
  Result result = kError;
  if (rc == SQLITE_ROW) {
    const int klen = sqlite3_column_bytes(stmt, 0);
    if (key && klen == 16) std::memcpy(key->data(), sqlite3_column_blob(stmt, 0), 16);
    if (record) {
      const u8* v = static_cast<const u8*>(sqlite3_column_blob(stmt, 1));
      record->assign(v, v + sqlite3_column_bytes(stmt, 1));
    }
    // The table does not limit the length of k, so a key that is not 16 bytes long is reported as
    // an error.
    result = klen == 16 ? kOk : kError;
  } else if (rc == SQLITE_DONE) {
    result = kNotFound;
  }
  // Until the reset a statement that returned a row stays active. Clearing the bindings drops the
  // pointers into the caller's key and record, which SQLITE_STATIC left uncopied.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return result;
}

RecordFile::Result RecordFile::find(const RecordKey& key, std::vector<u8>& record) {
  if (!db_) return kError;
  sqlite3_bind_blob(find_, 1, key.data(), 16, SQLITE_STATIC);
  return step(find_, nullptr, &record);
}

RecordFile::Result RecordFile::wrote() {
  // The 4096th write commits the batch, and so does the first one that comes more than 500 ms
  // after its start, however few came before.
  if (++batchWrites_ >= kBatchWrites ||
      std::chrono::steady_clock::now() - batchStart_ > std::chrono::milliseconds(kBatchMillis))
    return flush();
  return kOk;
}

RecordFile::Result RecordFile::put(const RecordKey& key, const std::vector<u8>& record) {
  if (!db_) return kError;
  if (!inBatch_) {
    if (exec("BEGIN") != kOk) return kError;
    inBatch_ = true;
    batchWrites_ = 0;
    batchStart_ = std::chrono::steady_clock::now();
  }
  sqlite3_bind_blob(put_, 1, key.data(), 16, SQLITE_STATIC);
  sqlite3_bind_blob(put_, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
  if (step(put_, nullptr, nullptr) == kError) return kError;
  return wrote();
}

RecordFile::Result RecordFile::remove(const RecordKey& key) {
  if (!db_) return kError;
  if (!inBatch_) {
    if (exec("BEGIN") != kOk) return kError;
    inBatch_ = true;
    batchWrites_ = 0;
    batchStart_ = std::chrono::steady_clock::now();
  }
  sqlite3_bind_blob(remove_, 1, key.data(), 16, SQLITE_STATIC);
  if (step(remove_, nullptr, nullptr) == kError) return kError;
  // wrote() runs even when no row was deleted, because this call may have begun the batch; a
  // failed commit outranks kNotFound.
  return sqlite3_changes(db_) ? wrote() : (wrote() == kOk ? kNotFound : kError);
}

RecordFile::Result RecordFile::first(RecordKey& key, std::vector<u8>& record) {
  if (!db_) return kError;
  Result r = step(first_, &key, &record);
  if (r == kOk) last_ = key;
  return r == kNotFound ? kEnd : r;
}

RecordFile::Result RecordFile::next(RecordKey& key, std::vector<u8>& record) {
  if (!db_) return kError;
  // Each step searches anew from the last key instead of holding a cursor, so records, that one
  // included, may be added or removed during the walk.
  sqlite3_bind_blob(next_, 1, last_.data(), 16, SQLITE_TRANSIENT);
  Result r = step(next_, &key, &record);
  if (r == kOk) last_ = key;
  return r == kNotFound ? kEnd : r;
}

u64 RecordFile::count() {
  if (!db_) return 0;
  u64 n = 0;
  if (sqlite3_step(count_) == SQLITE_ROW) n = static_cast<u64>(sqlite3_column_int64(count_, 0));
  sqlite3_reset(count_);
  return n;
}

RecordFile::Result RecordFile::flush() {
  if (!db_ || !inBatch_) return kOk;
  inBatch_ = false;
  return exec("COMMIT");
}

}  // namespace plat
