// The pack manager on a hostile container, as the server drives it: recognition, the listing with
// members of members under small bounds, extraction of the members, then one change (a member
// replaced by a cleaned file, or deleted) and the listing again. Shared by the targets of the ZIP,
// mail and MAPI store packs; each input is one container after one byte that picks the change.
//
// Properties: a listing never reports more members than the bounds allow, nor a name longer than a
// record holds; an extracted member is within the member bound and as large as said; a change that
// succeeded shows in the listing after it (a replaced member reads back as the cleaned bytes, a
// deleted ZIP member is gone); a mail message keeps its size through any change. The container is
// written anew for every input into the process's scratch folder, the manager's temporary files
// go there too, and the task is closed after each input, so no archive is kept between inputs.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/plugin_api/unpack_api.h"
#include "fuzz/fuzz_support.h"
#include "platform/win/find_data.h"
#include "plugins/unpack/pack_manager.h"
#include "plugins/unpack/qnunpack.h"
#include "plugins/unpack/unopened_formats.h"
#include "plugins/unpack/unpack_limits.h"

namespace packfuzz {

inline constexpr u32 kTask = 1;
inline constexpr size_t kExtractedMembers = 16;

struct Member {
  std::string name;
  u32 packId = 0;
  u64 size = 0;
};

struct Listing {
  std::vector<Member> members;
  u32 unchecked = 0;  // members that could not be checked
  u32 stopped = 0;    // the bound the container went past, 0 if none
};

inline u32 collect(void* user1, void*, const char*, const plat::FindData* record, u32, u32,
                   u32 packId, u32 unchecked, u32, u32) {
  auto* l = static_cast<Listing*>(user1);
  if (!record) {
    // The container itself: past a bound, of a format no pack opens, or a damaged ZIP archive.
    if (unchecked != RC_LIMIT_COUNT && unchecked != RC_LIMIT_TOTAL &&
        unchecked != RC_FORMAT_NOT_OPENED && unchecked != unpack::RC_ZIP_DAMAGED)
      std::abort();
    if (l->stopped) std::abort();  // said once
    l->stopped = unchecked;
    return 0;
  }
  const size_t length = ::strnlen(record->fileName, sizeof record->fileName);
  if (length == sizeof record->fileName || length == 0) std::abort();
  if (unchecked) {
    ++l->unchecked;
    return 0;
  }
  l->members.push_back({std::string(record->fileName, length), packId, record->size()});
  return 0;
}

inline unpack::CModules& manager() {
  static unpack::CModules* m = [] {
    // The manager's temporary files go to the scratch folder too.
    ::setenv("TMP", qnfuzz::scratch().c_str(), 1);
    unpack::setLimits({4, 1 << 20, 200, 8 << 20});
    auto* modules = new unpack::CModules;
    u32 available = 0;
    // The plug-in packs are modules of their own, not under test here.
    modules->initialize(nullptr, 0x600, &available);
    return modules;
  }();
  return *m;
}

inline bool list(const std::string& container, u32 mask, Listing& out) {
  u32 slot = 0, packId = 0;
  if (!manager().isPacked(container.c_str(), mask, &slot, &packId)) return false;
  manager().findNames(container.c_str(), kTask, collect, &out, nullptr, 0, 0, slot);
  const unpack::Limits& bounds = unpack::limits();
  if (out.members.size() + out.unchecked > bounds.members) std::abort();
  return true;
}

inline std::string virtualName(const std::string& container, const Member& m) {
  return container + "\\" + m.name;
}

// 0 and the member's bytes, or the error.
inline u32 extract(const std::string& container, const Member& m, std::string& bytes) {
  const std::string target = (qnfuzz::scratch() / "member.bin").string();
  const std::string name = virtualName(container, m);
  u64 size = ~0ull;
  const u32 rc = manager().unpackFile(name.c_str(), static_cast<i32>(container.size()), m.packId,
                                      target.c_str(), &size, 0);
  if (rc != 0) return rc;
  bytes = qnfuzz::readFile(target);
  if (bytes.size() != size || size > unpack::limits().memberBytes) std::abort();
  return 0;
}

inline const Member* find(const Listing& l, const std::string& name) {
  for (const Member& m : l.members)
    if (m.name == name) return &m;
  return nullptr;
}

// A ZIP alias names its entry by index and CRC: a replaced entry has another CRC, so another name.
inline bool namesByContent(const std::string& name) {
  return name.find("??Z") != std::string::npos;
}

inline int run(const uint8_t* data, size_t size, u32 mask, bool mail, const char* fileName) {
  if (size < 1) return 0;
  qnfuzz::clearScratch();
  const u8 op = data[0];
  const std::string container = (qnfuzz::scratch() / fileName).string();
  qnfuzz::writeFile(container, data + 1, size - 1);
  unpack::CModules& m = manager();
  m.taskInit(kTask, mask);
  Listing before;
  if (list(container, mask, before)) {
    std::string bytes;
    for (size_t i = 0; i < before.members.size() && i < kExtractedMembers; ++i)
      extract(container, before.members[i], bytes);
    if (!before.members.empty()) {
      const Member target = before.members[(op & 0x7F) % before.members.size()];
      const std::string name = virtualName(container, target);
      const i32 offset = static_cast<i32>(container.size());
      struct stat was {};
      ::stat(container.c_str(), &was);
      u32 rc;
      const std::string cleaned = "cleaned by the fuzz target\n";
      if (op & 0x80) {
        rc = m.deleteFile(name.c_str(), offset, target.packId, 0);
      } else {
        const std::string source = (qnfuzz::scratch() / "cleaned.bin").string();
        qnfuzz::writeFile(source, cleaned.data(), cleaned.size());
        rc = m.packFile(name.c_str(), offset, target.packId, source.c_str());
      }
      struct stat now {};
      if (mail && ::stat(container.c_str(), &now) == 0 && now.st_size != was.st_size) std::abort();
      // What the listing shows afterwards: the archives kept for the task are let go first.
      m.fileProcClose(kTask, container.c_str());
      Listing after;
      if (rc == 0 && list(container, mask, after) && !namesByContent(target.name)) {
        const Member* again = find(after, target.name);
        if (!(op & 0x80)) {
          if (!again && !mail) std::abort();
          if (again && extract(container, *again, bytes) == 0 && bytes != cleaned) std::abort();
        } else if (again && target.packId == PACK_ZIP &&
                   target.name.find('?') == std::string::npos) {
          std::abort();  // a deleted ZIP entry is gone
        }
      }
    }
  }
  m.fileProcClose(kTask, container.c_str());
  m.resultsClose(kTask);  // the stores held open for the task's results
  m.taskClose(kTask, mask);
  return 0;
}

}  // namespace packfuzz
