/*
 * Creates or joins the computer-wide settings record and gives this process access to its flags,
 * handle counter and names. openServerCfg sets globalServerCfg as its last step; the functions
 * that need the record test that pointer and return a neutral result without it. A server also
 * keeps a private reading in gOwn, which the scan and file-name getters use in place of the shared
 * copy. The marker table is independent of the record and has its own mutex.
 */
#include "core/server_cfg.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/checksums.h"
#include "core/folders.h"
#include "core/initlog.h"
#include "core/system_facts.h"
#include "platform/win/named_object.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

SServerCfg* globalServerCfg = nullptr;

namespace {

std::unique_ptr<plat::SharedMapping> gMapping;
std::unique_ptr<plat::NamedEvent> gHandleLock;

// Dereferences the record, so callers test globalServerCfg first.
std::atomic_ref<u32> flagsWord() { return std::atomic_ref<u32>(globalServerCfg->dwFlags); }

// The dwFlags bits this process set and has not cleared since; see qnscfgServerFlags.
std::atomic<u32> gFlagsSetHere{0};

// A server's own reading of its settings, made at its start (see qnscfgScanFlags and
// qnscfgFileName); written before gOwnRead is set.
std::atomic<bool> gOwnRead{false};
SServerCfg gOwn{};

}  // namespace

namespace qn {

u32 openServerCfg(bool server, bool runFromCD, const SettingsSource& ini, const SystemFacts& facts,
                  bool iniCiphered) {
  // A repeated call succeeds and leaves the open record and its flags as they are.
  if (globalServerCfg) return plat::kErrSuccess;
  std::unique_ptr<plat::SharedMapping> mapping;
  std::minstd_rand rng(
      static_cast<u32>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 5 && !mapping; ++attempt) {
    // The creator keeps the record to itself until it is filled and its lock event exists.
    mapping = plat::SharedMapping::create(kServerCfgMappingName, sizeof(SServerCfg), true);
    // Pauses 200 to 1223 ms (200 plus 0..1023) between attempts; the clock-seeded random part
    // keeps processes that start together from retrying in step. No pause follows the fifth
    // attempt.
    if (!mapping && attempt < 4)
      std::this_thread::sleep_for(std::chrono::milliseconds(200 + (rng() % 32768) / 32));
  }
  if (!mapping) {
    u32 err = plat::getLastError();
    return err ? err : plat::kErrGenFailure;
  }
  // A mapping that already existed may be smaller than the record, and fields past its end must
  // not be touched.
  if (mapping->size() < sizeof(SServerCfg)) return plat::kErrInvalidData;
  auto* cfg = static_cast<SServerCfg*>(mapping->data());
  // The server's start-up log is open before the settings are read, so it shows their reading.
  if (server && !runFromCD)
    initLogOpenForServer(orxGetLOGFolder(), ini.get("Server", "UseInitLog"),
                         ini.get("Server", "BackupFileType"));
  if (server) {
    // Filled even when the record already exists, so the server goes by this start's settings and
    // not by values another process put there.
    gOwn = SServerCfg{};
    fillServerCfg(gOwn, ini, facts, iniCiphered);
    gOwnRead = true;
  }
  std::unique_ptr<plat::NamedEvent> lock;
  // Only the creator fills the record; a process that joins keeps the values found and makes the
  // lock event only if it cannot be opened.
  if (mapping->created()) {
    fillServerCfg(*cfg, ini, facts, iniCiphered);
    lock = plat::NamedEvent::create(kHandleLockName, false, true);
  } else {
    lock = plat::NamedEvent::open(kHandleLockName);
    if (!lock) lock = plat::NamedEvent::create(kHandleLockName, false, true);
  }
  if (!lock) {
    u32 err = plat::getLastError();
    return err ? err : plat::kErrGenFailure;
  }
  std::atomic_ref<u32> flags(cfg->dwFlags);
  // Run-time bits never survive into a new server, whoever created the record.
  if (server && !mapping->created()) flags.fetch_and(SrvFlag::kServerRunTimeMask);
  if (runFromCD) {
    flags.fetch_or(SrvFlag::RunFromCD);
    // StartResidents, StartAsService and UseIPProtocol are among the bits dropped. UseInitLog is
    // too, so for a server run from CD the test below discards the log.
    flags.fetch_and(~(0x1u | 0x2u | 0x4u | 0x40u | 0x400u | 0x800u | 0x1000u | 0x8000u | 0x10000u |
                      0x40000u | 0x80000u | 0x200000u));
  }
  // Unlike the record, the log follows this start's settings even when the record already existed.
  if (server && !(flags.load() & SrvFlag::UseInitLog)) initLogDiscard();
  if (server && initLogIsOpen()) initLogDumpConfig(*cfg);
  qnscfgWriteInitFile(INITLOG_GROUP_SPLIT);
  // Reached only after the checks that can fail. Until here the mapping and event belong to
  // locals, so an early return releases them and leaves globalServerCfg null.
  mapping->publish();
  gMapping = std::move(mapping);
  gHandleLock = std::move(lock);
  globalServerCfg = cfg;
  return plat::kErrSuccess;
}

void closeServerCfg() {
  gFlagsSetHere = 0;
  gOwnRead = false;
  // Nulled before the mapping is released, since it points into it.
  globalServerCfg = nullptr;
  gMapping.reset();
  gHandleLock.reset();
}

namespace {
std::mutex gMarkerLock;
std::unordered_map<u32, void*>& markerTable() {
  static std::unordered_map<u32, void*> table;
  return table;
}
}  // namespace

u32 localMarkerAdd(void* object) {
  if (!object) return 0;
  std::lock_guard<std::mutex> guard(gMarkerLock);
  // Random markers: a value published by another process is practically never one of ours.
  static std::mt19937 rng(std::random_device{}());
  u32 marker = 0;
  // Zero means "no object", and a marker already in the table would redirect its owner's entry, so
  // both are drawn again. The mutex covers the shared generator as well as the table.
  do {
    marker = static_cast<u32>(rng());
  } while (marker == 0 || markerTable().count(marker));
  markerTable()[marker] = object;
  return marker;
}

void* localMarkerGet(u32 marker) {
  std::lock_guard<std::mutex> guard(gMarkerLock);
  auto it = markerTable().find(marker);
  return it == markerTable().end() ? nullptr : it->second;
}

void localMarkerRemove(u32 marker) {
  std::lock_guard<std::mutex> guard(gMarkerLock);
  markerTable().erase(marker);
}

}  // namespace qn

bool qnscfgIsFlags(u32 mask) {
  if (!globalServerCfg) return false;
  u32 flags = flagsWord().load();
  // Automatic mode counts only together with UseIPProtocol: the word must hold both bits, 0x8040.
  // The special case needs mask to be exactly 0x8000; a combined mask such as 0x8001 gets the
  // any-bit test.
  if (mask == SrvFlag::UseIPProtocolAuto)
    return (flags & (SrvFlag::UseIPProtocolAuto | SrvFlag::UseIPProtocol)) ==
           (SrvFlag::UseIPProtocolAuto | SrvFlag::UseIPProtocol);
  return (flags & mask) != 0;
}

void qnscfgSetFlags(u32 mask) {
  if (!globalServerCfg) return;
  // Noted locally as well, because qnscfgServerFlags takes two of the bits from here;
  // qnscfgDelFlags has to clear both places.
  gFlagsSetHere.fetch_or(mask);
  flagsWord().fetch_or(mask);
}

void qnscfgDelFlags(u32 mask) {
  if (!globalServerCfg) return;
  gFlagsSetHere.fetch_and(~mask);
  flagsWord().fetch_and(~mask);
}

u32 qnscfgScanFlags() {
  if (gOwnRead) return gOwn.dwScanFlags;
  return globalServerCfg ? std::atomic_ref<u32>(globalServerCfg->dwScanFlags).load() : 0;
}

u32 qnscfgMinTestFileSize() {
  if (gOwnRead) return gOwn.dwMinTestFileSize;
  return globalServerCfg ? std::atomic_ref<u32>(globalServerCfg->dwMinTestFileSize).load() : 0;
}

std::string qnscfgFileName(char (SServerCfg::*field)[32], const char* def) {
  const SServerCfg* c = gOwnRead ? &gOwn : globalServerCfg;
  if (!c) return def;
  // strnlen stops at the field's end, so a name that fills all 32 characters without a terminating
  // zero is still read within bounds.
  std::string v(c->*field, strnlen(c->*field, sizeof(c->*field)));
  return v.empty() ? def : v;
}

u32 qnscfgServerFlags() {
  if (!globalServerCfg) return 0;
  constexpr u32 kDecidedHere = SrvFlag::SessionEnding | SrvFlag::ServerStopping;
  // The two bits are masked out of the shared word and put back from this process's own note. A
  // shared 0x400041 with nothing set here gives 0x41.
  return (flagsWord().load() & ~kDecidedHere) | (gFlagsSetHere.load() & kDecidedHere);
}

bool qnscfgIsThisComputer(const u32* address, const char* name) {
  // The address has to match in any case; a name can only narrow the result, never replace the
  // address.
  if (!address || !globalServerCfg || *address != globalServerCfg->addrLocal) return false;
  if (!name || !*name) return true;
  // The copy is terminated even if szDNS is not, as the comparison expects a C string.
  char dns[sizeof(globalServerCfg->szDNS)];
  plat::copyTruncated(
      dns, sizeof(dns),
      std::string_view(globalServerCfg->szDNS, strnlen(globalServerCfg->szDNS, sizeof(dns))));
  return plat::asciiIEquals(name, dns);
}

bool qnscfgIsThisComputerEx(u32 id) {
  return globalServerCfg && id == globalServerCfg->dwComputerID;
}

bool qnscfgIsServerRunning() { return plat::NamedEvent::exists(qn::kServerEventName); }

u32 qnscfgGetNewHandle() {
  if (!globalServerCfg || !gHandleLock) return 0;
  // The event serves as a lock between processes: wait takes it and set hands it on, so no return
  // may come between them.
  if (gHandleLock->wait(plat::kInfinite) != plat::kWaitObject0) return 0;
  std::atomic_ref<u32> counter(globalServerCfg->dwHandleCounter);
  // fetch_add gives the old value, so a counter at 0 yields handle 1.
  u32 value = counter.fetch_add(1) + 1;
  gHandleLock->set();
  return value;
}

u32 qnscfgGetComputerID(u32 /*ignored*/, const char* second, const char* computer) {
  std::string text = "\\";
  text += computer ? computer : "";
  text += '\\';
  text += second ? second : "";
  // Case is folded before the checksum, so "pc1" and "PC1" give the same ID. Computer "pc1" with
  // second "a" becomes "\PC1\A", six bytes without the terminating zero; a null name counts as
  // empty.
  plat::asciiUpperInPlace(text.data());
  return aGenerateCRC(text.data(), static_cast<u32>(text.size()));
}

void qnscfgUpdateRefresh() {
  if (!globalServerCfg) return;
  const char* ini = orxGetIniFile();
  // Writes the entries into the shared record, where other processes see them; the private reading
  // in gOwn is not renewed.
  qn::readUpdateEntries(*globalServerCfg, qn::iniSettings(), ini && *ini);
}
