// The MAPI store pack: personal-folder (PST) files read through libpff. Every folder below the
// store's top folder is walked and each attachment stored by value is reported as a member; a
// member name without an attachment part stands for the message's body.
//
// Logons: a listing opens the file for itself (the walk) and keeps a second read-only open, the
// logon, for the member operations that follow until the server closes the task's results. Logons
// are keyed by the container's full path and the listing's task, so every (container, task) has
// its own; they are shared by the operations using them and closed by the last user, and the
// calls on one logon are serialised. Profile areas ("*MAPI\profile\password") are not offered on
// this platform: their names, which carry a password, are never logged or echoed. Stores are
// read-only here, so the slot has no deletion or replacement and the manager answers 50 to
// delete, repair and move.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/mapi/pst_store.h"
#include "platform/win/find_data.h"
#include "platform/win/win_error.h"
#include "plugins/unpack/member_names.h"
#include "plugins/unpack/pack.h"
#include "plugins/unpack/unpack_limits.h"

namespace unpack {
namespace {

constexpr u32 kPropDisplayName = 0x3001;
constexpr u32 kPropSubject = 0x0037;
constexpr u32 kPropAttachFilename = 0x3704;
constexpr u32 kPropAttachLongFilename = 0x3707;
constexpr u32 kAttributeNormal = 0x80;
constexpr size_t kChunk = 64 << 10;

struct Logon {
  std::mutex lock;  // one call on the open at a time
  plat::PstFile file;
  u64 order = 0;  // when it was made, under the map's lock
};
using LogonRef = std::shared_ptr<Logon>;

class LogonMap {
 public:
  // The oldest logon goes when the map is full, so a task whose results stay open cannot hold
  // files and memory without end.
  void put(const std::string& path, u32 task, LogonRef logon) {
    LogonRef dropped;  // released outside the lock
    std::lock_guard l(m_);
    logon->order = ++order_;
    if (map_.size() >= kMaxPstLogons && !map_.contains({path, task})) {
      auto oldest = std::min_element(map_.begin(), map_.end(), [](const auto& a, const auto& b) {
        return a.second->order < b.second->order;
      });
      dropped = std::move(oldest->second);
      map_.erase(oldest);
    }
    map_[{path, task}].swap(logon);
  }
  LogonRef find(const std::string& path) {
    std::lock_guard l(m_);
    auto it = map_.lower_bound({path, 0});
    return it != map_.end() && it->first.first == path ? it->second : nullptr;
  }
  bool holds(const std::string& path) { return find(path) != nullptr; }
  void closeTask(u32 task) {
    std::vector<LogonRef> closing;  // released outside the lock
    {
      std::lock_guard l(m_);
      for (auto it = map_.begin(); it != map_.end();) {
        if (it->first.second == task) {
          closing.push_back(std::move(it->second));
          it = map_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  void clear() {
    std::map<std::pair<std::string, u32>, LogonRef> closing;
    std::lock_guard l(m_);
    closing.swap(map_);
  }

 private:
  std::mutex m_;
  std::map<std::pair<std::string, u32>, LogonRef> map_;
  u64 order_ = 0;
};

LogonMap& logons() {
  static LogonMap map;
  return map;
}

bool isProfileArea(const char* name) { return strncasecmp(name, "*MAPI", 5) == 0; }

std::string componentOr(const std::optional<std::string>& text) {
  return text && !text->empty() ? mapiNameComponent(*text, kMemberNameMax) : "Unknown";
}

// The attachment's name as members carry it: its long file name, else its short one.
std::string attachmentName(const plat::PstItem& attachment) {
  auto name = attachment.text(kPropAttachLongFilename);
  if (!name || name->empty()) name = attachment.text(kPropAttachFilename);
  return name ? mapiNameComponent(*name, kMapiAttachmentNameMax) : std::string();
}

// One listing's walk over its own open of the file.
class Walk {
 public:
  Walk(const char* container, MemberFoundCallback callback, void* user1, void* user2, u32 pass1,
       u32 pass2)
      : container_(container),
        callback_(callback),
        user1_(user1),
        user2_(user2),
        pass1_(pass1),
        pass2_(pass2) {}

  u32 run(const plat::PstFile& file) {
    const std::string store = componentOr(file.messageStore().text(kPropDisplayName));
    plat::PstItem root = file.rootFolder();
    if (!root) return RC_UNPACK_FAILED;
    folder(root, store, 0);
    return limit_;
  }

 private:
  bool stopped() const { return stop_ || limit_ != 0; }

  // Counts one visited item; false once the store went past its bounds.
  bool count() {
    if (++items_ > kMaxPstItems) limit_ = RC_UNPACK_FAILED;
    return limit_ == 0;
  }

  // depth 0 is the root folder, 1 the store's top folder; both stay out of names.
  void folder(const plat::PstItem& f, const std::string& path, int depth) {
    if (depth > kMaxPstFolderDepth) {
      limit_ = RC_UNPACK_FAILED;
      return;
    }
    const int messages = f.messageCount();
    for (int i = 0; i < messages && !stopped() && count(); ++i) {
      plat::PstItem m = f.message(i);
      if (m) message(m, path);
    }
    const int folders = f.subFolderCount();
    for (int i = 0; i < folders && !stopped() && count(); ++i) {
      plat::PstItem sub = f.subFolder(i);
      if (!sub) continue;
      const std::string next = depth >= 1 ? path + "\\" + componentOr(sub.folderName()) : path;
      folder(sub, next, depth + 1);
    }
  }

  void message(const plat::PstItem& m, const std::string& path) {
    if (m.kind() != plat::PstKind::Message) return;
    const std::string withSubject = path + "\\" + componentOr(m.text(kPropSubject));
    const u32 id = m.identifier();
    const int attachments = m.attachmentCount();
    for (int i = 0; i < attachments && !stopped() && count(); ++i) {
      plat::PstItem a = m.attachment(i);
      if (!a || a.attachmentType() != plat::PstAttachmentType::Data) continue;
      const std::string name = attachmentName(a);
      u64 size = 0;
      if (name.empty() || !a.dataSize(size)) continue;
      report(mapiMemberName(withSubject, id, name, kMemberNameMax), size);
    }
  }

  void report(const std::string& name, u64 size) {
    if (++members_ > kMaxMembers || (bytes_ += size) > kMaxObjectBytes) {
      limit_ = RC_UNPACK_FAILED;
      return;
    }
    plat::FindData record;
    std::memset(&record, 0, sizeof record);
    record.attributes = kAttributeNormal;
    record.setSize(size);
    std::memcpy(record.fileName, name.data(), std::min(name.size(), sizeof record.fileName - 1));
    if (callback_(user1_, user2_, container_, &record, pass1_, pass2_, PACK_MAPI, 0, 0, 0) != 0)
      stop_ = true;
  }

  const char* container_;
  MemberFoundCallback callback_;
  void* user1_;
  void* user2_;
  u32 pass1_, pass2_;
  bool stop_ = false;
  u32 limit_ = 0;
  u64 items_ = 0, bytes_ = 0;
  u32 members_ = 0;
};

// Why a file could not be opened as a store: the system's error, else 34602.
u32 openError(const std::string& path) {
  plat::File probe;
  if (u32 rc = probe.openExisting(path, false)) return rc;
  return RC_UNPACK_FAILED;
}

u32 packInitialize(void*) { return 0; }

u32 packClose() {
  logons().clear();
  return 0;
}

u32 packResultsClose(u32 value) {
  logons().closeTask(value);
  return 0;
}

bool recognised(const ByteSource& source, const char* name) {
  if (name && (isProfileArea(name) || logons().holds(name))) return true;
  char magic[4];
  return source.readAt(0, magic, 4) == 4 && plat::looksLikePst(magic, 4);
}

bool packIsPacked(int handle, const char* name) {
  if (handle < 0) return name && (isProfileArea(name) || logons().holds(name));
  const plat::File file = plat::File::borrow(handle);
  return recognised(FileSource(file), name);
}

u32 packFindNames(const char* container, u32 task, MemberFoundCallback callback, void* user1,
                  void* user2, u32 pass1, u32 pass2) {
  if (!container || !callback) return plat::kErrInvalidParameter;
  // Mail profiles are not offered here. The area name holds the profile's password: it goes
  // nowhere, not even into an error text.
  if (isProfileArea(container)) return plat::kErrNotSupported;
  const std::string path(container);
  plat::PstFile walkFile;
  auto logon = std::make_shared<Logon>();
  if (!walkFile.open(path) || !logon->file.open(path)) return openError(path);
  logons().put(path, task, std::move(logon));
  // The walk runs on its own open, so the callback is never called with a logon locked: the
  // server may extract members while the listing goes on.
  return Walk(container, callback, user1, user2, pass1, pass2).run(walkFile);
}

// Streams the attachment's data into the target.
u32 copyAttachment(const plat::PstItem& a, plat::File& out, u64& written) {
  u64 size = 0;
  if (!a.dataSize(size) || size > kMaxMemberBytes || !a.rewind()) return RC_UNPACK_FAILED;
  std::vector<char> buffer(static_cast<size_t>(std::min<u64>(size, kChunk)));
  while (written < size) {
    const size_t want = static_cast<size_t>(std::min<u64>(size - written, buffer.size()));
    const i64 n = a.read(buffer.data(), want);
    if (n <= 0 || static_cast<u64>(n) > want) return RC_UNPACK_FAILED;  // short or failed read
    if (u32 rc = out.write(buffer.data(), static_cast<size_t>(n))) return rc;
    written += static_cast<u64>(n);
  }
  return 0;
}

u32 extract(const plat::PstFile& file, const MapiMemberRef& ref, plat::File& out, u64& written) {
  plat::PstItem m = file.itemById(ref.messageId);
  if (!m || m.kind() != plat::PstKind::Message) return RC_UNPACK_FAILED;
  if (ref.attachment.empty()) {
    bool tooLarge = false;
    const auto body = m.body(kMaxMemberBytes, tooLarge);
    if (tooLarge) return RC_UNPACK_FAILED;
    if (!body) return 0;
    written = body->size();
    return out.write(body->data(), body->size());
  }
  const int attachments = std::min(m.attachmentCount(), static_cast<int>(kMaxMembers));
  for (int i = 0; i < attachments; ++i) {
    plat::PstItem a = m.attachment(i);
    if (!a) continue;
    const std::string name = attachmentName(a);
    if (name.size() != ref.attachment.size() ||
        strncasecmp(name.data(), ref.attachment.data(), name.size()) != 0)
      continue;
    if (a.attachmentType() != plat::PstAttachmentType::Data) return RC_UNPACK_FAILED;
    return copyAttachment(a, out, written);
  }
  return RC_UNPACK_FAILED;
}

u32 packUnpackFile(const char* target, char* virtualName, i32 memberOffset, u64* size, u32) {
  std::string_view container, part;
  if (!target || !splitVirtualName(virtualName, memberOffset, container, part))
    return plat::kErrInvalidParameter;
  LogonRef logon = logons().find(std::string(container));
  if (!logon) return plat::kErrAccessDenied;
  MapiMemberRef ref;
  if (!parseMapiMemberName(part, ref)) return RC_UNPACK_FAILED;
  plat::File out;
  if (u32 rc = out.createForWriting(target)) return rc;
  u64 written = 0;
  u32 rc;
  {
    std::lock_guard l(logon->lock);
    rc = extract(logon->file, ref, out, written);
  }
  out.close();
  if (rc != 0) {
    std::error_code ec;
    std::filesystem::remove(target, ec);
    return rc;
  }
  if (size) *size = written;
  return 0;
}

}  // namespace

const BuiltinPack& mapiPack() {
  static const BuiltinPack pack = {
      packInitialize,
      {packClose, packNothingForTask, packNothingForTask, nullptr, packResultsClose, packIsPacked,
       packFindNames, packUnpackFile, nullptr, nullptr},
      nullptr,
      nullptr,
      recognised};
  return pack;
}

}  // namespace unpack
