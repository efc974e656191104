/*
 * Builds the binary definitions and wraps them in a resource-only DLL. writeDefinitionsFile calls
 * buildResource for the payload, buildPeModule for the module around it, and then replaces the
 * output file. The payload is a format word and header length, the enciphered header, two packed
 * lookup tables, the code segments, the checksums and the records, in that order. The header holds
 * the counts and sizes of these blocks, so header and blocks must be changed together.
 */
#include "tools/qdfbuild/qdf_writer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "core/le_bytes.h"
#include "core/product_constants.h"
#include "core/qdf.h"
#include "core/qdf_layout.h"

namespace qdfbuild {
namespace {

using qn::le::wr16;
using qn::le::wr32;
namespace q = qn::qdf;

// Low byte first: 0x1234 is stored as 34 12.
void put16(std::vector<u8>& v, u16 x) {
  v.push_back(static_cast<u8>(x));
  v.push_back(static_cast<u8>(x >> 8));
}
void put32(std::vector<u8>& v, u32 x) {
  put16(v, static_cast<u16>(x));
  put16(v, static_cast<u16>(x >> 16));
}
void append(std::vector<u8>& v, std::span<const u8> s) { v.insert(v.end(), s.begin(), s.end()); }

// Packs a date in the DOS form: seven bits of years since 1980, four of month, five of day.
// 15.03.2024 gives 44 << 9 | 3 << 5 | 15, which is 0x586F. Seven bits reach 127, hence the last
// year 2107.
bool parseDate(const std::string& t, u16* dos) {
  unsigned d, m, y;
  if (t.size() != 10 || std::sscanf(t.c_str(), "%2u.%2u.%4u", &d, &m, &y) != 3) return false;
  if (d < 1 || d > 31 || m < 1 || m > 12 || y < 1980 || y > 2107) return false;
  *dos = static_cast<u16>((y - 1980) << 9 | m << 5 | d);
  return true;
}

// encodeRecord copies signature and name without checking lengths, so each record has to pass here
// first. buildResource also reads the first 16 bytes of a checksum record's signature, and the
// minimum must not fall below that.
std::string checkRecord(const Record& r, bool checksum) {
  size_t minimum = checksum ? q::kChecksumPrefix : 4;
  if (r.signature.size() < minimum || r.signature.size() > q::kMaxSignature)
    return "record \"" + r.name + "\": signature must be " + std::to_string(minimum) +
           " to 32 bytes";
  if (r.name.empty() || r.name.size() > q::kMaxName)
    return "record \"" + r.name + "\": name must be 1 to 28 characters";
  // A name is followed by zero bytes in the record, so a NUL inside it could be taken for its end.
  if (r.name.find('\0') != std::string::npos) return "record name holds a NUL";
  return "";
}

std::vector<u8> encodeRecord(const Record& r, u16 index) {
  std::vector<u8> rec(q::kRecordSize, 0);
  rec[q::kRecFlags] = r.flags;
  rec[q::kRecLength] = static_cast<u8>(r.signature.size());
  std::copy(r.signature.begin(), r.signature.end(), rec.begin() + q::kRecSignature);
  std::copy(r.name.begin(), r.name.end(), rec.begin() + q::kRecName);
  rec[q::kRecAttr2] = r.attr2;
  // Enciphered last, once all fields are in place. The index enters as the counter, so equal
  // records at different positions give different bytes.
  encipher(rec.data(), rec.size(), index);
  return rec;
}

}  // namespace

// XORs each byte with a running counter and the repeating key, then rotates it right by one bit;
// 0x03 after the XORs becomes 0x81. The counter steps before use, so a start of 0 mixes 1 into the
// first byte. It stops at 0xFFFF and is then left out, so a start of 0xFFFF means the key alone.
// Decoding has to rotate left first and XOR afterwards.
void encipher(u8* b, size_t length, u16 counter) {
  constexpr size_t keyLength = sizeof(qn::kQdfDecodeKey) - 1;
  u32 c = counter;
  for (size_t i = 0; i < length; ++i) {
    if (c < 0xFFFF) ++c;
    u8 v = b[i];
    if (c < 0xFFFF) v ^= static_cast<u8>(c);
    v ^= static_cast<u8>(qn::kQdfDecodeKey[i % keyLength]);
    b[i] = static_cast<u8>((v >> 1) | (v << 7));
  }
}

// Run-length packing: a count byte 0xC0 | run, then the value. A run ends at 63, the most that six
// bits hold, so 256 zeros become FF 00 four times and then C4 00.
std::vector<u8> pack(std::span<const u8> data) {
  std::vector<u8> out;
  for (size_t i = 0; i < data.size();) {
    size_t run = 1;
    while (i + run < data.size() && run < 63 && data[i + run] == data[i]) ++run;
    // A single byte from 0xC0 up would look like a count, so it gets one of its own: C5 is stored
    // as C1 C5.
    if (run == 1 && data[i] < 0xC0) {
      out.push_back(data[i]);
    } else {
      out.push_back(static_cast<u8>(0xC0 | run));
      out.push_back(data[i]);
    }
    i += run;
  }
  return out;
}

// All checks come before any output, so on an error the result stays empty. The code after them
// relies on these limits when it narrows sizes and indexes signatures.
std::string buildResource(const Definitions& defs, std::vector<u8>* out) {
  out->clear();
  u16 dosDate;
  if (!parseDate(defs.date, &dosDate)) return "date must be DD.MM.YYYY (1980-2107)";
  // The sum is checked as well because the header also stores the total in 16 bits.
  if (defs.firstByte.size() > 0xFFFF || defs.checksum.size() > 0xFFFF ||
      defs.firstByte.size() + defs.checksum.size() > 0xFFFF)
    return "too many records";
  for (const Record& r : defs.firstByte)
    if (auto e = checkRecord(r, false); !e.empty()) return e;
  for (const Record& r : defs.checksum)
    if (auto e = checkRecord(r, true); !e.empty()) return e;
  // The header lists three 16-bit sizes for each triple and two for each pair; this keeps the list
  // inside the fixed header.
  if (q::kHdrSegments + 6 * defs.triples.size() + 4 * defs.pairs.size() > q::kHeaderLength - 2)
    return "too many code segments for the header";
  for (const auto* group : {&defs.triples, &defs.pairs})
    for (const Segment& s : *group)
      if (s.data.size() > 0xFFFF || s.extra.size() > 0xFFFF || s.code.size() > 0xFFFF)
        return "code segment part above 65535 bytes";
  // Refused because the pair layout has no place for an extra part, and its bytes would be dropped
  // silently.
  for (const Segment& s : defs.pairs)
    if (!s.extra.empty()) return "a pair segment has no extra part";

  // Records that share a first byte must be consecutive.
  std::vector<Record> first(defs.firstByte);
  // First bytes 10, 05, 10 become 05, 10, 10; the stable sort keeps the source order among equals.
  // Checksum records are not sorted, so their checksums and records stay in step.
  std::stable_sort(first.begin(), first.end(), [](const Record& a, const Record& b) {
    return a.signature[0] < b.signature[0];
  });

  std::vector<u8> kinds(q::kKindTables * q::kKindTableSize, 0);
  std::vector<u8> pairs(q::kPairTableSize, 0);
  std::vector<u8> sums;
  for (const Record& r : defs.checksum) {
    put16(sums, q::checksum16(r.signature.data()));
    // An unused record still has its checksum stored, which keeps positions aligned, but it marks
    // nothing in the lookup tables.
    if (r.flags & q::kFlagUnused) continue;
    u8 b0 = r.signature[0];
    auto mark = [&](u32 table) { kinds[table * q::kKindTableSize + b0] = 1; };
    mark(q::kKindAll);
    // Either bit of a mask is enough. Flags 0x01 mark the tables for all, for executables by name
    // and for documents.
    if (r.flags & 0x04) mark(q::kKindMemory);
    if (r.flags & 0x18) mark(q::kKindSystemArea);
    if (r.flags & 0x01) mark(q::kKindExecByName);
    if (r.flags & 0x02) mark(q::kKindExecImage);
    if (r.flags & 0x03) mark(q::kKindDocuments);
    // Bit k stands for the two bytes at offset 2k, read low byte first. A signature starting 34 12
    // sets bit 0 of pairs[0x1234]; the same bytes at offset 2 set bit 1.
    for (u32 k = 0; k < 8; ++k) pairs[r.signature[2 * k] | r.signature[2 * k + 1] << 8] |= 1u << k;
  }
  std::vector<u8> kindsPacked = pack(kinds);
  std::vector<u8> pairsPacked = pack(pairs);

  std::vector<u8> hdr(q::kHeaderLength, 0);
  wr16(&hdr[q::kHdrMajor], defs.major);
  wr16(&hdr[q::kHdrMinor], defs.minor);
  std::copy(defs.date.begin(), defs.date.end(), hdr.begin() + q::kHdrDateText);
  wr16(&hdr[q::kHdrDosDate], dosDate);
  wr16(&hdr[q::kHdrVirusCount], static_cast<u16>(first.size() + defs.checksum.size()));
  wr16(&hdr[q::kHdrRecordSize], q::kRecordSize);
  wr16(&hdr[q::kHdrFirstByteCount], static_cast<u16>(first.size()));
  wr16(&hdr[q::kHdrChecksumCount], static_cast<u16>(defs.checksum.size()));
  wr32(&hdr[q::kHdrKindPacked], static_cast<u32>(kindsPacked.size()));
  wr32(&hdr[q::kHdrPairPacked], static_cast<u32>(pairsPacked.size()));
  wr32(&hdr[q::kHdrChecksumBytes], static_cast<u32>(sums.size()));
  wr16(&hdr[q::kHdrTripleCount], static_cast<u16>(defs.triples.size()));
  wr16(&hdr[q::kHdrPairCount], static_cast<u16>(defs.pairs.size()));
  // The expression (d += 2) - 2 moves on and yields the old offset. One triple and one pair put
  // their sizes at 0, 2, 4 and then 6, 8 from here.
  u32 d = q::kHdrSegments;
  for (const Segment& s : defs.triples)
    for (const auto* part : {&s.data, &s.extra, &s.code})
      wr16(&hdr[(d += 2) - 2], static_cast<u16>(part->size()));
  for (const Segment& s : defs.pairs)
    for (const auto* part : {&s.data, &s.code})
      wr16(&hdr[(d += 2) - 2], static_cast<u16>(part->size()));
  // No header field may be set after this line.
  encipher(hdr.data(), hdr.size(), 0);

  std::vector<u8>& r = *out;
  put16(r, 1);  // format word
  // The length stays outside the enciphered header, so it can be read before deciphering.
  put16(r, static_cast<u16>(hdr.size()));
  append(r, hdr);
  append(r, kindsPacked);
  append(r, pairsPacked);
  // Works on a copy because the definitions are const and must stay plain.
  auto putPart = [&](const std::vector<u8>& part, u16 counter) {
    std::vector<u8> p(part);
    encipher(p.data(), p.size(), counter);
    append(r, p);
  };
  for (const Segment& s : defs.triples) {
    putPart(s.data, 0);
    // Started at 0xFFFF, the counter drops out and only the key is applied; data and code use the
    // counter from 0.
    putPart(s.extra, 0xFFFF);
    putPart(s.code, 0);
  }
  for (const Segment& s : defs.pairs) {
    putPart(s.data, 0);
    putPart(s.code, 0);
  }
  append(r, sums);
  // The index counts from 0 in each of the two lists, and here it is the position after sorting.
  for (size_t i = 0; i < first.size(); ++i) append(r, encodeRecord(first[i], static_cast<u16>(i)));
  for (size_t i = 0; i < defs.checksum.size(); ++i)
    append(r, encodeRecord(defs.checksum[i], static_cast<u16>(i)));
  return "";
}

// Lays out a PE32 DLL with a single section: headers in the first 0x200 bytes, then the resource
// tree, which is loaded at 0x1000. The tree is built first because several header fields depend on
// its size.
std::vector<u8> buildPeModule(const std::string& type, u16 id, std::span<const u8> data) {
  constexpr u32 kFileAlign = 0x200, kSectionAlign = 0x1000, kRsrcRva = 0x1000;
  constexpr u32 kPe = 0x40, kOpt = kPe + 24, kOptSize = 224, kSection = kOpt + kOptSize;
  auto align = [](u32 v, u32 a) { return (v + a - 1) / a * a; };

  // Resource tree: type (by name) -> id -> language 0 -> data entry; then the type's name.
  std::vector<u8> tree;
  auto dir = [&](u16 named, u16 ids) {
    tree.resize(tree.size() + 12, 0);
    put16(tree, named);
    put16(tree, ids);
  };
  // Three directories of 24 bytes each (16 of header, 8 of entry) end at 72, and the 16-byte data
  // entry ends at 88, where the name starts. A five-character name takes 2 + 10 bytes up to 100,
  // so the data begins at 104.
  const u32 typeName = 72 + 16;
  const u32 dataAt = align(typeName + 2 + 2 * static_cast<u32>(type.size()), 8);
  dir(1, 0);
  // The high bit marks an offset to a name here, and one to a subdirectory in the next line. The
  // entry for the language lacks it, as it points to the data entry.
  put32(tree, 0x80000000u | typeName);
  put32(tree, 0x80000000u | 24);
  dir(0, 1);
  put32(tree, id);
  put32(tree, 0x80000000u | 48);
  dir(0, 1);
  put32(tree, 0);  // language neutral
  put32(tree, 72);
  // This is an address in the loaded image, while the other offsets in the tree count from its
  // start.
  put32(tree, kRsrcRva + dataAt);
  put32(tree, static_cast<u32>(data.size()));
  put32(tree, 0);
  put32(tree, 0);
  put16(tree, static_cast<u16>(type.size()));
  // Resource names are UTF-16 with a length in front, so each character is widened to two bytes.
  for (char c : type) put16(tree, static_cast<u8>(c));
  tree.resize(dataAt, 0);
  append(tree, data);
  const u32 rsrcSize = static_cast<u32>(tree.size());
  const u32 rawSize = align(rsrcSize, kFileAlign);

  // Zero-filled, which supplies the padding and the value of each header field not set below.
  std::vector<u8> f(kFileAlign + rawSize, 0);
  f[0] = 'M';
  f[1] = 'Z';
  wr32(&f[0x3C], kPe);
  wr32(&f[kPe], 0x00004550u);  // "PE\0\0"
  wr16(&f[kPe + 4], 0x014C);   // i386
  wr16(&f[kPe + 6], 1);        // one section
  wr16(&f[kPe + 20], kOptSize);
  wr16(&f[kPe + 22], 0x2102);        // executable image, 32-bit machine, DLL
  wr16(&f[kOpt], 0x10B);             // PE32
  f[kOpt + 2] = 6;                   // linker version
  wr32(&f[kOpt + 8], rawSize);       // size of initialised data
  wr32(&f[kOpt + 24], kRsrcRva);     // base of data
  wr32(&f[kOpt + 28], 0x10000000u);  // image base
  wr32(&f[kOpt + 32], kSectionAlign);
  wr32(&f[kOpt + 36], kFileAlign);
  wr16(&f[kOpt + 40], 4);                                          // operating system version
  wr16(&f[kOpt + 48], 4);                                          // subsystem version
  wr32(&f[kOpt + 56], kRsrcRva + align(rsrcSize, kSectionAlign));  // size of image
  wr32(&f[kOpt + 60], kFileAlign);                                 // size of headers
  wr16(&f[kOpt + 68], 2);                                          // windows GUI subsystem
  wr16(&f[kOpt + 70], 0x0400);                                     // no SEH
  wr32(&f[kOpt + 72], 0x100000);                                   // stack reserve
  wr32(&f[kOpt + 76], 0x1000);                                     // stack commit
  wr32(&f[kOpt + 80], 0x100000);                                   // heap reserve
  wr32(&f[kOpt + 84], 0x1000);                                     // heap commit
  wr32(&f[kOpt + 92], 16);                                         // data directories
  // Index 2 of the data directories is the resource table.
  wr32(&f[kOpt + 96 + 8 * 2], kRsrcRva);
  wr32(&f[kOpt + 96 + 8 * 2 + 4], rsrcSize);
  std::copy_n(".rsrc", 5, f.begin() + kSection);
  wr32(&f[kSection + 8], rsrcSize);
  wr32(&f[kSection + 12], kRsrcRva);
  // The size in the file is rounded up to the file alignment, while the virtual size above is the
  // exact one.
  wr32(&f[kSection + 16], rawSize);
  wr32(&f[kSection + 20], kFileAlign);
  wr32(&f[kSection + 36], 0x40000040u);  // initialised data, readable
  std::copy(tree.begin(), tree.end(), f.begin() + kFileAlign);
  return f;
}

std::string writeDefinitionsFile(const Definitions& defs, const std::string& path) {
  std::vector<u8> res;
  if (auto e = buildResource(defs, &res); !e.empty()) return e;
  std::vector<u8> module = buildPeModule(QDF_RESOURCE_TYPE, QDF_RESOURCE_ID, res);
  // Written beside the target and then renamed over it, so a failed write leaves the old
  // definitions in place. The inner block closes the stream before the rename.
  std::string tmp = path + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(module.data()),
            static_cast<std::streamsize>(module.size()));
    if (!o.good()) return "cannot write " + tmp;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return "cannot replace " + path;
  return "";
}

}  // namespace qdfbuild
