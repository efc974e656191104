// The standard signature engine (slot 0): byte signatures from the definitions file, found in
// windows of an object's bytes by a pair-table prefilter and an exact or wildcard comparison.
//
// Signature bytes are kept masked in memory at all times (also while scans run) and the
// comparison unmasks them on the fly, so a copy of the process's memory never holds a plain
// signature and the masking toggles have nothing to flip under running scans. A loaded engine is
// immutable: any number of threads may scan at once; each scan call has its own comparison caches.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "engine/engines/engine_table.h"
#include "platform/win/types.h"

// Engine flags that the signature engine looks at.
inline constexpr u32 kScanKindMask = 0x1F;        // object kinds (record flag bits 0-4)
inline constexpr u32 kScanWholeObject = 0x10000;  // one window over the whole object
inline constexpr u32 kScanAllKinds = 0x40000;     // every record applies to every object

// Objects up to this size are always scanned whole; larger ones in windows of kScanWindow bytes.
inline constexpr u32 kScanWholeLimit = 0x4000;
inline constexpr u32 kScanWindow = 8192;

// The fixed 24-bit mask that every whole 4-byte group of a signature is XORed with.
inline constexpr u32 kSignatureMask = 0x5AC3A5;

// XORs every whole 4-byte group of `signature` with the mask; applying it twice restores it.
void maskSignature(u8* signature, u32 length);

class SignatureEngine {
 public:
  SignatureEngine() = default;
  SignatureEngine(const SignatureEngine&) = delete;
  SignatureEngine& operator=(const SignatureEngine&) = delete;
  ~SignatureEngine();

  // Loads the definitions resource (its bytes as the file holds them). 0; 13 for a damaged or
  // inconsistent resource; 8 when memory runs out.
  u32 load(std::span<const u8> resource);
  // Loads resource 127 of type "RES_QDF" from the definitions file at `path` ("" = the file the
  // suite's search finds). 0, 2 when no file is found, the loader's error, or load()'s.
  u32 loadFile(const std::string& path);

  // Scans one object. 0, or RC_VIRUS_FOUND with the detection in `result`.
  u32 scan(const ObjectView& object, ScanResultBlock* result, u32 flagsEngine) const;

  u32 virusCount() const { return static_cast<u32>(records_.size()); }
  // Fills the attribute bytes and names of the first min(count, virusCount()) records.
  u32 listViruses(u32 count, SVirusInfo* out) const;
  u32 dataTime() const;     // the definitions' date at 00:00:00 local time, seconds since 1970
  u32 dataVersion() const;  // major << 16 | minor

  // The signature memory as it lies in the process (masked records); for tests.
  std::span<const u8> recordMemory() const;

  // A record in memory: flags, second attribute byte (bit 4 cleared), length, the masked
  // signature and the name.
  struct Record {
    u8 flags;
    u8 attr2;
    u8 length;
    u8 signature[32];
    char name[29];
  };
  static_assert(sizeof(Record) == 64);

 private:
  struct Caches;
  u32 scanWindow(const u8* start, std::size_t length, u32 flags, ScanResultBlock* result,
                 Caches& caches) const;
  u32 checksumTest(const u8* s, const u8* windowEnd, u32 flags, ScanResultBlock* result,
                   Caches& caches) const;
  u32 firstByteTest(const u8* s, const u8* windowEnd, u32 flags, ScanResultBlock* result,
                    Caches& caches) const;
  void writeDetection(const Record& record, ScanResultBlock* result) const;
  void wipe();

  u16 major_ = 0;
  u16 minor_ = 0;
  u16 dosDate_ = 0;
  u32 firstByteCount_ = 0;  // N1: records_[0, N1) are first-byte records, the rest checksum ones
  std::vector<u8> kindTables_;   // 6 x 256
  std::vector<u8> pairTable_;    // 65536
  std::vector<u64> pairBitmap_;  // 65536 bits: a first-byte record starts with this pair
  std::vector<u16> checksums_;   // N2
  std::vector<Record> records_;  // file order (the listing's order)
  // First-byte records ordered by their first two bytes; fbStart_[b0]..fbStart_[b0 + 1] is the
  // range of first byte b0 (32-bit counts: any number of records may share a first byte).
  std::vector<u32> fbOrder_;
  std::vector<u8> fbSecond_;  // plain second byte of fbOrder_[i]
  std::vector<u32> fbStart_;  // 257 entries
  // Checksum records ordered by (checksum, index): equal sums are searched in file order.
  std::vector<u32> csOrder_;
};

// The engine's entry points for the engine table. The definitions file is the one named by
// signatureEngineSetDefinitionsFile, else the one the suite's search finds.
const EngineOps& signatureEngineOps();
void signatureEngineSetDefinitionsFile(const std::string& path);

// A table set-up with the signature engine in its slot over the definitions file at `path`
// ("" = the suite's search); the definitions count as present when their resource loads.
EngineSetup signatureEngineSetup(const std::string& path);
