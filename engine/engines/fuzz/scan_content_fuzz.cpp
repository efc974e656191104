// Object content through the signature engine, over definitions with records of every form
// (long first-byte keys, checksummed records, wildcards, records that share a prefix). The input's
// first byte picks the scan flags and the object's kind; the rest is the object, typed the way the
// scan side types it (orxGetBinType, orxGetImageSize, orxGetImageBasic). Property: the engine finds
// what a slow direct matcher over the same records finds, with the same name and attributes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bintype.h"
#include "engine/engines/signature_engine.h"
#include "engine/engines/tests/reference_matcher.h"
#include "tools/qdfbuild/qdf_writer.h"

namespace {

std::vector<u8> hex(const char* text) {
  std::vector<u8> out;
  for (const char* p = text; p[0] && p[1]; p += 2) {
    if (*p == ' ') {
      --p;
      continue;
    }
    out.push_back(static_cast<u8>(std::stoul(std::string(p, 2), nullptr, 16)));
  }
  return out;
}

qdfbuild::Record record(const char* name, const char* signature, u8 flags = 0x1F) {
  qdfbuild::Record r;
  r.flags = flags;
  r.name = name;
  r.signature = hex(signature);
  return r;
}

struct Setup {
  qdfbuild::Definitions defs;
  SignatureEngine engine;
  std::unique_ptr<enginetest::ReferenceMatcher> reference;
  Setup() {
    defs.firstByte = {
        record("Long.First", "a17be2191c05d3aa6e0f8812"),
        record("Four", "c35a17e4"),
        record("Wild.Third", "e800dd8144eb55aa", 0x5F),
        record("Wild.Fourth", "e9015bdd44eb55aa", 0x5F),
        record("Wild.Both", "ea025b81ddeb55aa1122", 0x5F),
        record("Order.A", "d17766554433221100ffeeddccbbaa9988776655"),
        record("Order.B", "d1776655443322110000"),
        record("Mix.Pair", "f0f1dd0304", 0x5F),
        record("Mix.Long", "f0f1020304050607", 0x1F),
        record("Kind.Memory", "c6c6c6c6", 0x04),
        record("Kind.Exec", "c7c7c7c7", 0x02),
    };
    defs.checksum = {
        record("Sum.A", "b3a1055c9b7f20d46a18cc3e01f7b2849d6e53a0c7112f88"),
        record("Sum.B", "b3a1055c9b7f20d46a18cc3e01f7b28401020304"),
        record("Sum.C", "c6d1e2f30415263748596a7b8c9dae1f2a3b4c5d"),
        record("Sum.Wildflag", "d2dd0102dd0304050607080910111213dd1415", 0x5F),
    };
    std::vector<u8> res;
    if (!qdfbuild::buildResource(defs, &res).empty() || engine.load(res) != 0) __builtin_trap();
    reference = std::make_unique<enginetest::ReferenceMatcher>(defs);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  const u8 pick = data[0];
  const size_t n = size - 1;
  auto bytes = std::make_unique<u8[]>(n ? n : 1);  // exact size, so reads past the end are seen
  if (n) std::memcpy(bytes.get(), data + 1, n);

  ObjectView view;
  view.name = (pick & 0x40) ? "/srv/object.exe" : "/srv/object.dat";
  view.viewBase = bytes.get();
  view.viewEnd = bytes.get() + n;
  view.objectFlags = (pick & 0x80) ? kObjectMemory | kObjectVirtual : 0;
  if (n >= 8) view.binaryType = orxGetBinType(view.name, bytes.get());
  // The image calls get the header sizes they are made for: 24 bytes of an MZ image, 4 of others.
  if (view.binaryType == BINTYPE_MZ) {
    if (n >= 24) {
      view.imageKind = 1;
      view.imageSize = orxGetImageSize(bytes.get());
      orxGetImageBasic(view.binaryType, bytes.get(), &view.imageSize, &view.imageStart,
                       &view.imageEntry);
    }
  } else if (n >= 4) {
    u32 s = 0, st = 0, e = 0;
    orxGetImageBasic(view.binaryType, bytes.get(), &s, &st, &e);
  }

  static const u32 kFlags[] = {0, kScanWholeObject, kScanAllKinds, 0x1, 0x2, 0x4, 0, 0};
  const u32 flags = kFlags[pick & 7];
  std::string name;
  u32 attributes = 0;
  const u32 expected = setup.reference->scan(view, flags, &name, &attributes);
  ScanResultBlock r;
  const u32 got = setup.engine.scan(view, &r, flags);
  if (got != expected) __builtin_trap();
  if (expected && (std::string(r.data) != name || r.attributes != attributes)) __builtin_trap();
  return 0;
}
