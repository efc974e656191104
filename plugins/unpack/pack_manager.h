// CModules: the pack manager. Six pack slots in a fixed order (compressed executables, ZIP, mail,
// MAPI stores, and the Exchange and Notes plug-ins), filled at initialisation with the packs that
// are enabled and start; the fan-out of task set-up and close to the packs; recognition and
// listing; and member operations by pack id, one member at a time or many of one container in a
// single rewrite of it.
//
// Members of members: a listed member that is itself a container of a built-in pack is listed
// too, down to the depth bound (unpack_limits.h), and its members are reported under the outer
// container with nested names (member_names.h). What a bound or a pack leaves unchecked reaches
// the server's callback with its reason in the value after the pack id: a member (encrypted,
// 34611; a container below the depth bound, 34613) with its record, the container itself (more
// members or bytes than its bounds, 34615 and 34616; the listing ends there) without one. A
// compressed file or archive of a format no pack opens (unopened_formats.h), found where the task
// asks for archives, is recognised as a container of its own slot (kUnopenedSlot) whose listing
// names it with 34617 (34621 for a ZIP archive the ZIP pack could not read) and nothing else; a
// member of that kind is named so too. Every
// member operation follows a nested name through temporary files in the suite's temporary folder
// and writes changes back outward. Reading operations share the inner containers they extracted
// while the scan walks their outermost container (until fileProcClose names it, or taskClose), so
// the members of an archive inside an archive cost one extraction of it, not one each; what is
// kept is bounded by the container bounds (ArchiveMaxTotalMB, ArchiveMaxMembers). A container
// among the members comes after its own members, marked as listed (the scan then knows what they
// hold when it scans the container).
//
// Threads: the manager lock (m_cs) is held only by the four fan-out calls; recognition, listing
// and member operations run without it on many threads at once.
#pragma once
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/file_identity.h"
#include "core/object_locked.h"
#include "engine/plugin_api/unpack_api.h"
#include "plugins/unpack/pack.h"
#include "plugins/unpack/qnunpack.h"

struct ScanObject;

namespace unpack {

struct PackSlot {
  u32 packId = 0;  // 0 while the slot is empty
  u32 typeMask = 0;
  std::atomic<u32> taskCount{0};
  PackEntryPoints entries;
  BoundedListFn listBounded = nullptr;  // built-in packs of files only
  ChangeMembersFn changeMembers = nullptr;  // packs that change many members in one rewrite
  RecogniseFn recognise = nullptr;          // built-in packs: packIsPacked on the file's head
};

// The slot isPacked answers for a file of a format no pack opens.
inline constexpr u32 kUnopenedSlot = 0x100;

class CModules : public CObjectLocked {
 public:
  CModules() = default;
  ~CModules() override = default;

  // Fills the slots of the packs that are not skipped and start; the number filled.
  u32 initialize(void* serverInstance, u32 skipFlags, u32* packsAvailable);
  // packClose of every filled slot.
  void close();

  u32 taskInit(u32 task, u32 typeMask);
  u32 taskClose(u32 task, u32 typeMask);
  u32 fileProcClose(u32 task, const char* container);
  u32 resultsClose(u32 value);

  bool isPacked(const char* name, u32 typeMask, u32* slot, u32* packId);
  u32 findNames(const char* container, u32 task, MemberFoundCallback callback, void* user1,
                void* user2, u32 pass1, u32 pass2, u32 slot);

  // Member operations on a virtual name (container, '\', member part) at memberOffset.
  u32 unpackFile(const char* name, i32 memberOffset, u32 packId, const char* target, u64* size,
                 u32 flags);
  u32 deleteFile(const char* name, i32 memberOffset, u32 packId, u32 flags);
  u32 packFile(const char* name, i32 memberOffset, u32 packId, const char* source);
  u32 moveFile(const char* name, i32 memberOffset, u32 packId, const char* target, u64* size);
  // Changes of many members of one container file: see qnunpackChangeMembers.
  u32 changeMembers(UnpackMemberChange* changes, u32 count);

  PackSlot* slotOf(u32 packId);
  const std::array<PackSlot, 6>& slots() const { return slots_; }

 private:
  struct Hop;
  class TempFiles;
  struct ListRoot;
  struct ListLevel;
  static u32 levelCallback(void* user1, void* user2, const char* container,
                           const plat::FindData* record, u32 pass1, u32 pass2, u32 packId, u32 a8,
                           u32 a9, u32 a10);
  static u32 forward(ListLevel& level, const std::string& formed, const plat::FindData& record,
                     u32 a8, u32 a9, u32 a10);
  u32 probe(ListLevel& level, const std::string& member, const std::string& formed,
            const plat::FindData& record, u32 a9, u32 a10);
  static void unlisted(ListRoot& root, u32 packId, u32 code);
  static u32 rootPackOf(const ListLevel& level);
  int innerSlotOf(const std::string& file, u32 typeMask);
  // Whether the ZIP pack looks at files of these types now: a ZIP archive it then declines is one
  // it cannot read.
  bool zipReads(u32 typeMask) const;
  struct Recognition;
  struct Inner;
  using InnerHeld = std::vector<std::shared_ptr<Inner>>;
  // held: the inner containers are shared ones (kept in it while the caller works); null: private
  // temporary files of this operation, which may change them.
  u32 resolve(const char* name, i32 memberOffset, u32 packId, std::vector<Hop>& hops,
              TempFiles& temps, InnerHeld* held);
  u32 sharedInner(const std::string& root, const FileIdentity& rootId, const Hop& hop,
                  InnerHeld& held, std::string& file);
  void dropInner(const char* root);
  u32 writeBack(const std::vector<Hop>& hops);
  struct Edit;
  // The edits of members of `file`, a container of `slot`'s pack at nesting `depth`: each inner
  // container extracted, edited and put back once, then `file` changed once. 0 when `file` was
  // written; else the error, also set as the answer of every edit that had none.
  u32 applyEdits(const std::string& file, PackSlot& slot, std::vector<Edit>& edits, int depth,
                 TempFiles& temps);
  // Resolves a member and calls one entry point of its innermost pack; with writesBack, changed
  // inner containers are then put back outward.
  template <typename Entry, typename Call>
  u32 onMember(const char* name, i32 memberOffset, u32 packId, Entry PackEntryPoints::*entry,
               bool writesBack, Call call);
  u32 taskMask(u32 task);

  std::array<PackSlot, 6> slots_;
  std::map<u32, u32> taskMasks_;  // under m_cs
  std::mutex innerLock_;
  std::map<std::string, std::shared_ptr<Inner>> inner_;  // under innerLock_
  u64 innerBytes_ = 0, innerClock_ = 0;                  // under innerLock_
};

// A new, empty file in the suite's temporary folder (the module's own, prefix from the shared
// record); 0 or an error.
u32 makeTempFile(std::string& name);

}  // namespace unpack
