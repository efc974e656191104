// Results batch files: what a task run without its client saved in the log folder, read back so
// that the program can show those results as a task of its own.
//
// The file, all words little-endian:
//   0   16 bytes  validity stamp: MD5 of the whole file with these 16 bytes zeroed
//   16  u32       scrambler key of the header
//   20  u32       length N of the scrambled header, 5 .. 64 KiB
//   24  N bytes   scrambled from that key: u32 start time, then the task's properties as
//                 "name=value" strings each ended by a zero, up to an empty string or the end
//   then records, each: u32 scrambler key, u32 length L, L bytes of one message body scrambled
//                 from that key; L is 380 for an MSG_OBJECT_RESULT and 104 for an
//                 MSG_TASK_STATISTICS, and the body's own used length says the same.
// A file whose stamp does not match (one still being written, or changed since), or any header or
// record that breaks these bounds, is refused whole with 13 before anything reaches a task.
#pragma once
#include <atomic>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/export.h"
#include "platform/win/types.h"
#include "protocol/message.h"

namespace qn::shared {

inline constexpr size_t kBatchHeaderFixed = 24;
inline constexpr u32 kBatchHeaderMax = 64 * 1024;
inline constexpr u32 kBatchResultLength = 380;
inline constexpr u32 kBatchStatisticsLength = 104;

using BatchLines = std::vector<std::pair<std::string, std::string>>;

struct BatchHeader {
  u32 startTime = 0;
  BatchLines properties;     // in file order
  size_t recordsOffset = 0;  // where the first record begins
};

// Parses the header at the start of data: 0, or 13 for a header that is short, claims more than
// the data or the limit, or holds a property that is not "name=value".
QN_API u32 parseBatchHeader(std::string_view data, BatchHeader* out);

// Reads the next record from in (placed at a record's start) into *body, zero-filled past its
// length, its object name always ended: 0, 18 at a clean end of the records, 13 for a damaged
// record (cut short, another length, an unknown message).
QN_API u32 readBatchRecord(std::istream& in, MessageBody* body);

}  // namespace qn::shared

// An open batch file, past its header.
struct QnBatchFile;

// Opens a results batch file: checks its stamp, reads its header and hands back the header's
// property lines and the open file. 0, 13 for a damaged file, or the open error (*handle null).
QN_API u32 comProcessBatchHeader(const char* file, qn::shared::BatchLines* lines,
                                 QnBatchFile** handle);
// Hands every record of the file, as the task's own result or statistics message of the session,
// to the program's message callback on the calling thread, in file order. 0 when all went, 13 at a
// damaged record, ERROR_QN_CANCELLED once cancel is set.
QN_API u32 comProcessBatch(u32 session, u32 task, QnBatchFile* handle,
                           const std::atomic<bool>* cancel = nullptr);
QN_API void comCloseBatch(QnBatchFile* handle);
