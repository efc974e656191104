/*
 * Maps a file read-only and hands it to an engine table as an ObjectView. MappedObject owns the
 * mapping and the name; describeObject fills the view from the name and the first 64 bytes. The
 * view only points into both, so it holds no longer than the object stays open.
 */
#include "bench/scan_driver.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/bintype.h"
#include "platform/win/win_error.h"

namespace scandriver {

MappedObject::MappedObject(MappedObject&& other) noexcept { *this = std::move(other); }

MappedObject& MappedObject::operator=(MappedObject&& other) noexcept {
  if (this != &other) {
    close();
    name_ = std::move(other.name_);
    map_ = std::exchange(other.map_, nullptr);
    length_ = std::exchange(other.length_, 0);
    view_ = other.view_;
    // The name is pointed at this object's own string again, because a short string's characters
    // lie inside the string object and do not move with it.
    view_.name = name_.c_str();
    other.view_ = ObjectView{};
  }
  return *this;
}

MappedObject::~MappedObject() { close(); }

void MappedObject::close() {
  if (map_) munmap(map_, length_);
  map_ = nullptr;
  length_ = 0;
  view_ = ObjectView{};
}

u32 MappedObject::open(const std::string& path) {
  close();
  name_ = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return plat::win32FromErrno(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // errno is saved first, since the close may overwrite it.
    const int e = errno;
    ::close(fd);
    return plat::win32FromErrno(e);
  }
  length_ = static_cast<std::size_t>(st.st_size);
  static const u8 kEmpty[1] = {0};
  const u8* base = kEmpty;
  // mmap refuses length 0, so an empty file gets a static byte as base: viewBase is non-null and
  // equals viewEnd.
  if (length_ > 0) {
    map_ = mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map_ == MAP_FAILED) {
      // Reset so that close() does not unmap MAP_FAILED.
      map_ = nullptr;
      const int e = errno;
      ::close(fd);
      return plat::win32FromErrno(e);
    }
    base = static_cast<const u8*>(map_);
  }
  ::close(fd);
  view_ = describeObject(name_.c_str(), base, length_);
  return 0;
}

ObjectView describeObject(const char* name, const u8* base, std::size_t size) {
  ObjectView view;
  view.name = name;
  view.viewBase = base;
  view.viewEnd = base + size;
  // Type and image facts from the first bytes; a short object is looked at through a zeroed copy.
  u8 header[64] = {};
  std::memcpy(header, base, std::min(size, sizeof header));
  view.binaryType = orxGetBinType(name, header);
  const u32 type = view.binaryType & ~BINTYPE_BY_NAME;
  view.imageKind = type == BINTYPE_MZ ? 1 : type == BINTYPE_COMPOUND ? 2 : 0;
  u32 image = 0xFFFFFFFFu, start = 0xFFFFFFFFu, entry = 0xFFFFFFFFu;
  orxGetImageBasic(view.binaryType, header, &image, &start, &entry);
  // An image size beyond the file is cut to the file: 8192 in a 5000-byte file becomes 5000. The
  // preset 0xFFFFFFFF passes through uncut.
  if (image != 0xFFFFFFFFu && image > size) image = static_cast<u32>(size);
  view.imageSize = image;
  view.imageStart = start;
  view.imageEntry = entry;
  return view;
}

u32 scanFile(EngineTable& table, u32 session, const std::string& path, u32 flagsEngine,
             ScanResultBlock* result) {
  MappedObject object;
  // When opening fails, *result keeps its old content and no engine runs.
  if (const u32 rc = object.open(path); rc != 0) return rc;
  *result = ScanResultBlock{};
  return table.EnginesScanObject(object.view(), result, session, flagsEngine);
}

}  // namespace scandriver
