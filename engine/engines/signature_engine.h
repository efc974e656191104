// The standard signature engine (slot 0): byte signatures from the definitions file, found in
// windows of an object's bytes by a candidate filter (signature_filter.h) and an exact or
// wildcard comparison. Which record a scan reports is fixed by the order of the tests along the
// window (a checksum record counts at the end of its 16-byte prefix, a first-byte record at its
// start; the first record in order at one position), however the candidates were found.
//
// Signature bytes are kept masked in memory at all times (also while scans run) and the
// comparison unmasks them on the fly, so a copy of the process's memory never holds a plain
// signature and the masking toggles have nothing to flip under running scans. A loaded engine is
// immutable: any number of threads may scan at once; each scan call has its own comparison caches.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "engine/engines/engine_table.h"
#include "engine/engines/signature_filter.h"
#include "platform/win/types.h"

// Engine flags that the signature engine looks at.
inline constexpr u32 kScanKindMask = 0x1F;        // object kinds (record flag bits 0-4)
inline constexpr u32 kScanWholeObject = 0x10000;  // one window over the whole object
inline constexpr u32 kScanAllKinds = 0x40000;     // every record applies to every object

// Objects up to this size are always scanned whole; larger ones in windows of kScanWindow bytes.
inline constexpr u32 kScanWholeLimit = 0x4000;
inline constexpr u32 kScanWindow = 8192;
// A whole-object scan gives back the bytes it has left this far behind, every time it has gone
// that far again: a mapped object of any size keeps about twice this much of it in memory.
inline constexpr std::size_t kScanReleaseStep = 16u << 20;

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

  // The byte ranges a scan with these engine flags looks at, in scan order (one range for a
  // whole object, else up to three windows). Returns how many it wrote.
  struct Window {
    std::size_t offset;
    std::size_t length;
  };
  static int windows(const ObjectView& object, u32 flagsEngine, Window out[3]);

  // The filter's code path; the best one the processor runs unless a test or benchmark picks
  // another (an unsupported one is refused). Not to be changed while scans run.
  bool usePath(sigfilter::Path path);
  sigfilter::Path path() const { return path_; }

  u32 virusCount() const { return static_cast<u32>(records_.size()); }
  // Fills the attribute bytes and names of the first min(count, virusCount()) records.
  u32 listViruses(u32 count, SVirusInfo* out) const;
  u32 dataTime() const;     // the definitions' date at 00:00:00 local time, seconds since 1970
  u32 dataVersion() const;  // major << 16 | minor

  // The signature memory as it lies in the process (masked records); for tests.
  std::span<const u8> recordMemory() const;
  // The candidate filter as loaded; for tests.
  const sigfilter::Filter& filter() const { return filter_; }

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
  struct Scan;
  // A slot of the long-key table: the masked first 8 signature bytes and the range of its records
  // (ascending record index) in longEntries_.
  struct LongSlot {
    u64 key;
    u32 first;
    u32 count;
  };
  // `object`, when given, is told as the scan leaves its bytes behind (ObjectView::release).
  u32 scanWindow(const u8* start, std::size_t length, const u8* viewEnd, u32 flags,
                 ScanResultBlock* result, Caches& caches, const ObjectView* object = nullptr) const;
  const LongSlot* findLong(const u8* s) const;
  const Record* firstByteTest(const Scan& scan, const u8* s, const LongSlot* slot, bool pair,
                              Caches& caches) const;
  const Record* checksumTest(const Scan& scan, const u8* s, const LongSlot& slot,
                             Caches& caches) const;
  void writeDetection(const Record& record, ScanResultBlock* result) const;
  void buildIndex(std::vector<u8>& pairTable, const std::vector<u16>& firstPairs);
  void wipe();

  u16 major_ = 0;
  u16 minor_ = 0;
  u16 dosDate_ = 0;
  u32 firstByteCount_ = 0;  // N1: records_[0, N1) are first-byte records, the rest checksum ones
  std::vector<u8> kindTables_;   // 6 x 256
  std::vector<u16> checksums_;   // N2
  std::vector<Record> records_;  // file order (the listing's order)
  sigfilter::Filter filter_;
  sigfilter::Path path_ = sigfilter::bestPath();
  // Records found through their first 8 bytes: checksum records that the definitions' tables let
  // through and plain first-byte records of 8 bytes or more.
  std::vector<LongSlot> longSlots_;  // power of two; count 0 = empty
  std::vector<u16> longTags_;        // a hash tag of each used slot, 0 for an empty one
  u32 longSlotBits_ = 0;
  std::vector<u64> keyMap_;  // a bit for each key in use, by the top keyMapBits_ bits of its hash
  u32 keyMapBits_ = 0;
  std::vector<u32> longEntries_;
  // The other first-byte records (shorter or wildcard) ordered by their first two bytes, then by
  // index; pairStart_[b0]..pairStart_[b0 + 1] is the range of first byte b0. An entry carries
  // enough of its record to turn most positions away without reading the record.
  struct PairEntry {
    u16 record;
    u8 second;  // plain
    u8 flags;
    u8 length;
    u8 third;   // plain, XORed with the entry mask
    u8 fourth;  // likewise
    u8 spare;
  };
  static bool pairEntryFits(const PairEntry& e, const u8* s, const u8* viewEnd);
  bool pairEntryPossible(const PairEntry& e, const Scan& scan, const u8* s) const;
  std::vector<PairEntry> pairEntries_;
  std::vector<u8> pairSecond_;  // the entries' second bytes, for a quick search
  std::vector<u32> pairStart_;  // 257 entries
};

// The engine's entry points for the engine table. The definitions file is the one named by
// signatureEngineSetDefinitionsFile, else the one the suite's search finds.
const EngineOps& signatureEngineOps();
void signatureEngineSetDefinitionsFile(const std::string& path);

// A table set-up with the signature engine in its slot over the definitions file at `path`
// ("" = the suite's search); the definitions count as present when their resource loads.
EngineSetup signatureEngineSetup(const std::string& path);
