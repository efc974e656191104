// Layout of the definitions resource, shared by the tool that writes it and the engines that read
// it. Offsets of header fields are within the decoded header (the resource from byte 4).
//
// Resource: u32 (upper 16 bits: header length H) | H header bytes (enciphered, counter 0) |
// packed kind tables (6 x 256 bytes) | packed byte-pair table (65536 bytes) | code segments |
// checksum array (u16 each) | first-byte records | checksum records (64 bytes each, enciphered
// with the record's index within its group as counter).
#pragma once
#include "platform/win/byte_order.h"
#include "platform/win/types.h"

namespace qn::qdf {

inline constexpr u32 kHeaderLength = 250;  // what the 254-byte QdfHeader holds after its dword

inline constexpr u32 kHdrMajor = 0;            // u16
inline constexpr u32 kHdrMinor = 2;            // u16
inline constexpr u32 kHdrDateText = 4;         // 10 characters "DD.MM.YYYY"
inline constexpr u32 kHdrDosDate = 14;         // u16
inline constexpr u32 kHdrVirusCount = 18;      // u16, number of virus-list entries
inline constexpr u32 kHdrRecordSize = 20;      // u16, kRecordSize
inline constexpr u32 kHdrFirstByteCount = 22;  // u16 N1
inline constexpr u32 kHdrChecksumCount = 24;   // u16 N2
inline constexpr u32 kHdrKindPacked = 28;      // u32
inline constexpr u32 kHdrPairPacked = 32;      // u32
inline constexpr u32 kHdrChecksumBytes = 36;   // u32, 2 x N2
inline constexpr u32 kHdrTripleCount = 46;     // u16 T
inline constexpr u32 kHdrPairCount = 48;       // u16 P
inline constexpr u32 kHdrSegments = 50;  // T x {data, extra, code} then P x {data, code}, u16 each

inline constexpr u32 kKindTables = 6;
inline constexpr u32 kKindTableSize = 256;
inline constexpr u32 kPairTableSize = 65536;

// Kind tables, in order.
inline constexpr u32 kKindAll = 0, kKindMemory = 1, kKindSystemArea = 2, kKindExecByName = 3,
                     kKindExecImage = 4, kKindDocuments = 5;

// Record on file (decoded).
inline constexpr u32 kRecordSize = 64;
inline constexpr u32 kRecFlags = 0;
inline constexpr u32 kRecLength = 1;
inline constexpr u32 kRecSignature = 2;
inline constexpr u32 kMaxSignature = 32;
inline constexpr u32 kRecName = 34;
inline constexpr u32 kMaxName = 28;
inline constexpr u32 kRecAttr2 = 63;

// Record flags.
inline constexpr u8 kFlagUnused = 0x80;
inline constexpr u8 kFlagWildcard = 0x40;
inline constexpr u8 kKindMask = 0x1F;
inline constexpr u8 kWildcardByte = 0xDD;

// Checksum records are found through the sum of their first 16 bytes.
inline constexpr u32 kChecksumPrefix = 16;

// 16-bit sum of 16 bytes taken as four little-endian u32, low and high halves added; the sum
// stops early when it is 0 after a value.
inline u16 checksum16(const u8* p) {
  u32 sum = 0;
  for (int i = 0; i < 4; ++i) {
    u32 v = plat::loadLe32(p + 4 * i);
    sum = (sum + (v & 0xFFFF) + (v >> 16)) & 0xFFFF;
    if (sum == 0) break;
  }
  return static_cast<u16>(sum);
}

}  // namespace qn::qdf
