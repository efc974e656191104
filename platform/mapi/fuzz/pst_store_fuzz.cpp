// Personal-folder files of arbitrary bytes through libpff: the store, every folder (a few levels),
// message, body and attachment, read to the end of each item's data.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/mapi/pst_store.h"

namespace {

// Limits the children visited in one list, since a damaged file may claim any count.
constexpr int kMaxItems = 32;

void message(const plat::PstItem& m) {
  m.text(0x0037);
  bool tooLarge = false;
  m.body(1 << 20, tooLarge);
  const int n = m.attachmentCount();
  for (int i = 0; i < n && i < kMaxItems; ++i) {
    plat::PstItem a = m.attachment(i);
    a.text(0x3707);
    u64 size = 0;
    if (a.attachmentType() != plat::PstAttachmentType::Data || !a.dataSize(size) || !a.rewind())
      continue;
    char buffer[4096];
    // Ends at the stated size or at 1 MiB, which is 256 full reads. The size comes from the input,
    // so a read that yields nothing must end the loop too.
    for (u64 got = 0; got < size && got < (1u << 20);) {
      const i64 r = a.read(buffer, sizeof buffer);
      if (r <= 0) break;
      got += static_cast<u64>(r);
    }
  }
}

void folder(const plat::PstItem& f, int depth) {
  f.folderName();
  const int messages = f.messageCount();
  for (int i = 0; i < messages && i < kMaxItems; ++i) {
    plat::PstItem m = f.message(i);
    if (m.kind() == plat::PstKind::Message) message(m);
  }
  const int folders = f.subFolderCount();
  // The root is depth 0 and the last descent starts at depth 5, so at most seven levels are
  // visited even if folders refer back to each other.
  for (int i = 0; i < folders && i < kMaxItems && depth < 6; ++i) folder(f.subFolder(i), depth + 1);
}

}  // namespace

// PstFile::open takes a name, so the bytes go into an in-memory file reached through
// /proc/self/fd. The file object is destroyed before the descriptor is closed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("pst", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
    plat::PstFile file;
    if (file.open("/proc/self/fd/" + std::to_string(fd))) {
      file.messageStore().text(0x3001);
      folder(file.rootFolder(), 0);
      plat::PstItem byId = file.itemById(0x200004);
      if (byId.kind() == plat::PstKind::Message) message(byId);
    }
  }
  ::close(fd);
  return 0;
}
