// The EXE pack: a DOS program compressed by PKLite, LZEXE, Diet or Ice is a container with one
// member, the program rebuilt as it was before packing. Members cannot be deleted or replaced.
#include <cstring>

#include "platform/win/find_data.h"
#include "platform/win/win_error.h"
#include "plugins/unpack/exe_image.h"
#include "plugins/unpack/member_names.h"
#include "plugins/unpack/pack.h"
#include "protocol/result_codes.h"

namespace unpack {
namespace {

u32 errorOr(u32 fallback) {
  u32 e = plat::getLastError();
  return e ? e : fallback;
}

bool recognised(const ByteSource& source, const char* = nullptr) {
  exe::ExecutableImage image;
  return exe::readExecutableImage(source, image) && exe::findSignature(source, image) >= 0;
}

bool packIsPacked(int handle, const char*) {
  if (handle < 0) return false;
  const plat::File file = plat::File::borrow(handle);
  return recognised(FileSource(file));
}

// The one member is named after the container's own file name; a backslash in it would split
// the virtual name, so it becomes '_'.
u32 list(const char* container, size_t nameMax, MemberFoundCallback callback, void* user1,
         void* user2, u32 pass1, u32 pass2) {
  if (!container) return 87;
  std::string_view path(container);
  const size_t cut = path.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
  for (char& c : name)
    if (c == '\\') c = '_';
  if (name.empty()) name = "_";
  name.resize(std::min(name.size(), std::max<size_t>(nameMax, 1)));
  plat::FindData record;
  std::memset(&record, 0, sizeof record);
  record.attributes = 0x80;
  std::memcpy(record.fileName, name.data(), std::min(name.size(), sizeof record.fileName - 1));
  return callback(user1, user2, container, &record, pass1, pass2, PACK_EXE, 0, 0, 0);
}

u32 packFindNames(const char* container, u32, MemberFoundCallback callback, void* user1,
                  void* user2, u32 pass1, u32 pass2) {
  return list(container, kMemberNameMax, callback, user1, user2, pass1, pass2);
}

u32 packUnpackFile(const char* target, char* virtualName, i32 memberOffset, u64* size, u32) {
  if (!target || !virtualName) return RC_UNPACK_FAILED;
  std::string_view container, part;
  std::string containerName;
  if (splitVirtualName(virtualName, memberOffset, container, part)) {
    containerName.assign(container);
  } else {
    const char* last = std::strrchr(virtualName, '\\');
    if (!last) return RC_UNPACK_FAILED;
    containerName.assign(virtualName, static_cast<size_t>(last - virtualName));
  }
  plat::File file;
  plat::setLastError(0);
  if (file.openExisting(containerName, false) != 0) return errorOr(RC_UNPACK_FAILED);
  exe::Unpacked program;
  if (u32 rc = exe::unpackProgram(FileSource(file), program)) return rc;
  const std::string bytes = exe::writeProgram(program);
  plat::File out;
  if (out.createForWriting(target) != 0 || out.write(bytes.data(), bytes.size()) != 0)
    return RC_UNPACK_FAILED;
  if (size) *size = bytes.size();
  return 0;
}

}  // namespace

const BuiltinPack& exePack() {
  static const BuiltinPack pack =
      filePack(packIsPacked, packFindNames, packUnpackFile, nullptr, nullptr, list, recognised);
  return pack;
}

}  // namespace unpack
