// Results batch files read back: header, records and their replay into the program's callback.
#include "outside/shared/batch_results.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/checksums.h"
#include "core/md5.h"
#include "outside/shared/qnshared.h"
#include "platform/win/byte_order.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

// Between calls the stream's position is the only state: it marks the next record to replay.
struct QnBatchFile {
  std::ifstream in;
};

namespace qn::shared {

// Needs the file from its first byte, with at least the whole header in data. The key is at offset
// 16 and the length of the enciphered block at 20; the records start right behind that block.
u32 parseBatchHeader(std::string_view data, BatchHeader* out) {
  *out = BatchHeader();
  if (data.size() < kBatchHeaderFixed) return plat::kErrInvalidData;
  const u8* bytes = reinterpret_cast<const u8*>(data.data());
  const u32 key = plat::loadLe32(bytes + 16);
  const u32 length = plat::loadLe32(bytes + 20);
  // The block holds a 4-byte start time and at least one byte of properties, hence the minimum of
  // 5. The subtraction cannot wrap, because data was found to be at least kBatchHeaderFixed long.
  if (length < 5 || length > kBatchHeaderMax || length > data.size() - kBatchHeaderFixed)
    return plat::kErrInvalidData;
  std::vector<u8> plain(bytes + kBatchHeaderFixed, bytes + kBatchHeaderFixed + length);
  if (aSimpleCipher(plain.data(), length, key) != 0) return plat::kErrInvalidData;
  out->startTime = plat::loadLe32(plain.data());
  out->recordsOffset = kBatchHeaderFixed + length;
  std::string_view block(reinterpret_cast<const char*>(plain.data()) + 4, length - 4);
  // Entries are "name=value", each ended by a zero byte, and an empty entry ends the list. "A=1",
  // zero, "B=", zero, zero gives A with "1" and B with an empty value. An entry without '=' or
  // with no name before it refuses the header.
  while (!block.empty()) {
    const size_t end = block.find('\0');
    const std::string_view entry = block.substr(0, end);
    if (entry.empty()) break;
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      out->properties.clear();
      return plat::kErrInvalidData;
    }
    out->properties.emplace_back(std::string(entry.substr(0, eq)),
                                 std::string(entry.substr(eq + 1)));
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return 0;
}

u32 readBatchRecord(std::istream& in, MessageBody* body) {
  u8 prefix[8];
  in.read(reinterpret_cast<char*>(prefix), sizeof prefix);
  // No byte at all is the regular end of the file, while 1 to 7 bytes are a record cut short.
  // Callers rely on telling the two apart.
  if (in.gcount() == 0) return plat::kErrNoMoreFiles;
  if (in.gcount() != sizeof prefix) return plat::kErrInvalidData;
  const u32 key = plat::loadLe32(prefix);
  const u32 length = plat::loadLe32(prefix + 4);
  // Checked before the read below, so a length from the file cannot run past body->bytes.
  if (length != kBatchResultLength && length != kBatchStatisticsLength)
    return plat::kErrInvalidData;
  *body = MessageBody{};
  in.read(reinterpret_cast<char*>(body->bytes), length);
  if (static_cast<u32>(in.gcount()) != length) return plat::kErrInvalidData;
  aSimpleCipher(body->bytes, length, key);
  const u32 expected = length == kBatchResultLength ? MSG_OBJECT_RESULT : MSG_TASK_STATISTICS;
  // The length chose the expected message, and the deciphered body must agree in both its id and
  // its own length.
  if (body->id() != expected || body->usedLength() != length) return plat::kErrInvalidData;
  // The name may fill its field without a terminator, so the last byte is forced to zero.
  if (expected == MSG_OBJECT_RESULT) body->bytes[kResultObjectName + kResultObjectNameSize - 1] = 0;
  return 0;
}

}  // namespace qn::shared

namespace {

// The stamp over the open stream, read in pieces: a batch file may be large.
u32 checkStamp(std::istream& in) {
  u8 kept[16] = {};
  in.read(reinterpret_cast<char*>(kept), sizeof kept);
  if (in.gcount() != sizeof kept) return plat::kErrInvalidData;
  qn::Md5 md5;
  const u8 zero[16] = {};
  // The digest counts the 16 stamp bytes as zeros, since the stamp cannot cover itself. For a file
  // of 100000 bytes, 16 zeros are hashed, then pieces of 65536 and 34448 bytes.
  md5.update(zero, sizeof zero);
  char piece[64 * 1024];
  while (in) {
    in.read(piece, sizeof piece);
    md5.update(piece, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return plat::kErrReadFault;
  u8 digest[16];
  md5.final(digest);
  // Reading to the end left the stream in a failed state, which would make the caller's seek fail.
  in.clear();
  return std::memcmp(kept, digest, sizeof digest) == 0 ? 0 : plat::kErrInvalidData;
}

}  // namespace

// On success the caller owns the handle and gives it back through comCloseBatch. On a failure
// after the argument checks, *handle is null and *lines is empty, as both are filled only at the
// very end.
QN_API u32 comProcessBatchHeader(const char* file, qn::shared::BatchLines* lines,
                                 QnBatchFile** handle) {
  if (!handle) return plat::kErrInvalidParameter;
  *handle = nullptr;
  if (!file || !lines) return plat::kErrInvalidParameter;
  lines->clear();
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) return plat::kErrFileNotFound;
  if (!std::filesystem::is_regular_file(status)) return plat::kErrInvalidData;
  auto batch = std::make_unique<QnBatchFile>();
  batch->in.open(file, std::ios::binary);
  if (!batch->in) return plat::kErrAccessDenied;
  if (u32 rc = checkStamp(batch->in)) return rc;
  // Only the header is read here: the records behind it may be many.
  std::string data(qn::shared::kBatchHeaderFixed + qn::shared::kBatchHeaderMax, '\0');
  batch->in.seekg(0);
  batch->in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(batch->in.gcount()));
  batch->in.clear();
  qn::shared::BatchHeader header;
  if (u32 rc = qn::shared::parseBatchHeader(data, &header)) return rc;
  // Every record is checked before any reaches a task.
  const auto records = static_cast<std::streamoff>(header.recordsOffset);
  batch->in.seekg(records);
  if (!batch->in) return plat::kErrInvalidData;
  MessageBody body;
  u32 rc;
  // This pass only validates and drops each body. The stream is then set back to the first record,
  // where comProcessBatch begins.
  while ((rc = qn::shared::readBatchRecord(batch->in, &body)) == 0) {
  }
  if (rc != plat::kErrNoMoreFiles) return rc;
  batch->in.clear();
  batch->in.seekg(records);
  if (!batch->in) return plat::kErrReadFault;
  *lines = std::move(header.properties);
  *handle = batch.release();
  return 0;
}

// Replays from the stream's position, so a handle delivers its records once: a further call after
// the end returns 0 without a callback.
QN_API u32 comProcessBatch(u32 session, u32 task, QnBatchFile* handle,
                           const std::atomic<bool>* cancel) {
  if (!handle || !session || !task) return plat::kErrInvalidParameter;
  MessageBody body;
  for (;;) {
    // Tested before each record, so records already handed over stay delivered. Without a cancel
    // flag the replay runs to the end or to an error.
    if (cancel && *cancel) return ERROR_QN_CANCELLED;
    const u32 rc = qn::shared::readBatchRecord(handle->in, &body);
    if (rc == plat::kErrNoMoreFiles) return 0;
    if (rc != 0) return rc;
    // The record is readdressed to the caller's session and task before the callback sees it.
    body.setSession(session);
    body.setHandle(task);
    qn::shared::messageCallback(body.bytes, 0);
  }
}

QN_API void comCloseBatch(QnBatchFile* handle) { delete handle; }
