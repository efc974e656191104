#include "core/checksums.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "core/md5.h"
#include "core/product_constants.h"
#include "core/text_routines.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace {

using Crc32Tables = std::array<std::array<u32, 256>, 8>;

constexpr Crc32Tables makeCrc32Tables() {
  Crc32Tables t{};
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  // Slicing-by-8: t[k][i] is the CRC of byte i followed by k zero bytes.
  for (u32 i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr Crc32Tables kCrc32 = makeCrc32Tables();

constexpr std::array<u16, 256> makeCrc16Table() {
  std::array<u16, 256> t{};
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
    t[i] = static_cast<u16>(c);
  }
  return t;
}
constexpr std::array<u16, 256> kCrc16 = makeCrc16Table();

u32 crc32Table(u32 crc, const u8* p, size_t n) {
  while (n && (reinterpret_cast<uintptr_t>(p) & 7)) {
    crc = (crc >> 8) ^ kCrc32[0][(crc ^ *p++) & 0xFF];
    --n;
  }
  while (n >= 8) {
    u64 w;
    std::memcpy(&w, p, 8);  // little-endian host
    u32 lo = static_cast<u32>(w) ^ crc;
    u32 hi = static_cast<u32>(w >> 32);
    crc = kCrc32[7][lo & 0xFF] ^ kCrc32[6][(lo >> 8) & 0xFF] ^ kCrc32[5][(lo >> 16) & 0xFF] ^
          kCrc32[4][lo >> 24] ^ kCrc32[3][hi & 0xFF] ^ kCrc32[2][(hi >> 8) & 0xFF] ^
          kCrc32[1][(hi >> 16) & 0xFF] ^ kCrc32[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) crc = (crc >> 8) ^ kCrc32[0][(crc ^ *p++) & 0xFF];
  return crc;
}

// x^n mod P in the reflected register form (bit 31 is the x^0 coefficient).
constexpr u32 xPowModP(int n) {
  u32 c = 0x80000000u;
  for (int i = 0; i < n; ++i) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  return c;
}

#if defined(__x86_64__)
// Folding with carry-less multiplication: four 128-bit lanes are carried 512 bits forward at a
// time, then merged and carried 128 bits forward per block. Each fold keeps the remainder mod P,
// so the CRC of the last 128-bit value (from a zero register) is the CRC of everything folded.
// Constants are x^(d+32) and x^(d-32) mod P for a fold over d bits, reflected and shifted left by
// one to match the product's bit order.
constexpr u64 kFold512Lo = u64{xPowModP(512 + 32)} << 1;
constexpr u64 kFold512Hi = u64{xPowModP(512 - 32)} << 1;
constexpr u64 kFold128Lo = u64{xPowModP(128 + 32)} << 1;
constexpr u64 kFold128Hi = u64{xPowModP(128 - 32)} << 1;

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// n >= 64.
__attribute__((target("pclmul,sse2"))) u32 crc32Clmul(u32 crc, const u8* p, size_t n) {
  auto load = [](const u8* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  const __m128i k512 =
      _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
  // The register enters as the first four message bytes.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x0 = fold(x0, k512, load(p));
    x1 = fold(x1, k512, load(p + 16));
    x2 = fold(x2, k512, load(p + 32));
    x3 = fold(x3, k512, load(p + 48));
    p += 64;
    n -= 64;
  }
  __m128i x = fold(fold(fold(x0, k128, x1), k128, x2), k128, x3);
  while (n >= 16) {
    x = fold(x, k128, load(p));
    p += 16;
    n -= 16;
  }
  alignas(16) u8 last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  return crc32Table(crc32Table(0, last, 16), p, n);
}

bool haveClmul() {
  static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("pclmul"));
  return have;
}
#endif

u32 crc32Raw(u32 crc, const u8* p, size_t n) {
#if defined(__x86_64__)
  if (n >= 64 && haveClmul()) return crc32Clmul(crc, p, n);
#endif
  return crc32Table(crc, p, n);
}

// Reads exactly n bytes; false on a short read or an error (errno kept).
bool readExact(int fd, u8* buf, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

struct ReadFd {
  int fd = -1;
  ~ReadFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens an existing file and takes the lock that stands in for the Windows sharing mode:
// exclusive for the writer (no sharing), shared for readers. A conflict gives 32.
u32 openLocked(const char* name, int flags, int lockOp, ReadFd& out) {
  if (!name) return plat::kErrInvalidParameter;
  out.fd = ::open(name, flags | O_CLOEXEC);
  if (out.fd < 0) return plat::lastErrorFromErrno();
  if (::flock(out.fd, lockOp | LOCK_NB) != 0) return plat::kErrSharingViolation;
  return 0;
}

}  // namespace

u32 aGenerateCRC(const void* data, u32 length) {
  if (!data || length == 0) return 0;
  return crc32Raw(qn::kCrc32Initial, static_cast<const u8*>(data), length);
}

u32 aGenerateCRCString(const char* text, int length) {
  if (!text || !*text || length == 0) return 0;
  size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  return crc32Raw(qn::kCrc32Initial, reinterpret_cast<const u8*>(text), n);
}

u32 aGenerateCRC16(const void* data, u32 length) {
  if (!data || length == 0) return 0;
  auto p = static_cast<const u8*>(data);
  u32 crc = 0;
  for (u32 i = 0; i < length; ++i) crc = ((crc << 8) & 0xFFFF) ^ kCrc16[crc >> 8] ^ p[i];
  return crc;
}

void aGenerateHash128(const void* data, u32 length, u8 digest[16]) {
  if (!digest) return;
  qn::md5(data, data ? length : 0, digest);
}

void aConvertHash128toString(const u8 digest[16], char* out) {
  if (!digest || !out) return;
  aA2S(digest, 16, out);
}

u32 aSimpleCipherStart() {
  static thread_local std::minstd_rand rng(std::random_device{}());
  return static_cast<u32>(rng() % qn::kScramblerKeyModulus);
}

u32 aSimpleCipherStartEx(const char* text) {
  if (!text) return 0;
  std::string upper = plat::asciiUpper(text);
  return aGenerateCRCString(upper.c_str(), -1) % qn::kScramblerKeyModulus;
}

u32 aSimpleCipher(u8* buffer, u32 length, u32 key) {
  if (length == 0) return 0;
  if (!buffer) return plat::kErrInvalidParameter;
  u32 p = key % qn::kScramblerPadSize;
  for (u32 i = 0; i < length; ++i) {
    buffer[i] ^= qn::kScramblerPad[p];
    if (++p == qn::kScramblerPadSize) p = 0;
  }
  return 0;
}

u32 aWriteDataFileValidity(const char* fileName) {
  ReadFd f;
  if (u32 rc = openLocked(fileName, O_RDWR, LOCK_EX, f)) return rc;
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return plat::lastErrorFromErrno();
  size_t size = static_cast<size_t>(st.st_size);
  if (size < 16) return 0;  // only files that reserve the 16 stamp bytes carry a stamp
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return plat::lastErrorFromErrno();
  auto* copy = static_cast<u8*>(map);
  u32 rc = 0;
  if (!readExact(f.fd, copy, size)) {
    rc = plat::kErrReadFault;
  } else {
    std::memset(copy, 0, 16);
    u8 digest[16];
    qn::md5(copy, size, digest);
    if (::pwrite(f.fd, digest, 16, 0) != 16) rc = plat::kErrWriteFault;
  }
  ::munmap(map, size);
  return rc;
}

u32 aCheckDataFileValidity(const char* fileName) {
  ReadFd f;
  if (u32 rc = openLocked(fileName, O_RDONLY, LOCK_SH, f)) return rc;
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return plat::lastErrorFromErrno();
  size_t size = static_cast<size_t>(st.st_size);
  if (size < 16) return 0;
  std::vector<u8> buf;
  try {
    buf.resize(size);
  } catch (const std::bad_alloc&) {
    return plat::kErrNotEnoughMemory;
  }
  if (!readExact(f.fd, buf.data(), size)) return plat::kErrReadFault;
  u8 kept[16], digest[16];
  std::memcpy(kept, buf.data(), 16);
  std::memset(buf.data(), 0, 16);
  qn::md5(buf.data(), size, digest);
  return std::memcmp(kept, digest, 16) == 0 ? 0 : plat::kErrInvalidData;
}

bool orxValidatePassword(const void* a, const void* b) {
  if (!a || !b) return false;
  auto* da = static_cast<const volatile u8*>(a);
  auto* db = static_cast<const volatile u8*>(b);
  u8 diff = 0;
  for (int i = 0; i < 16; ++i) diff |= static_cast<u8>(da[i] ^ db[i]);
  return diff == 0;
}

namespace qn {

u32 changeCrc(const u8* data, u64 size) {
  constexpr u64 kPiece = 1u << 30;
  const u64 length = size >= 2 ? size - 2 : 0;
  if (length <= 0xFFFFFFFFu) return aGenerateCRC(data, static_cast<u32>(length));
  u32 crc = 0;
  for (u64 at = 0; at < length; at += kPiece) {
    const u32 piece = static_cast<u32>(length - at < kPiece ? length - at : kPiece);
    crc = crc * 31u ^ aGenerateCRC(data + at, piece);
  }
  return crc;
}

}  // namespace qn
