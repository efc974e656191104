/*
 * Finds the definitions module, takes out its resource and turns enciphered or packed bytes back
 * into plain ones. orxReadQDFHeader runs the whole path: QdfResource::load, with qdfFindFile
 * choosing the path, then a copy into the caller's buffer that is decoded there, so the loaded
 * resource keeps its enciphered form. orxDecodeQdf and orxDecompressQdf work only on the buffers
 * they are given and keep no state between calls.
 */
#include "core/qdf.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/le_bytes.h"
#include "core/product_constants.h"
#include "platform/win/win_error.h"

namespace fs = std::filesystem;

namespace qn {
namespace {

fs::path programFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// Asks the loader which module holds orxReadQDFHeader, which gives this library's own path; links
// are resolved before the folder is taken.
fs::path libraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&orxReadQDFHeader), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  fs::path lib = fs::canonical(info.dli_fname, ec);
  return ec ? fs::path() : lib.parent_path();
}

}  // namespace

std::string qdfFindFile() {
  fs::path folders[2];
  if (const char* ro = std::getenv("Quarn32_ROPath"); ro && *ro) {
    folders[0] = ro;  // a configured program folder is the only place searched
  } else {
    folders[0] = programFolder();
    folders[1] = libraryFolder();
  }
  for (const fs::path& f : folders) {
    // An unused slot or a folder that could not be determined is empty; joined with the file name
    // it would search the current directory.
    if (f.empty()) continue;
    std::error_code ec;
    fs::path p = f / QDF_FILE_NAME;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return {};
}

u32 QdfResource::load(const std::string& path) {
  // Cleared first, so a failed load does not leave a span into the file loaded before.
  data_ = {};
  std::string p = path.empty() ? qdfFindFile() : path;
  if (p.empty()) return plat::kErrFileNotFound;
  if (u32 rc = file_.load(p)) return rc;
  return file_.find(PeResourceId(QDF_RESOURCE_TYPE), PeResourceId(u16{QDF_RESOURCE_ID}), &data_);
}

}  // namespace qn

// Each byte is rotated left by one bit (0x81 becomes 0x03), then combined with the next key
// character and the low byte of the counter. The counter rises before use, so a start of 0 applies
// 1 to the first byte; on reaching 0xFFFF it stays there and is no longer applied.
void orxDecodeQdf(void* buffer, u32 length, u16 counter) {
  auto* b = static_cast<u8*>(buffer);
  constexpr u32 keyLength = sizeof(qn::kQdfDecodeKey) - 1;
  static_assert(keyLength > 0);
  u32 c = counter;
  for (u32 i = 0, k = 0; i < length; ++i) {
    if (c < 0xFFFF) ++c;
    u8 v = static_cast<u8>((b[i] << 1) | (b[i] >> 7));
    v ^= static_cast<u8>(qn::kQdfDecodeKey[k]);
    if (++k == keyLength) k = 0;
    if (c < 0xFFFF) v ^= static_cast<u8>(c);
    b[i] = v;
  }
}

u32 orxDecompressQdf(void* output, u32 capacity, const void* input, u32 length, u32* written) {
  auto* out = static_cast<u8*>(output);
  const auto* in = static_cast<const u8*>(input);
  u32 pos = 0, codes = 0, used = 0;
  u32 rc = 0;
  while (pos < length) {
    u8 code = in[pos];
    u32 count = 1;
    u8 value = code;
    // A byte from 0xC0 up starts a run: its low six bits are the count and the next byte is the
    // value, so C5 41 gives five bytes of 41. A literal of 0xC0 or more therefore has to be packed
    // as a run of one.
    if (code >= 0xC0) {
      if (length - pos < 2) {
        rc = plat::kErrInvalidData;  // a run cut off by the end of the input
        break;
      }
      count = code & 0x3F;
      value = in[pos + 1];
    }
    // used never passes capacity, so the subtraction cannot wrap, as used + count might.
    if (count > capacity - used) {
      rc = plat::kErrMoreData;
      break;
    }
    if (count) std::memset(out + used, value, count);
    used += count;
    pos += code >= 0xC0 ? 2 : 1;
    ++codes;
  }
  if (written) *written = used;
  plat::setLastError(rc);
  return rc ? QDF_DECOMPRESS_ERROR : codes;
}

u32 orxReadQDFHeader(void* header, u32 size) {
  try {
    if (!header || size < 4) return plat::kErrInvalidParameter;
    qn::QdfResource res;
    if (u32 rc = res.load()) return rc;
    std::span<const u8> d = res.data();
    if (d.size() < 4) return plat::kErrInvalidData;
    auto* out = static_cast<u8*>(header);
    std::memcpy(out, d.data(), 4);
    // The length is the upper half of the first dword. It is checked against both the caller's
    // room and the resource's bytes; both sizes are known to be at least 4, so neither subtraction
    // wraps.
    u32 n = qn::le::rd16(d.data() + 2);
    if (n > size - 4) return plat::kErrMoreData;
    if (n > d.size() - 4) return plat::kErrInvalidData;
    std::memcpy(out + 4, d.data() + 4, n);
    orxDecodeQdf(out + 4, n, 0);
    return 0;
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}
