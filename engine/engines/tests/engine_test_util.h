// Helpers of the engine tests: definitions written by the definitions builder into a temp dir,
// objects held in exactly-sized heap buffers (so a read past the end trips the address sanitizer).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/qdf.h"
#include "engine/engines/object_view.h"
#include "tools/qdfbuild/qdf_writer.h"

namespace enginetest {

// Hex digits to bytes; blanks between them are ignored.
inline std::vector<u8> hex(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  std::vector<u8> out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<u8>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::vector<u8> randomBytes(std::size_t n, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u8> out(n);
  for (auto& b : out) b = static_cast<u8>(rng());
  return out;
}

inline qdfbuild::Record record(const std::string& name, const std::vector<u8>& signature,
                               u8 flags = 0x1F, u8 attr2 = 0) {
  qdfbuild::Record r;
  r.flags = flags;
  r.attr2 = attr2;
  r.name = name;
  r.signature = signature;
  return r;
}

// A fresh temp dir, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qn_engines_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes the definitions with the builder and returns the file's path.
inline std::string writeDefinitions(const TempDir& dir, const qdfbuild::Definitions& defs) {
  const std::string path = dir.file("Quarn32.qdf");
  const std::string error = qdfbuild::writeDefinitionsFile(defs, path);
  EXPECT_EQ(error, "");
  return path;
}

// The definitions resource, also with first-byte records shorter than the builder takes (2 or 3
// bytes: written padded to 4 and cut afterwards) and with a checksum array of the caller's
// (`sums`, one per checksum record) instead of the true sums.
inline std::vector<u8> buildResource(qdfbuild::Definitions defs,
                                     const std::vector<u16>& sums = {}) {
  std::vector<std::size_t> cut;  // true lengths of the first-byte records, in written order
  std::vector<std::size_t> order(defs.firstByte.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return defs.firstByte[a].signature[0] < defs.firstByte[b].signature[0];
  });
  for (std::size_t i : order) cut.push_back(defs.firstByte[i].signature.size());
  for (auto& r : defs.firstByte) r.signature.resize(std::max<std::size_t>(r.signature.size(), 4));
  std::vector<u8> res;
  EXPECT_EQ(qdfbuild::buildResource(defs, &res), "");
  const std::size_t n1 = defs.firstByte.size(), n2 = defs.checksum.size();
  const std::size_t records = res.size() - (n1 + n2) * 64;
  for (std::size_t k = 0; k < n1; ++k) {
    if (cut[k] >= 4) continue;
    u8* rec = res.data() + records + k * 64;
    orxDecodeQdf(rec, 64, static_cast<u16>(k));
    rec[1] = static_cast<u8>(cut[k]);
    for (std::size_t j = cut[k]; j < 4; ++j) rec[2 + j] = 0;
    qdfbuild::encipher(rec, 64, static_cast<u16>(k));
  }
  for (std::size_t c = 0; c < sums.size() && c < n2; ++c) {
    u8* at = res.data() + records - 2 * n2 + 2 * c;
    at[0] = static_cast<u8>(sums[c]);
    at[1] = static_cast<u8>(sums[c] >> 8);
  }
  return res;
}

inline void writeFile(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// An object over an exactly-sized heap copy of `bytes`.
struct HeapObject {
  explicit HeapObject(const std::vector<u8>& bytes, u32 binaryType = BINTYPE_DATA, u32 flags = 0)
      : storage(std::make_unique<u8[]>(bytes.empty() ? 1 : bytes.size())) {
    std::copy(bytes.begin(), bytes.end(), storage.get());
    view.viewBase = storage.get();
    view.viewEnd = storage.get() + bytes.size();
    view.binaryType = binaryType;
    view.objectFlags = flags;
  }
  std::unique_ptr<u8[]> storage;
  ObjectView view;
};

// The 68-byte anti-virus test file, assembled from pieces.
inline std::vector<u8> eicar() {
  const std::string s = std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR" +
                        "-STANDARD-ANTIVIRUS-TEST-FILE!" + "$H+H*";
  return {s.begin(), s.end()};
}

}  // namespace enginetest
