// The update package: a validity-stamped file of 308-byte command records, each followed by its
// payload, both scrambled from the record's key. Commands install a file, run a program, set a
// registry value of the product or write a main-ini value.
#pragma once
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/binlog.h"
#include "platform/win/types.h"

namespace qn::refresh {

inline constexpr u32 kCommandRecordSize = 308;
inline constexpr u32 kPackageStampSize = 16;
inline constexpr u32 kCommandRemove = 0x80000000u;
enum CommandKind : u32 { kCmdFile = 0, kCmdRun = 1, kCmdRegistry = 2, kCmdIni = 3 };
// Registry and ini payloads are short texts.
inline constexpr u32 kMaxTextPayload = 4096;

struct UpdateCommand {
  u32 key = 0;
  std::string target;
  u32 command = 0;
  u32 versionLow = 0;
  u32 versionHigh = 0;
  u32 payloadSize = 0;
  u8 record[kCommandRecordSize] = {};  // unscrambled, as logged
};

// Unscrambles and checks one record: 0, or 13 for a key outside the scrambler or a target text
// without its terminating zero.
u32 decodeCommandRecord(const u8* scrambled, UpdateCommand& out);

// Walks the records of a whole package image (stamp included), calling run for each with its
// unscrambled payload. A cut final record ends the walk; a bad record or a payload past the end
// anywhere gives 13 before any command runs. Returns the first failing result other than 1460,
// else 0.
using CommandRunner = std::function<u32(const UpdateCommand&, std::span<const u8> payload)>;
u32 walkUpdatePackage(std::span<const u8> image, const CommandRunner& run, CLogSession* log);

struct PackageContext {
  std::string workingFolder;
  CLogSession* log = nullptr;
  u32 runWaitMs = 10 * 60 * 1000;  // bound of a "WAIT:" program
};

// One command; the result the record is logged with.
u32 runUpdateCommand(const UpdateCommand& cmd, std::span<const u8> payload,
                     const PackageContext& ctx);

// Checks the package's stamp and carries out its commands.
u32 processUpdatePackage(const std::string& packageFile, const PackageContext& ctx);

// The checked form of a file target: "ro\" or "rw\" and plain relative parts. 0 and the full
// name; 5 for any other form; 206 when the name would be too long.
u32 resolveFileTarget(const std::string& target, std::string& full);

// A definitions file's image: its definitions resource and the header in it are there. A package
// whose "Quarn32.qdf" is anything else is refused with kErrNotDefinitions, the installed file kept
// (193, the server's error for a definitions file it cannot load).
bool definitionsImageReadable(std::span<const u8> image);
inline constexpr u32 kErrNotDefinitions = 193;

// Whole file into memory, refused above maxSize (223).
u32 readWholeFile(const std::string& name, u64 maxSize, std::vector<u8>& out);

}  // namespace qn::refresh
