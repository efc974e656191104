#include "plugins/unpack/pack_manager.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "core/server_cfg.h"
#include "core/temp_files.h"
#include "plugins/unpack/byte_source.h"
#include "plugins/unpack/member_names.h"
#include "plugins/unpack/plugin_packs.h"
#include "plugins/unpack/qnunpack.h"
#include "plugins/unpack/unopened_formats.h"
#include "plugins/unpack/unpack_limits.h"

namespace unpack {
namespace {

struct PackKind {
  u32 id;
  u32 typeMask;
  u32 skipBit;
};
constexpr PackKind kPackKinds[kPackSlotCount] = {{PACK_EXE, PACK_MASK_EXE, 0x20},
                                                 {PACK_ZIP, PACK_MASK_ZIP, 0x40},
                                                 {PACK_MIME, PACK_MASK_MIME, 0x80},
                                                 {PACK_MAPI, PACK_MASK_MAPI, 0x100},
                                                 {PACK_EXCHANGE, PACK_MASK_EXCHANGE, 0x200},
                                                 {PACK_NOTES, PACK_MASK_NOTES, 0x400}};

// The built-in pack of a slot; null for a pack this build does not carry.
const BuiltinPack* builtinOf(u32 packId) {
  switch (packId) {
    case PACK_EXE:
      return &exePack();
    case PACK_ZIP:
      return &zipPack();
    case PACK_MIME:
      return &mailPack();
    case PACK_MAPI:
      return &mapiPack();
    default:
      return nullptr;
  }
}

// Runs one pack entry point of a fan-out; false when it raised an exception.
template <typename F>
bool guarded(F&& f) {
  try {
    f();
    return true;
  } catch (...) {
    return false;
  }
}

std::string joined(std::string_view container, std::string_view part) {
  std::string s;
  s.reserve(container.size() + 1 + part.size());
  s.append(container).push_back('\\');
  s.append(part);
  return s;
}

// Member names a record can hold; a nested level needs room for names of its own.
constexpr size_t kMinNestedNameRoom = 48;

}  // namespace

u32 makeTempFile(std::string& name) {
  char out[4096] = {};
  u32 rc = aCreateTempName(out, qnscfgFileName(&SServerCfg::szTemporaryFileBase, "qnu").c_str());
  if (rc == 0) name = out;
  return rc;
}

// Temporary files of one operation, removed when it ends.
class CModules::TempFiles {
 public:
  ~TempFiles() {
    for (const auto& f : files_) {
      std::error_code ec;
      std::filesystem::remove(f, ec);
    }
  }
  u32 make(std::string& name) {
    u32 rc = makeTempFile(name);
    if (rc == 0) files_.push_back(name);
    return rc;
  }

 private:
  std::vector<std::string> files_;
};

// One step of a member operation: the pack, the container file and the member part it is given.
struct CModules::Hop {
  PackSlot* slot;
  std::string container;
  std::string part;
  std::string virtualName() const { return joined(container, part); }
  i32 offset() const { return static_cast<i32>(container.size()); }
};

// An inner container extracted for reading operations, shared while the scan walks its outermost
// container; the file goes when the last user lets go of it.
struct CModules::Inner {
  std::string root;     // the outermost container
  FileIdentity rootId;  // as it was when this was extracted
  std::string file;     // the extracted container; empty until it is
  u64 bytes = 0;
  u64 used = 0;       // under innerLock_
  std::mutex ready;   // held while it is extracted
  bool done = false;  // under ready
  u32 answer = 0;     // the extraction's, once done
  ~Inner() {
    if (file.empty()) return;
    // The packs keep archives open by name: this one is gone.
    for (u32 id : {PACK_EXE, PACK_ZIP, PACK_MIME, PACK_MAPI})
      if (const BuiltinPack* pack = builtinOf(id); pack && pack->entries.packFileProcClose)
        guarded([&] { pack->entries.packFileProcClose(0, file.c_str()); });
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
};

u32 CModules::initialize(void* serverInstance, u32 skipFlags, u32* packsAvailable) {
  u32 filled = 0;
  for (size_t i = 0; i < kPackSlotCount; ++i) {
    const PackKind& kind = kPackKinds[i];
    if (skipFlags & kind.skipBit) continue;
    PackSlot& slot = slots_[i];
    PackEntryPoints entries;
    BoundedListFn list = nullptr;
    u32 rc = plat::kErrNotSupported;
    if (const BuiltinPack* pack = builtinOf(kind.id)) {
      rc = pack->initialize(serverInstance);
      entries = pack->entries;
      list = pack->listBounded;
    } else if (kind.id == PACK_EXCHANGE || kind.id == PACK_NOTES) {
      rc = loadPluginPack(kind.id, serverInstance, entries);
    }
    if (rc != 0) continue;
    if (packsAvailable) __atomic_fetch_or(packsAvailable, kind.skipBit, __ATOMIC_SEQ_CST);
    slot.packId = kind.id;
    slot.typeMask = kind.typeMask;
    slot.taskCount = 0;
    slot.entries = entries;
    slot.listBounded = list;
    slot.changeMembers = nullptr;
    slot.recognise = nullptr;
    if (const BuiltinPack* pack = builtinOf(kind.id)) {
      slot.changeMembers = pack->changeMembers;
      slot.recognise = pack->recognise;
    }
    ++filled;
  }
  return filled;
}

void CModules::close() {
  for (PackSlot& slot : slots_)
    if (slot.packId && slot.entries.packClose) guarded([&] { slot.entries.packClose(); });
}

u32 CModules::taskInit(u32 task, u32 typeMask) {
  std::lock_guard lock(m_cs);
  taskMasks_[task] = typeMask;
  for (PackSlot& slot : slots_) {
    const PackEntryPoints& e = slot.entries;
    if (!slot.packId || !e.packTaskInit || !e.packIsPacked || !e.packTaskClose ||
        !(slot.typeMask & typeMask))
      continue;
    u32 rc = 0;
    if (!guarded([&] { rc = e.packTaskInit(task); })) return 5;
    if (rc == 0) ++slot.taskCount;
  }
  return 0;
}

u32 CModules::taskClose(u32 task, u32 typeMask) {
  dropInner(nullptr);
  std::lock_guard lock(m_cs);
  taskMasks_.erase(task);
  for (PackSlot& slot : slots_) {
    if (!slot.packId || slot.taskCount == 0 || !(slot.typeMask & typeMask)) continue;
    if (!guarded([&] { slot.entries.packTaskClose(task); })) return 5;
    --slot.taskCount;
  }
  return 0;
}

u32 CModules::fileProcClose(u32 task, const char* container) {
  if (container) dropInner(container);
  std::lock_guard lock(m_cs);
  for (PackSlot& slot : slots_) {
    if (!slot.packId || !slot.entries.packFileProcClose || slot.taskCount == 0) continue;
    if (!guarded([&] { slot.entries.packFileProcClose(task, container); })) return 5;
  }
  return 0;
}

u32 CModules::resultsClose(u32 value) {
  std::lock_guard lock(m_cs);
  for (PackSlot& slot : slots_) {
    if (!slot.packId || !slot.entries.packResultsClose) continue;
    if (!guarded([&] { slot.entries.packResultsClose(value); })) return 5;
  }
  return 0;
}

u32 CModules::taskMask(u32 task) {
  std::lock_guard lock(m_cs);
  auto it = taskMasks_.find(task);
  return it == taskMasks_.end() ? PACK_MASK_ALL : it->second;
}

PackSlot* CModules::slotOf(u32 packId) {
  if (packId == 0) return nullptr;
  for (PackSlot& slot : slots_)
    if (slot.packId == packId) return &slot;
  return nullptr;
}

// One file put to the packs' recognition: opened once, its head read once, on the first pack
// that looks at it, and shared by the built-in packs; a plug-in pack is given the descriptor at
// its start.
struct CModules::Recognition {
  plat::File file;
  const char* name;
  std::optional<HeadSource> head;
  bool moved = false;  // a plug-in pack may have read through the descriptor's position

  // The server names the file it opened by its descriptor's name: that descriptor is taken again.
  explicit Recognition(const char* path) : name(path) { file.openForReading(path); }
  const HeadSource* source() {
    if (!file.isOpen()) return nullptr;
    if (!head) head.emplace(file);
    return &*head;
  }
  bool by(const PackSlot& slot) {
    if (slot.recognise && file.isOpen()) return slot.recognise(*source(), name);
    if (moved) file.rewind();
    moved = file.isOpen();
    return slot.entries.packIsPacked(file.isOpen() ? file.fd() : -1, name);
  }
};

bool CModules::isPacked(const char* name, u32 typeMask, u32* slotOut, u32* packId) {
  if (packId) *packId = 0;
  if (!(typeMask & PACK_MASK_ALL) || !name) return false;
  Recognition file(name);
  for (u32 i = 0; i < kPackSlotCount; ++i) {
    PackSlot& slot = slots_[i];
    if (!slot.packId || slot.taskCount.load(std::memory_order_relaxed) == 0 ||
        !(slot.typeMask & typeMask) || !slot.entries.packIsPacked)
      continue;
    if (file.by(slot)) {
      if (slotOut) *slotOut = i;
      if (packId) *packId = slot.packId;
      return true;
    }
  }
  if (typeMask & PACK_MASK_ZIP) {
    if (const HeadSource* source = file.source();
        source && unopenedReason(*source, zipReads(typeMask))) {
      if (slotOut) *slotOut = kUnopenedSlot;
      return true;
    }
  }
  return false;
}

// ---- Listing, with members of members ----

struct CModules::ListRoot {
  CModules& manager;
  const char* container;
  MemberFoundCallback callback;
  void* user1;
  void* user2;
  u32 pass1;
  u32 pass2;
  u32 typeMask;
  u64 bytes = 0;
  u32 members = 0;
  u32 limit = 0;   // 34602 once the container went past its bounds
  u32 answer = 0;  // the server's first nonzero answer
};

struct CModules::ListLevel {
  ListRoot& root;
  ListLevel* parent;  // null for the container itself
  std::string outer;  // this level's container as a member part of the parent's
  u32 packId;         // the pack that lists this level
  std::string file;   // the container file of this level
  int depth;          // 1 for the container itself
  size_t nameMax;     // longest member part this level may report
  PackSlot* slot;
};

u32 CModules::forward(ListLevel& level, const std::string& formed, const plat::FindData& record,
                      u32 a8, u32 a9, u32 a10) {
  if (level.parent) {
    return forward(*level.parent, nestedMemberName(level.outer, level.packId, formed), record, a8,
                   a9, a10);
  }
  if (formed.size() > kMemberNameMax) return 0;  // cannot be named: not reported
  plat::FindData out = record;
  std::memset(out.fileName, 0, sizeof out.fileName);
  std::memcpy(out.fileName, formed.data(), formed.size());
  ListRoot& r = level.root;
  return r.callback(r.user1, r.user2, r.container, &out, r.pass1, r.pass2, level.packId, a8, a9,
                    a10);
}

// The container itself could not be listed to its end: said once, through the root's callback
// without a record.
void CModules::unlisted(ListRoot& root, u32 packId, u32 code) {
  root.limit = code;
  root.callback(root.user1, root.user2, root.container, nullptr, root.pass1, root.pass2, packId,
                code, 0, 0);
}

u32 CModules::levelCallback(void* user1, void*, const char*, const plat::FindData* record, u32, u32,
                            u32, u32 unchecked, u32 a9, u32 a10) {
  ListLevel& level = *static_cast<ListLevel*>(user1);
  ListRoot& root = level.root;
  if (root.limit) return root.limit;
  if (!record) return 0;
  const std::string member(record->fileName, strnlen(record->fileName, sizeof record->fileName));
  // A reported name that could be read as a nested one is wrapped, so it never is; so is a
  // container's own member that begins with a backslash, which an object name's text would read
  // as part of the container's path.
  const bool wrap =
      member.rfind("?\?>", 0) == 0 || (!level.parent && !member.empty() && member[0] == '\\');
  const std::string formed = wrap ? nestedMemberName(member, 0, {}) : member;
  // A member its pack could not check (an encrypted one) is named with the reason, never opened.
  if (unchecked) {
    const u32 rc = forward(level, formed, *record, unchecked, a9, a10);
    if (rc != 0 && !root.answer) root.answer = rc;
    return rc != 0 ? rc : root.limit;
  }
  root.bytes += record->size();
  if (++root.members > limits().members || root.bytes > limits().totalBytes) {
    unlisted(root, rootPackOf(level),
             root.members > limits().members ? RC_LIMIT_COUNT : RC_LIMIT_TOTAL);
    return root.limit;
  }
  const u32 rc = root.answer ? forward(level, formed, *record, 0, a9, a10)
                             : root.manager.probe(level, member, formed, *record, a9, a10);
  if (rc != 0) {
    if (!root.answer) root.answer = rc;
    return rc;
  }
  return root.limit;
}

u32 CModules::rootPackOf(const ListLevel& level) {
  const ListLevel* l = &level;
  while (l->parent) l = l->parent;
  return l->packId;
}

int CModules::innerSlotOf(const std::string& file, u32 typeMask) {
  Recognition reader(file.c_str());
  if (!reader.file.isOpen()) return -1;
  for (u32 i = 0; i < kPackSlotCount; ++i) {
    PackSlot& slot = slots_[i];
    if (!slot.packId || !slot.listBounded || !slot.entries.packIsPacked ||
        slot.taskCount.load(std::memory_order_relaxed) == 0 || !(slot.typeMask & typeMask))
      continue;
    if (reader.by(slot)) return static_cast<int>(i);
  }
  return -1;
}

bool CModules::zipReads(u32 typeMask) const {
  for (const PackSlot& slot : slots_)
    if (slot.packId == PACK_ZIP)
      return slot.taskCount.load(std::memory_order_relaxed) != 0 && (slot.typeMask & typeMask) &&
             slot.entries.packIsPacked;
  return false;
}

// Forwards a listed member, having extracted it: a container of a built-in pack has its members
// listed first and comes after them, marked as listed, so that what they hold is known when the
// container itself is scanned; a container deeper than the depth bound (or whose members' names
// could not be formed) is named with 34613 after it. The member's forward's answer.
u32 CModules::probe(ListLevel& level, const std::string& member, const std::string& formed,
                    const plat::FindData& record, u32 a9, u32 a10) {
  ListRoot& root = level.root;
  const auto self = [&](u32 listed) { return forward(level, formed, record, 0, listed, a10); };
  const auto reason = [&](u32 why) {
    const u32 rc = forward(level, formed, record, why, 0, 0);
    if (rc != 0 && !root.answer) root.answer = rc;
  };
  if (!level.slot->entries.packUnpackFile) return self(a9);
  TempFiles temps;
  std::string temp;
  if (temps.make(temp) != 0) return self(a9);
  std::string name = joined(level.file, member);
  u64 size = 0;
  if (level.slot->entries.packUnpackFile(temp.c_str(), name.data(),
                                         static_cast<i32>(level.file.size()), &size, 0) != 0)
    return self(a9);
  const int inner = innerSlotOf(temp, root.typeMask);
  if (inner < 0) {
    if (const u32 rc = self(a9)) return rc;
    plat::File reader;
    if ((root.typeMask & PACK_MASK_ZIP) && reader.openExisting(temp, false) == 0)
      if (const u32 why = unopenedReason(FileSource(reader), zipReads(root.typeMask))) reason(why);
    return 0;
  }
  PackSlot& slot = slots_[static_cast<size_t>(inner)];
  const size_t prefix = nestedPrefixLength(member, slot.packId);
  if (level.depth >= limits().depth || prefix + kMinNestedNameRoom > level.nameMax) {
    if (const u32 rc = self(a9)) return rc;
    // Said as what stopped it: the nesting bound, or names too long to be followed further.
    reason(level.depth >= limits().depth ? RC_LIMIT_DEPTH : RC_NAMES_TOO_LONG);
    return 0;
  }
  ListLevel child{root, &level, member, slot.packId, temp, level.depth + 1, level.nameMax - prefix,
                  &slot};
  slot.listBounded(temp.c_str(), child.nameMax, levelCallback, &child, nullptr, root.pass1,
                   root.pass2);
  return self(1);
}

u32 CModules::findNames(const char* container, u32 task, MemberFoundCallback callback, void* user1,
                        void* user2, u32 pass1, u32 pass2, u32 slotIndex) {
  if (slotIndex == kUnopenedSlot && container && callback) {
    // Nothing to list: the file itself is said not to be checked whole, and why.
    Recognition file(container);
    const HeadSource* source = file.source();
    u32 why = source ? unopenedReason(*source, zipReads(taskMask(task))) : 0;
    if (!why) why = RC_FORMAT_NOT_OPENED;
    return callback(user1, user2, container, nullptr, pass1, pass2, 0, why, 0, 0);
  }
  if (slotIndex >= kPackSlotCount) return plat::kErrNotSupported;
  PackSlot& slot = slots_[slotIndex];
  if (!slot.packId || !slot.entries.packFindNames) return plat::kErrNotSupported;
  if (!slot.listBounded || !container || !callback)
    return slot.entries.packFindNames(container, task, callback, user1, user2, pass1, pass2);
  ListRoot root{*this, container, callback, user1, user2, pass1, pass2, taskMask(task)};
  ListLevel level{root, nullptr, {}, slot.packId, container, 1, kMemberNameMax, &slot};
  u32 rc =
      slot.listBounded(container, kMemberNameMax, levelCallback, &level, nullptr, pass1, pass2);
  return root.limit ? root.limit : rc;
}

// ---- Member operations ----

// Drops the shared inner containers of one outermost container, or all of them.
void CModules::dropInner(const char* root) {
  std::vector<std::shared_ptr<Inner>> gone;  // their files go after the lock
  std::lock_guard lock(innerLock_);
  for (auto it = inner_.begin(); it != inner_.end();) {
    if (root && it->second->root != root) {
      ++it;
      continue;
    }
    innerBytes_ -= it->second->bytes;
    gone.push_back(std::move(it->second));
    it = inner_.erase(it);
  }
}

// The inner container `hop` names, extracted once and shared: its file in `file`, held in `held`.
u32 CModules::sharedInner(const std::string& root, const FileIdentity& rootId, const Hop& hop,
                          InnerHeld& held, std::string& file) {
  std::string key = hop.container;
  key.append(1, '\0').append(std::to_string(hop.slot->packId)).append(1, '\0').append(hop.part);
  std::shared_ptr<Inner> inner;
  std::vector<std::shared_ptr<Inner>> gone;
  {
    std::lock_guard lock(innerLock_);
    auto it = inner_.find(key);
    if (it != inner_.end() && it->second->rootId != rootId) {
      // The outermost container changed since: what was taken out of it is stale.
      innerBytes_ -= it->second->bytes;
      gone.push_back(std::move(it->second));
      inner_.erase(it);
      it = inner_.end();
    }
    if (it == inner_.end()) {
      auto fresh = std::make_shared<Inner>();
      fresh->root = root;
      fresh->rootId = rootId;
      it = inner_.emplace(key, std::move(fresh)).first;
    }
    it->second->used = ++innerClock_;
    inner = it->second;
  }
  std::lock_guard ready(inner->ready);
  if (!inner->done) {
    inner->done = true;
    std::string temp;
    inner->answer = makeTempFile(temp);
    if (inner->answer == 0) {
      inner->file = temp;
      std::string vname = hop.virtualName();
      u64 size = 0;
      inner->answer =
          hop.slot->entries.packUnpackFile(temp.c_str(), vname.data(), hop.offset(), &size, 0);
      std::error_code ec;
      inner->bytes = std::filesystem::file_size(temp, ec);
      if (ec) inner->bytes = 0;
    }
    // Kept within the container bounds: the least recently used go first (their files stay
    // while someone still works with them).
    std::lock_guard lock(innerLock_);
    if (auto it = inner_.find(key); it != inner_.end() && it->second == inner)
      innerBytes_ += inner->bytes;
    while (!inner_.empty() &&
           (innerBytes_ > limits().totalBytes || inner_.size() > limits().members)) {
      auto oldest = inner_.begin();
      for (auto it = inner_.begin(); it != inner_.end(); ++it)
        if (it->second->used < oldest->second->used) oldest = it;
      innerBytes_ -= oldest->second->bytes;
      gone.push_back(std::move(oldest->second));
      inner_.erase(oldest);
    }
  }
  if (inner->answer != 0) return inner->answer;
  held.push_back(inner);
  file = inner->file;
  return 0;
}

u32 CModules::resolve(const char* name, i32 memberOffset, u32 packId, std::vector<Hop>& hops,
                      TempFiles& temps, InnerHeld* held) {
  PackSlot* slot = slotOf(packId);
  if (!slot) return plat::kErrNotSupported;
  std::string_view container, part;
  if (!splitVirtualName(name, memberOffset, container, part)) return plat::kErrInvalidParameter;
  std::string file(container), member(part);
  const std::string root(container);
  const FileIdentity rootId = held ? fileIdentityAt(root.c_str()) : FileIdentity{};
  for (;;) {
    NestedRef nested;
    switch (parseNestedName(member, nested)) {
      case NestedParse::Plain:
        hops.push_back({slot, file, member});
        return 0;
      case NestedParse::Broken:
        return kErrFileInvalid;
      case NestedParse::Nested:
        break;
    }
    if (nested.innerPack == 0) {
      hops.push_back({slot, file, std::string(nested.outer)});
      return 0;
    }
    if (hops.size() + 1 >= static_cast<size_t>(limits().depth)) return RC_LIMIT_DEPTH;
    hops.push_back({slot, file, std::string(nested.outer)});
    PackSlot* inner = slotOf(nested.innerPack);
    if (!inner || !slot->entries.packUnpackFile) return plat::kErrNotSupported;
    std::string temp;
    if (held && rootId.known) {
      if (u32 rc = sharedInner(root, rootId, hops.back(), *held, temp)) return rc;
    } else {
      if (u32 rc = temps.make(temp)) return rc;
      std::string vname = hops.back().virtualName();
      if (u32 rc = slot->entries.packUnpackFile(temp.c_str(), vname.data(), hops.back().offset(),
                                                nullptr, 0))
        return rc;
    }
    std::string next(nested.inner);
    file = temp;
    member = std::move(next);
    slot = inner;
  }
}

// Puts each changed inner container back into the container that holds it, innermost first.
u32 CModules::writeBack(const std::vector<Hop>& hops) {
  for (size_t i = hops.size() - 1; i-- > 0;) {
    const Hop& hop = hops[i];
    if (!hop.slot->entries.packPackFile) return plat::kErrNotSupported;
    std::string vname = hop.virtualName();
    if (u32 rc = hop.slot->entries.packPackFile(hops[i + 1].container.c_str(), vname.data(),
                                                hop.offset()))
      return rc;
  }
  return 0;
}

template <typename Entry, typename Call>
u32 CModules::onMember(const char* name, i32 memberOffset, u32 packId,
                       Entry PackEntryPoints::*entry, bool writesBack, Call call) {
  PackSlot* slot = slotOf(packId);
  if (!slot || !(slot->entries.*entry)) return plat::kErrNotSupported;
  if (!name) return plat::kErrNotEnoughMemory;
  TempFiles temps;
  InnerHeld held;
  std::vector<Hop> hops;
  // Only an operation that writes works on inner containers of its own.
  if (u32 rc = resolve(name, memberOffset, packId, hops, temps, writesBack ? nullptr : &held))
    return rc;
  const Hop& last = hops.back();
  if (!(last.slot->entries.*entry)) return plat::kErrNotSupported;
  std::string vname = last.virtualName();
  if (u32 rc = call(last.slot->entries.*entry, vname.data(), last.offset())) return rc;
  return writesBack ? writeBack(hops) : 0;
}

u32 CModules::unpackFile(const char* name, i32 memberOffset, u32 packId, const char* target,
                         u64* size, u32 flags) {
  return onMember(
      name, memberOffset, packId, &PackEntryPoints::packUnpackFile, false,
      [&](auto fn, char* vname, i32 offset) { return fn(target, vname, offset, size, flags); });
}

u32 CModules::deleteFile(const char* name, i32 memberOffset, u32 packId, u32 flags) {
  if (flags & kUnpackDeleteCheckOnly)
    return onMember(name, memberOffset, packId, &PackEntryPoints::packDeleteFile, false,
                    [](auto, char*, i32) { return 0u; });
  return onMember(name, memberOffset, packId, &PackEntryPoints::packDeleteFile, true,
                  [&](auto fn, char* vname, i32 offset) { return fn(vname, offset, flags); });
}

u32 CModules::packFile(const char* name, i32 memberOffset, u32 packId, const char* source) {
  return onMember(name, memberOffset, packId, &PackEntryPoints::packPackFile, true,
                  [&](auto fn, char* vname, i32 offset) { return fn(source, vname, offset); });
}

u32 CModules::moveFile(const char* name, i32 memberOffset, u32 packId, const char* target,
                       u64* size) {
  PackSlot* slot = slotOf(packId);
  if (!slot || !slot->entries.packUnpackFile || !slot->entries.packDeleteFile)
    return plat::kErrNotSupported;
  if (!name) return plat::kErrNotEnoughMemory;
  // The innermost pack decides: nothing is extracted for a member that then cannot leave.
  if (u32 rc = deleteFile(name, memberOffset, packId, kUnpackDeleteCheckOnly)) return rc;
  if (u32 rc = unpackFile(name, memberOffset, packId, target, size, 0)) return rc;
  return deleteFile(name, memberOffset, packId, 0);
}

}  // namespace unpack

namespace unpack {

// One member's change as applyEdits takes it: the member part within the container at hand.
struct CModules::Edit {
  std::string part;
  const char* source;
  u32* result;
};

u32 CModules::applyEdits(const std::string& file, PackSlot& slot, std::vector<Edit>& edits,
                         int depth, TempFiles& temps) {
  // What the container itself is given: its own members' changes and the inner containers that
  // were edited, each with the answers it stands for.
  std::vector<PackChange> direct;
  std::vector<std::vector<u32*>> covers;
  std::map<std::pair<std::string, u32>, std::vector<Edit>> inner;
  std::vector<std::string> parts;  // the parts of wrapped names, kept for `direct`
  parts.reserve(edits.size());
  for (Edit& e : edits) {
    NestedRef nested;
    switch (parseNestedName(e.part, nested)) {
      case NestedParse::Plain:
        direct.push_back({e.part, e.source});
        covers.push_back({e.result});
        break;
      case NestedParse::Broken:
        *e.result = kErrFileInvalid;
        break;
      case NestedParse::Nested:
        if (nested.innerPack == 0) {
          parts.emplace_back(nested.outer);
          direct.push_back({parts.back(), e.source});
          covers.push_back({e.result});
        } else {
          inner[{std::string(nested.outer), nested.innerPack}].push_back(
              {std::string(nested.inner), e.source, e.result});
        }
        break;
    }
  }
  std::vector<std::string> innerFiles;
  innerFiles.reserve(inner.size());
  for (auto& [key, children] : inner) {
    std::vector<Edit>& below = children;
    const auto fail = [&below](u32 rc) {
      for (Edit& c : below)
        if (*c.result == 0) *c.result = rc;
    };
    PackSlot* innerSlot = slotOf(key.second);
    std::string temp;
    std::string vname = joined(file, key.first);
    u32 rc = 0;
    if (depth + 1 >= limits().depth)
      rc = RC_LIMIT_DEPTH;
    else if (!innerSlot || !slot.entries.packUnpackFile)
      rc = plat::kErrNotSupported;
    else if ((rc = temps.make(temp)) == 0)
      rc = slot.entries.packUnpackFile(temp.c_str(), vname.data(), static_cast<i32>(file.size()),
                                       nullptr, 0);
    if (rc == 0) rc = applyEdits(temp, *innerSlot, children, depth + 1, temps);
    if (rc != 0) {
      fail(rc);
      continue;
    }
    innerFiles.push_back(std::move(temp));
    direct.push_back({key.first, innerFiles.back().c_str()});
    covers.emplace_back();
    for (Edit& c : children)
      if (*c.result == 0) covers.back().push_back(c.result);
  }
  u32 rc = 0;
  if (direct.empty()) {
    rc = RC_ARCHIVE_WRITE;
  } else if (slot.changeMembers) {
    rc = slot.changeMembers(file.c_str(), direct.data(), direct.size());
  } else {
    // One rewrite per change, of this container only: the packs that cannot do more.
    bool any = false;
    for (PackChange& c : direct) {
      std::string vname = joined(file, c.part);
      const i32 offset = static_cast<i32>(file.size());
      if (c.source)
        c.result = slot.entries.packPackFile
                       ? slot.entries.packPackFile(c.source, vname.data(), offset)
                       : plat::kErrNotSupported;
      else
        c.result = slot.entries.packDeleteFile
                       ? slot.entries.packDeleteFile(vname.c_str(), offset, 0)
                       : plat::kErrNotSupported;
      any |= c.result == 0;
    }
    if (!any) rc = direct.front().result;
  }
  for (size_t i = 0; i < direct.size(); ++i)
    for (u32* r : covers[i])
      if (*r == 0) *r = rc ? rc : direct[i].result;
  if (rc == 0) return 0;
  for (Edit& e : edits)
    if (*e.result == 0) *e.result = rc;
  return rc;
}

u32 CModules::changeMembers(UnpackMemberChange* changes, u32 count) {
  if (!changes || count == 0) return plat::kErrInvalidParameter;
  const ScanObject* first = changes[0].member;
  std::string_view container, part;
  if (!first || !first->name ||
      !splitVirtualName(first->name, first->memberOffset, container, part))
    return plat::kErrInvalidParameter;
  PackSlot* slot = slotOf(first->packId);
  if (!slot) return plat::kErrNotSupported;
  const std::string file(container);
  std::vector<Edit> edits;
  for (u32 i = 0; i < count; ++i) {
    UnpackMemberChange& c = changes[i];
    c.result = 0;
    std::string_view mine;
    if (!c.member || !c.member->name || c.member->packId != first->packId ||
        !splitVirtualName(c.member->name, c.member->memberOffset, container, mine) ||
        container != file)
      return plat::kErrInvalidParameter;
    edits.push_back({std::string(mine), c.source, &c.result});
  }
  TempFiles temps;
  return applyEdits(file, *slot, edits, 0, temps);
}

}  // namespace unpack
