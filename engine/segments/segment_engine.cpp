/*
 * Runs the code segments of a definitions file as two scan engines, each segment inside an
 * emulated 32-bit x86 CPU. init() decodes the segments into a Master that is only read from then
 * on; each session handle is a Copy, a CPU with its own data, work area and stack that shares the
 * master's code. A scan fills in the parameters, runs one segment after another until an answer is
 * not 0, and takes each outcome from ESI. The code reads the object through fileService(), the
 * boot segment from a 512-byte copy. Sessions can be opened only after a successful init(), and
 * keep their master after close().
 */
#include "engine/segments/segment_engine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/qdf.h"
#include "core/qdf_layout.h"
#include "engine/info/repair_request.h"
#include "engine/ole/compound_file.h"
#include "engine/scan/object_access.h"
#include "engine/segments/file_service.h"
#include "platform/win/byte_order.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace qn::seg {
namespace {

// Guest memory of an engine copy. Nothing else is mapped: any other access faults.
constexpr u32 kPage = 0x1000;
constexpr u32 kCodeBase = 0x00100000, kCodeStride = 0x10000;  // code parts are below 64 KiB
constexpr u32 kDataBase = 0x00400000, kDataStride = 0x20000;  // data + extra below 128 KiB
constexpr u32 kWorkBase = 0x00800000, kWorkSize = 8192;
constexpr u32 kStackBase = 0x00900000, kStackSize = 0x10000;
constexpr u32 kServiceBase = 0x00A00000;  // int 21h; ret
constexpr u32 kObjectBase = 0x00B00000;   // the boot segment's view of the object
constexpr u32 kReturnAddress = 0x00C00000;
constexpr u8 kServiceCode[] = {0xCD, 0x21, 0xC3};
constexpr u32 kServiceInterrupt = 0x21;
constexpr u32 kBootBytes = 512;
constexpr u32 kRecordSize = 32;  // the parameter record at the start of a file segment's data
constexpr u32 kScanAllKinds = 0x40000;
constexpr u32 kEngineLowWord = 2;  // both engines report 2 in the engine number's low word
constexpr u16 kRepairNone = 1;

// Rounds up to whole pages: 1 gives 4096, 4096 stays, 4097 gives 8192. 0 stays 0, which is why
// Block::make() asks for at least one byte.
u32 pageRound(u64 n) { return static_cast<u32>((n + kPage - 1) / kPage * kPage); }

// Page-aligned host memory that a guest region maps.
struct Block {
  // The memory comes from aligned_alloc, so it has to go back through free, not delete.
  struct Free {
    void operator()(u8* p) const { std::free(p); }
  };
  std::unique_ptr<u8, Free> bytes;
  u32 size = 0;
  // Unicorn maps host memory only in whole, aligned pages. Even an empty part gets one zeroed
  // page, so it can be mapped like the others.
  bool make(u32 n) {
    size = pageRound(std::max<u32>(n, 1));
    bytes.reset(static_cast<u8*>(std::aligned_alloc(kPage, size)));
    if (bytes) std::memset(bytes.get(), 0, size);
    return bytes != nullptr;
  }
  u8* get() const { return bytes.get(); }
};

// One segment as loaded. The data is the untouched original from which each Copy fills its own
// block; the code block is mapped directly, so it must not change or move while a Copy uses it.
struct MasterSegment {
  std::vector<u8> data;
  Block code;  // shared read-only by every copy
  bool boot = false;
};

// Held through shared_ptr: a reload or close() drops only the engine's reference, and open
// sessions go on with the segments they started with.
struct Master {
  std::vector<MasterSegment> segments;
};

// Guards the path and the limits below. It may be taken while an engine's lock is held and is kept
// just long enough to copy or set a value, so nothing else is locked under it.
std::mutex gConfigLock;
std::string gDefinitionsFile;
SegmentLimits gLimits;

// Read anew for each segment call, so a changed limit also reaches sessions that are already open.
SegmentLimits limits() {
  std::lock_guard<std::mutex> guard(gConfigLock);
  return gLimits;
}

// ---- Name lists ----

// Visits the entries of a segment's name list: after the first FF FF in its first 80 bytes,
// {attribute 1, attribute 2, name, 3 bytes} up to a 32-bit -1. A malformed list ends early.
template <typename F>
void forNames(const std::vector<u8>& data, F&& visit) {
  const std::size_t size = data.size();
  std::size_t at = 0;
  // Both marker bytes must lie within the first 80, so the last place it can start is offset 78.
  for (; at + 1 < std::min<std::size_t>(size, 80); ++at)
    if (data[at] == 0xFF && data[at + 1] == 0xFF) break;
  if (at + 1 >= std::min<std::size_t>(size, 80)) return;
  at += 2;
  while (at + 4 <= size && plat::loadLe32(&data[at]) != 0xFFFFFFFFu) {
    const u8* name = &data[at + 2];
    const void* nul = std::memchr(name, 0, size - at - 2);
    if (!nul) return;
    const std::size_t length = static_cast<const u8*>(nul) - name;
    visit(data[at], data[at + 1], reinterpret_cast<const char*>(name), length);
    // An entry named "AB" takes 2 + 2 + 1 + 3 = 8 bytes. The step may pass the end of the data;
    // the loop test then stops before anything is read.
    at += 2 + length + 1 + 3;
  }
}

// ---- An engine copy: one emulated CPU ----

class Copy {
 public:
  // What call() makes of ESI: 0 is kNothing, -1 is kUnreadable, and any other value is taken as
  // the address of two attribute bytes and a name. kFault covers a run that did not come back
  // properly or left an address that cannot be read.
  enum Outcome { kNothing, kUnreadable, kDetected, kFault };

  // Null when memory or the emulator cannot be had; the destructor cleans up a copy that was only
  // partly set up.
  static std::unique_ptr<Copy> make(std::shared_ptr<const Master> master) {
    std::unique_ptr<Copy> c(new (std::nothrow) Copy(std::move(master)));
    if (!c || !c->setUp()) return nullptr;
    return c;
  }
  // The emulator has to close before the members go, since it holds plain pointers into their
  // blocks and into the master's code.
  ~Copy() {
    if (uc_) uc_close(uc_);
  }
  const Master& master() const { return *master_; }

  // Runs segment i over the object: `writable` for repairs, with the repair mode in the record.
  Outcome run(std::size_t i, const ObjectView& object, u8* writable, u16 repairMode,
              ScanResultBlock* result) {
    const MasterSegment& seg = master_->segments[i];
    const u32 size = static_cast<u32>(std::min<u64>(object.size(), 0xFFFFFFFFu));
    u8* record = data_[i].get();
    // The service starts at the image entry, so the code's first read without a seek gets the
    // bytes there. An entry at or past the end reads 0 bytes until the code seeks.
    svc_ = {object.viewBase, writable, size, object.imageEntry, context(i)};
    if (seg.boot) {
      const u32 n = std::min(size, kBootBytes);
      // Clearing the whole page first keeps bytes of the previous object from showing behind a
      // shorter one.
      std::memset(object_.get(), 0, object_.size);
      if (n) std::memcpy(object_.get(), object.viewBase, n);
      plat::storeLe32(record, kObjectBase);
      plat::storeLe32(record + 4, n);
      svc_.bytes = nullptr;  // the boot segment reads its copy, not the service
      svc_.size = 0;
    } else {
      // These fields fill the 32 bytes of kRecordSize exactly, over the start of the segment's
      // data. Only the parameters are renewed for a run: the rest of the data, the work area and
      // the stack keep what earlier runs of this copy left there.
      plat::storeLe32(record, kServiceBase);
      plat::storeLe32(record + 4, object.imageEntry);
      plat::storeLe32(record + 8, object.imageStart);
      plat::storeLe32(record + 12, size);
      plat::storeLe32(record + 16, object.imageSize);
      plat::storeLe32(record + 20, context(i));
      plat::storeLe32(record + 24, kWorkBase);
      plat::storeLe16(record + 28, static_cast<u16>(object.imageKind));
      plat::storeLe16(record + 30, repairMode);
    }
    const Outcome outcome = call(i, result);
    if (!seg.boot) plat::storeLe16(record + 30, kRepairNone);
    // The object's bytes belong to the caller, so no pointer to them is kept after the run.
    svc_ = {};
    return outcome;
  }

 private:
  // The host's own list of what is mapped; guest() resolves addresses with it, without asking the
  // emulator.
  struct Region {
    u32 base, size;
    u8* host;
    bool writable;
  };

  explicit Copy(std::shared_ptr<const Master> master) : master_(std::move(master)) {}

  // Segment 1, for example, has its code at 0x00110000 and its data at 0x00420000.
  static u32 codeAddress(std::size_t i) { return kCodeBase + static_cast<u32>(i) * kCodeStride; }
  static u32 dataAddress(std::size_t i) { return kDataBase + static_cast<u32>(i) * kDataStride; }
  // Differs for each segment, for example 0x5E600002 for segment 2. fileService() refuses a call
  // whose EBX does not hold the value of the running segment, which the code finds at offset 20 of
  // its record.
  u32 context(std::size_t i) const { return 0x5E600000u | static_cast<u32>(i); }

  // perms binds the emulated code and writable binds the file service, so the two must agree;
  // otherwise a service call could write where the code itself may not.
  bool map(u32 base, const Block& block, u32 perms, bool writable) {
    if (uc_mem_map_ptr(uc_, base, block.size, perms, block.get()) != UC_ERR_OK) return false;
    regions_.push_back({base, block.size, block.get(), writable});
    return true;
  }

  // Any failure returns at once and leaves the closing to the destructor, which is why uc_ must be
  // null when uc_open fails.
  bool setUp() {
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK) {
      uc_ = nullptr;
      return false;
    }
    const auto& segs = master_->segments;
    data_.resize(segs.size());
    // A block is never smaller than the record, so run() can store its parameters even for a
    // segment without data.
    for (std::size_t i = 0; i < segs.size(); ++i) {
      // Each copy has its own data blocks: the code may change its data.
      if (!data_[i].make(std::max<u32>(static_cast<u32>(segs[i].data.size()), kRecordSize)))
        return false;
      if (!segs[i].data.empty())
        std::memcpy(data_[i].get(), segs[i].data.data(), segs[i].data.size());
      if (!map(codeAddress(i), segs[i].code, UC_PROT_READ | UC_PROT_EXEC, false) ||
          !map(dataAddress(i), data_[i], UC_PROT_READ | UC_PROT_WRITE, true))
        return false;
    }
    if (!work_.make(kWorkSize) || !stack_.make(kStackSize) || !service_.make(kPage) ||
        !object_.make(kPage))
      return false;
    std::memcpy(service_.get(), kServiceCode, sizeof kServiceCode);
    if (!map(kWorkBase, work_, UC_PROT_READ | UC_PROT_WRITE, true) ||
        !map(kStackBase, stack_, UC_PROT_READ | UC_PROT_WRITE, true) ||
        !map(kServiceBase, service_, UC_PROT_READ | UC_PROT_EXEC, false) ||
        !map(kObjectBase, object_, UC_PROT_READ, false))
      return false;
    // With a begin address above the end address, Unicorn calls a hook wherever the code is.
    return uc_hook_add(uc_, &hook_, UC_HOOK_INTR, reinterpret_cast<void*>(&Copy::onInterrupt),
                       this, 1, 0) == UC_ERR_OK &&
           uc_hook_add(uc_, &blockHook_, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Copy::onBlock),
                       this, 1, 0) == UC_ERR_OK;
  }

  // The time limit, checked every 1024 translated blocks run. Unicorn's own timeout starts a
  // thread for every call, which costs more than a short segment's whole run.
  static void onBlock(uc_engine* uc, u64, u32, void* self) {
    Copy& c = *static_cast<Copy*>(self);
    if ((++c.blocks_ & 1023) == 0 && std::chrono::steady_clock::now() > c.deadline_) {
      // uc_emu_stop ends the run without an error code, so the flag tells call() that it was cut
      // short.
      c.fault_ = true;
      uc_emu_stop(uc);
    }
  }

  // The sum is made in 64 bits so that an address near the top cannot wrap round into a region. A
  // range must fit in one region: 2 bytes at 0x00801FFF would leave the work area and give null.
  u8* guest(u32 address, u32 length, bool write) {
    for (const Region& r : regions_) {
      if (address < r.base || u64{address} + length > u64{r.base} + r.size) continue;
      if (write && !r.writable) return nullptr;
      return r.host + (address - r.base);
    }
    return nullptr;
  }

  static void onInterrupt(uc_engine* uc, u32 number, void* self) {
    static_cast<Copy*>(self)->interrupt(uc, number);
  }

  // Handles a trap of the running code. The segment calls the service page through the address in
  // its record; the int there leaves EIP two bytes in, on the ret that leads back to the caller
  // once the registers are stored. An int 21h in the segment's own code has another EIP and ends
  // the run as a fault.
  void interrupt(uc_engine* uc, u32 number) {
    u32 eip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    // Only the service page may trap; anything else the code raises ends the call.
    if (number != kServiceInterrupt || eip != kServiceBase + 2) {
      fault_ = true;
      uc_emu_stop(uc);
      return;
    }
    ServiceRegs r;
    u32 eflags = 0;
    uc_reg_read(uc, UC_X86_REG_EAX, &r.eax);
    uc_reg_read(uc, UC_X86_REG_EBX, &r.ebx);
    uc_reg_read(uc, UC_X86_REG_ECX, &r.ecx);
    uc_reg_read(uc, UC_X86_REG_EDX, &r.edx);
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &eflags);
    fileService(r, svc_, [this](u32 a, u32 n, bool w) { return guest(a, n, w); });
    // Carry is bit 0 of EFLAGS; the other flags go back as the code had them.
    eflags = r.carry ? (eflags | 1u) : (eflags & ~1u);
    uc_reg_write(uc, UC_X86_REG_EAX, &r.eax);
    uc_reg_write(uc, UC_X86_REG_EBX, &r.ebx);
    uc_reg_write(uc, UC_X86_REG_ECX, &r.ecx);
    uc_reg_write(uc, UC_X86_REG_EDX, &r.edx);
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags);
  }

  // Runs one segment as a function call. The stack at 0x0090FFF0 holds kReturnAddress, EDI points
  // to the segment's data, and the run is over when the code's final ret reaches that address.
  // Nothing is mapped there: it is only the stop address. ESI starts at 0, so code that leaves it
  // alone reports nothing found.
  Outcome call(std::size_t i, ScanResultBlock* result) {
    static const int kCleared[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,
                                   UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EBP};
    const u32 zero = 0, flags = 0x202;
    for (int reg : kCleared) uc_reg_write(uc_, reg, &zero);
    const u32 edi = dataAddress(i), esp = kStackBase + kStackSize - 16;
    plat::storeLe32(stack_.get() + (esp - kStackBase), kReturnAddress);
    uc_reg_write(uc_, UC_X86_REG_EDI, &edi);
    uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
    uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags);
    fault_ = false;
    const SegmentLimits l = limits();
    blocks_ = 0;
    // A limit of 0 microseconds means no time limit: the deadline is then a moment that never
    // comes.
    deadline_ = l.microseconds ? std::chrono::steady_clock::now() +
                                     std::chrono::microseconds(l.microseconds)
                               : std::chrono::steady_clock::time_point::max();
    // The 0 turns off Unicorn's own timer; an instruction count of 0 would mean no limit.
    const uc_err err =
        uc_emu_start(uc_, codeAddress(i), kReturnAddress, 0, static_cast<size_t>(l.instructions));
    // Running out of instructions is no error to Unicorn, so EIP has to show whether the code
    // really returned.
    u32 eip = 0, esi = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    uc_reg_read(uc_, UC_X86_REG_ESI, &esi);
    // An error, a stray trap, or a limit reached before the return.
    if (err != UC_ERR_OK || fault_ || eip != kReturnAddress) return kFault;
    if (esi == 0) return kNothing;
    if (esi == 0xFFFFFFFFu) return kUnreadable;
    const u8* attributes = guest(esi, 2, false);
    if (!attributes) return kFault;
    result->attributes = plat::loadLe16(attributes);
    std::memset(result->data, 0, sizeof result->data);
    // Each byte is resolved on its own because the name's length is unknown and it may end right
    // at the end of a region. A longer name is cut, and the last byte of data stays 0. A fault
    // here leaves the result partly filled, so it counts only with kDetected.
    for (u32 k = 0; k + 1 < sizeof result->data; ++k) {
      const u8* c = guest(esi + 2 + k, 1, false);
      if (!c) return kFault;
      if (!*c) break;
      result->data[k] = static_cast<char>(*c);
    }
    return kDetected;
  }

  std::shared_ptr<const Master> master_;
  uc_engine* uc_ = nullptr;
  uc_hook hook_ = 0, blockHook_ = 0;
  u64 blocks_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<Block> data_;
  Block work_, stack_, service_, object_;
  std::vector<Region> regions_;
  ServiceObject svc_;
  bool fault_ = false;
};

// ---- The two engines ----

enum class Kind { kPolymorphic, kMacro };

// lock guards master, and repairLock guards repairCopy for the whole of a repair, so a running
// repair does not hold up openSession(). Where both are needed, lock is taken first; keep that
// order to avoid a deadlock. Only the macro engine gets a repairCopy.
struct EngineState {
  std::mutex lock;
  std::shared_ptr<const Master> master;
  std::mutex repairLock;
  std::unique_ptr<Copy> repairCopy;
};

EngineState gPolymorphic, gMacro;

EngineState& state(Kind k) { return k == Kind::kPolymorphic ? gPolymorphic : gMacro; }

// Whether the emulator can translate every instruction the code may hold. Unicorn 2.0 aborts the
// whole process on an indirect far jump or call with a register operand (FF /3 or FF /5 with
// mod 11) instead of raising an invalid-opcode fault. Code is never writable and data never
// executable, so the code bytes are all the guest can run; any offset may start an instruction.
bool emulatorSafe(const std::vector<u8>& code) {
  // FF D8 (reg field 3) is refused, while FF D0 (field 2, a near call) passes. The test knows no
  // instruction boundaries, so the same pair inside a constant refuses the code too. A last byte
  // FF needs no test: zero fill or unmapped memory follows it.
  for (std::size_t i = 0; i + 1 < code.size(); ++i) {
    const u8 m = code[i + 1];
    if (code[i] == 0xFF && (m & 0xC0) == 0xC0 && (((m >> 3) & 7) == 3 || ((m >> 3) & 7) == 5))
      return false;
  }
  return true;
}

// Sets out only on success. The path is copied first so that the file is not read under
// gConfigLock.
u32 loadMaster(Kind kind, std::shared_ptr<const Master>& out) {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(gConfigLock);
    path = gDefinitionsFile;
  }
  qn::QdfResource resource;
  if (const u32 rc = resource.load(path); rc != 0) return rc;
  std::vector<SegmentBytes> triples, pairs;
  if (const u32 rc = readSegments(resource.data(), triples, pairs); rc != 0) return rc;
  // The order here gives the segment numbers used in scans, results and repairs. The boot segment
  // has to stay at index 2, which scanPolymorphic() runs by number.
  std::vector<const SegmentBytes*> chosen;
  if (kind == Kind::kPolymorphic) {
    if (triples.size() < 2 || pairs.empty()) return plat::kErrInvalidData;
    chosen = {&triples[0], &triples[1], &pairs[0]};
  } else {
    if (triples.size() < 5) return plat::kErrInvalidData;
    chosen = {&triples[2], &triples[3], &triples[4]};
  }
  for (const SegmentBytes* c : chosen)
    if (!emulatorSafe(c->code)) return plat::kErrInvalidData;
  auto master = std::make_shared<Master>();
  master->segments.resize(chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    MasterSegment& m = master->segments[i];
    m.data = chosen[i]->data;
    m.boot = kind == Kind::kPolymorphic && i == 2;
    if (!m.code.make(static_cast<u32>(chosen[i]->code.size()))) return plat::kErrNotEnoughMemory;
    if (!chosen[i]->code.empty())
      std::memcpy(m.code.get(), chosen[i]->code.data(), chosen[i]->code.size());
  }
  out = std::move(master);
  return 0;
}

// The engine changes only after everything new has been made, so a failed reload leaves the
// earlier segments in use.
u32 init(Kind kind) {
  EngineState& s = state(kind);
  std::lock_guard<std::mutex> guard(s.lock);
  std::shared_ptr<const Master> master;
  if (const u32 rc = loadMaster(kind, master); rc != 0) return rc;
  std::unique_ptr<Copy> repair;
  if (kind == Kind::kMacro && !(repair = Copy::make(master))) return plat::kErrNotEnoughMemory;
  s.master = std::move(master);
  std::lock_guard<std::mutex> repairGuard(s.repairLock);
  s.repairCopy = std::move(repair);
  return 0;
}

u32 close(Kind kind) {
  EngineState& s = state(kind);
  std::lock_guard<std::mutex> guard(s.lock);
  std::lock_guard<std::mutex> repairGuard(s.repairLock);
  s.repairCopy.reset();
  s.master.reset();
  return 0;
}

// Only the reference is taken under the lock; the slower set-up of the CPU runs outside it. The
// caller owns the handle until closeSession(), and must not scan with it from two threads at once,
// because a Copy has one CPU and no lock.
u32 openSession(Kind kind, EngineHandle* handle) {
  std::shared_ptr<const Master> master;
  {
    EngineState& s = state(kind);
    std::lock_guard<std::mutex> guard(s.lock);
    master = s.master;
  }
  if (!master) return plat::kErrInvalidParameter;
  std::unique_ptr<Copy> copy = Copy::make(std::move(master));
  if (!copy) return plat::kErrNotEnoughMemory;
  *handle = reinterpret_cast<EngineHandle>(copy.release());
  return 0;
}

u32 closeSession(EngineHandle handle) {
  delete reinterpret_cast<Copy*>(handle);
  return 0;
}

// The engine's answer to one segment's outcome; 0 lets the next segment run.
u32 answer(Copy::Outcome outcome, std::size_t segment, u32 onFault, u32 onUnreadable,
           ScanResultBlock* result) {
  switch (outcome) {
    case Copy::kFault:
      return onFault;
    case Copy::kUnreadable:
      return onUnreadable;
    case Copy::kDetected:
      // The segment goes in the high word: segment 1 gives 0x00010002. repairMacro() takes the
      // same number apart again.
      result->engine = static_cast<i32>(static_cast<u32>(segment) << 16 | kEngineLowWord);
      return RC_VIRUS_FOUND;
    case Copy::kNothing:
      break;
  }
  return 0;
}

// An ordinary object gets segments 0 and 1, a boot object only segment 2. With kScanAllKinds,
// either gets 0, 1 and then 2. The first answer other than 0 ends the scan, a fault or an
// unreadable object included.
u32 scanPolymorphic(const ObjectView& object, ScanResultBlock* result, EngineHandle handle,
                    u32 flags) {
  Copy& copy = *reinterpret_cast<Copy*>(handle);
  const bool bootObject = (object.objectFlags & (kObjectMbr | kObjectBoot)) != 0;
  const bool all = (flags & kScanAllKinds) != 0;
  auto boot = [&] {
    return answer(copy.run(2, object, nullptr, 0, result), 2, RC_BOOT_SEGMENT_EXCEPTION,
                  RC_BOOT_SEGMENT_UNREADABLE, result);
  };
  if (bootObject && !all) return boot();
  for (std::size_t i = 0; i < 2; ++i) {
    const u32 rc = answer(copy.run(i, object, nullptr, 0, result), i, RC_SEGMENT_EXCEPTION,
                          RC_SEGMENT_UNREADABLE, result);
    if (rc != 0) return rc;
  }
  return all ? boot() : 0;
}

u32 scanMacro(const ObjectView& object, ScanResultBlock* result, EngineHandle handle, u32 flags) {
  Copy& copy = *reinterpret_cast<Copy*>(handle);
  // Boot objects count as having nothing found here unless all kinds are asked for.
  if ((object.objectFlags & (kObjectMbr | kObjectBoot)) && !(flags & kScanAllKinds)) return 0;
  for (std::size_t i = 0; i < 3; ++i) {
    // An exception of the code reaches the engine table as such.
    const u32 rc = answer(copy.run(i, object, nullptr, 0, result), i, RC_EXCEPTION,
                          RC_DOCUMENT_UNREADABLE, result);
    if (rc != 0) return rc;
  }
  return 0;
}

// Counts list entries, not distinct names, so a name in two segments counts twice. Without loaded
// segments the count is 0.
u32 virusCount(Kind kind, u32* count) {
  EngineState& s = state(kind);
  std::lock_guard<std::mutex> guard(s.lock);
  u32 n = 0;
  if (s.master)
    for (const MasterSegment& seg : s.master->segments)
      forNames(seg.data, [&](u8, u8, const char*, std::size_t) { ++n; });
  *count = n;
  return 0;
}

// Fills out in the order virusCount() counts. Entries beyond count are dropped, so a reload
// between the two calls cannot overrun the array; if there are fewer, the remaining elements are
// left as they were.
u32 listViruses(Kind kind, u32 count, SVirusInfo* out) {
  EngineState& s = state(kind);
  std::lock_guard<std::mutex> guard(s.lock);
  u32 n = 0;
  if (s.master) {
    for (const MasterSegment& seg : s.master->segments) {
      forNames(seg.data, [&](u8 a1, u8 a2, const char* name, std::size_t length) {
        if (n >= count) return;
        SVirusInfo& v = out[n++];
        v.attribute1 = a1;
        v.attribute2 = a2;
        std::memset(v.name, 0, sizeof v.name);
        std::memcpy(v.name, name, std::min(length, sizeof v.name - 1));
      });
    }
  }
  return 0;
}

// Segment 2's findings are repaired by ole::MacroRemove(), those of 0 and 1 by running the segment
// again with a writable object. The single repair copy stays locked throughout, so repairs run one
// at a time.
u32 repairMacro(ScanObject* object, RepairRequest* request) {
  const u32 segment = request->engine >> 16;
  if ((request->engine & 0xFFFF) != kEngineLowWord || segment >= 3)
    return plat::kErrInvalidParameter;
  EngineState& s = gMacro;
  std::lock_guard<std::mutex> guard(s.repairLock);
  if (!s.repairCopy) return plat::kErrNotSupported;
  ObjectAccess access;
  ObjectAccessInit(&access, object, true);
  if (const u32 rc = ObjectOpen(&access, true); rc != 0) return rc;
  u8* bytes = access.writableView();
  u32 rc = 0;
  if (!bytes) {
    rc = RC_REPAIR_FAILED;
  } else if (segment == 2) {
    const int removed = ole::MacroRemove(bytes, access.size());
    rc = removed == 0 ? RC_REPAIRED : removed == -2 ? RC_DOCUMENT_ENCRYPTED : RC_REPAIR_FAILED;
  } else {
    u16 mode = 0;
    // Flag 0x4000 wins when both conditions hold; when neither does, the segment runs with mode 0.
    if (request->flags & 0x4000)
      mode = 0x4000;
    else if ((request->value & 0x1000) && (request->flags & 0x10000))
      mode = 0x8000;
    ScanResultBlock ignored;
    // A repair whose code faults has not repaired anything it can vouch for.
    if (s.repairCopy->run(segment, access.view(), bytes, mode, &ignored) == Copy::kFault)
      rc = RC_EXCEPTION;
  }
  u32 synced = 0;
  // Reached on every path after a successful open, failures included, so the object is always
  // closed. Code that ran without a fault but changed nothing has repaired nothing, hence the
  // check on changed.
  const bool changed = ObjectClose(&access, &synced);
  if (!changed && rc == 0) rc = RC_REPAIR_FAILED;
  // A repair that may not outlast a crash is none: the file stays a finding.
  if (changed && synced != 0 && (rc == 0 || rc == RC_REPAIRED)) rc = synced;
  return rc;
}

// The kind is a template argument, so the lambdas need no captures. The polymorphic engine keeps
// the default EngineRepair.
template <Kind K>
EngineOps makeOps() {
  EngineOps ops;
  ops.EngineInit = [] { return init(K); };
  ops.EngineClose = [] { return close(K); };
  ops.EngineOpenSession = [](EngineHandle* h) { return openSession(K, h); };
  ops.EngineCloseSession = closeSession;
  ops.EngineScan = K == Kind::kPolymorphic ? scanPolymorphic : scanMacro;
  ops.EngineGetVirusCount = [](u32* c) { return virusCount(K, c); };
  ops.EngineListViruses = [](u32 c, SVirusInfo* out) { return listViruses(K, c, out); };
  if (K == Kind::kMacro) ops.EngineRepair = repairMacro;
  return ops;
}

}  // namespace

// Decodes the header, then cuts out the segments whose sizes it lists: first the triples (data,
// more data, code), then the pairs (data, code). On an error the vectors may hold the segments
// read so far, so they count only with an answer of 0.
u32 readSegments(std::span<const u8> res, std::vector<SegmentBytes>& triples,
                 std::vector<SegmentBytes>& pairs) {
  namespace q = qn::qdf;
  constexpr u32 kBad = plat::kErrInvalidData;
  triples.clear();
  pairs.clear();
  if (res.size() < 4) return kBad;
  const u32 headerLength = plat::loadLe32(res.data()) >> 16;
  if (headerLength < q::kHdrSegments || res.size() - 4 < headerLength) return kBad;
  std::vector<u8> header(res.begin() + 4, res.begin() + 4 + headerLength);
  orxDecodeQdf(header.data(), headerLength, 0);
  const u8* h = header.data();
  const u32 t = plat::loadLe16(h + q::kHdrTripleCount), p = plat::loadLe16(h + q::kHdrPairCount);
  // Each triple has three 16-bit sizes and each pair two: 5 triples and 1 pair need 34 bytes.
  if (q::kHdrSegments + 6 * t + 4 * p > headerLength) return kBad;
  // Added in 64 bits, since the two lengths from the file could overflow 32.
  u64 pos = 4ull + headerLength + plat::loadLe32(h + q::kHdrKindPacked) +
            plat::loadLe32(h + q::kHdrPairPacked);
  // Appends one part to out and decodes just the new bytes, so both data parts of a triple end up
  // joined although each is decoded with its own counter. Testing pos first keeps the subtraction
  // from wrapping.
  auto take = [&](u32 length, u16 counter, std::vector<u8>& out) {
    if (pos > res.size() || length > res.size() - pos) return false;
    const std::size_t at = out.size();
    out.insert(out.end(), res.begin() + pos, res.begin() + pos + length);
    orxDecodeQdf(out.data() + at, length, counter);
    pos += length;
    return true;
  };
  const u8* sizes = h + q::kHdrSegments;
  for (u32 i = 0; i < t; ++i, sizes += 6) {
    SegmentBytes s;
    if (!take(plat::loadLe16(sizes), 0, s.data) || !take(plat::loadLe16(sizes + 2), 0xFFFF, s.data) ||
        !take(plat::loadLe16(sizes + 4), 0, s.code))
      return kBad;
    triples.push_back(std::move(s));
  }
  // sizes goes on from where the triples' table ended.
  for (u32 i = 0; i < p; ++i, sizes += 4) {
    SegmentBytes s;
    if (!take(plat::loadLe16(sizes), 0, s.data) || !take(plat::loadLe16(sizes + 2), 0, s.code))
      return kBad;
    pairs.push_back(std::move(s));
  }
  return 0;
}

void setSegmentLimits(const SegmentLimits& l) {
  std::lock_guard<std::mutex> guard(gConfigLock);
  gLimits = l;
}

// Takes effect at the next init(); segments already loaded stay as they are.
void segmentEnginesSetDefinitionsFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(gConfigLock);
  gDefinitionsFile = path;
}

const EngineOps& polymorphicEngineOps() {
  static const EngineOps ops = makeOps<Kind::kPolymorphic>();
  return ops;
}

const EngineOps& macroEngineOps() {
  static const EngineOps ops = makeOps<Kind::kMacro>();
  return ops;
}

}  // namespace qn::seg
