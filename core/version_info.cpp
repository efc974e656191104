#include "core/version_info.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/elf_note.h"
#include "core/le_bytes.h"
#include "core/pe_resource.h"
#include "platform/win/win_error.h"

namespace {

// VS_VERSIONINFO: u16 length, u16 value length, u16 type, "VS_VERSION_INFO\0" in UTF-16, padding
// to 4 bytes, then the fixed block that starts with its signature.
constexpr u32 kFixedInfo = 40;
constexpr u32 kFixedInfoSize = 52;
constexpr u32 kFixedSignature = 0xFEEF04BDu;

// The version note of an ELF file: 0, or its error; kNotElf when the file is no ELF file.
constexpr u32 kNotElf = 0xFFFFFFFFu;
u32 elfVersion(const char* file, qn::ElfVersion& v) {
  int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNotElf;  // the module loader reports it
  auto read = [fd](u64 offset, void* out, size_t size) {
    for (size_t done = 0; done < size;) {
      ssize_t n = ::pread(fd, static_cast<u8*>(out) + done, size - done,
                          static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  u8 head[4] = {};
  u32 rc = read(0, head, sizeof head) && qn::isElfImage(head, sizeof head)
               ? qn::readElfVersionNote(read, v)
               : kNotElf;
  ::close(fd);
  return rc;
}

}  // namespace

u32 aGetVersionNumber(const char* file, u32 fileVersion, u32* high, u32* low) {
  try {
    if (!file) return plat::kErrInvalidParameter;
    // Programs and modules of this system carry the build's version note.
    qn::ElfVersion elf;
    if (u32 rc = elfVersion(file, elf); rc != kNotElf) {
      if (rc) return rc;
      if (high) *high = fileVersion ? elf.fileHigh : elf.productHigh;
      if (low) *low = fileVersion ? elf.fileLow : elf.productLow;
      return 0;
    }
    qn::PeDataFile module;
    if (u32 rc = module.load(file)) return rc;
    std::span<const u8> v;
    if (u32 rc = module.find(qn::PeResourceId(qn::kRtVersion), qn::PeResourceId(u16{1}), &v))
      return rc;
    if (v.size() < kFixedInfo + kFixedInfoSize || qn::le::rd32(v, kFixedInfo) != kFixedSignature)
      return qn::kErrResourceTypeNotFound;
    u32 at = kFixedInfo + (fileVersion ? 8 : 16);
    if (high) *high = qn::le::rd32(v, at);
    if (low) *low = qn::le::rd32(v, at + 4);
    return 0;
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}
