// Infected objects: the event log, alerts, the virus message, commands run for each infection,
// the questions and the repair, delete and move actions. Message thread.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/res/format_text.h"
#include "platform/win/text.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "tools/cmdscan/cmd_scanner.h"

namespace {

constexpr u32 kRepairMode = 0x10000;
constexpr u32 kRepairMacrosMode = 0x4000;
constexpr u32 kDeleteFlags = 0x100;
constexpr u32 kMoveIntoFolder = 0x300000;
constexpr u32 kMoveDefault = 0x200000;
// Bit in FoundItem::flags that makes an object repairable whatever engine found it. OnInfected
// tests it before looking at the engine number.
constexpr u32 kFoundRepairable = 0x800;
constexpr u32 kMacroEngine = 2;  // the only engine besides the integrity engine that repairs

// Compares just the start of the name, ignoring ASCII case, so "mw97.Abc" matches and "W97M.Abc"
// does not. AskInfected uses the result to choose the question and to refuse the plain repair.
bool macroVirus(const std::string& virus) {
  for (const char* prefix : {"MW97", "MX97", "MX:"}) {
    const size_t n = std::strlen(prefix);
    if (virus.size() >= n && plat::asciiIEquals(std::string_view(virus).substr(0, n), prefix))
      return true;
  }
  return false;
}

// Falls back to the caller's missing text for a time that is unset, cannot be converted or does
// not fit the buffer. A value of kUnixEpoch + 864000000000 gives 86400 seconds, one day after the
// epoch, shown in local time.
std::string timeText(const plat::FileTime& t, const std::string& missing) {
  const u64 v = t.value();
  constexpr u64 kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100-ns steps since 1601
  // The values are unsigned, so an earlier time would wrap to a huge number of seconds in the
  // subtraction below.
  if (v <= kUnixEpoch) return missing;
  const time_t seconds = static_cast<time_t>((v - kUnixEpoch) / 10000000ull);
  struct tm local {};
  if (!localtime_r(&seconds, &local)) return missing;
  char buf[64];
  return std::strftime(buf, sizeof buf, "%c", &local) ? std::string(buf) : missing;
}

}  // namespace

// Reports first and acts last: the log, alert, message box and commands all come before the object
// is repaired, moved or deleted. When questions are possible the task is paused here and continued
// at the end of AskInfected; the automatic path does neither.
void CCmdScanner::OnInfected(const MessageBody& body, FoundItem& item, const std::string& display,
                             int row) {
  const std::string name(body.text(kResultObjectName, kResultObjectNameSize));
  const std::string virus(body.text(kResultVirusName, kResultVirusNameSize));
  if (plat::asciiIEquals(name, "*MEM")) flags_ |= kScanVirusInMemory;
  // Without anybody to answer, no question is put and the task is never paused.
  const bool automatic = (flags_ & kScanAutomatic) || !view_->interactive();
  if (!automatic) host_.Task(TaskCall::kPause, session_, task_);
  host_.LogEvent(kEventVirusFound, virus, display);

  if (!alertRecipients_.empty()) {
    // The default message is loaded at the first need and stays in virusMessage_, so later
    // infections and the message box below use the same text.
    if (virusMessage_.empty()) virusMessage_ = host_.Text(kTextDefaultVirusMessage);
    host_.NetAlert(alertRecipients_, host_.NetDomain() + "/" + host_.NetUser(),
                   BuildVirusMessage(display, virus));
  }
  bool waited = false;
  if (flags_ & kScanVirusMessageBox) {
    if (virusMessage_.empty()) virusMessage_ = host_.Text(kTextDefaultVirusMessage);
    // The callback holds a reference to the local waited, so the view has to run it before
    // virusMessage returns. Keys typed earlier are dropped first, otherwise one of them could
    // dismiss the message unread.
    view_->virusMessage(BuildVirusMessage(display, virus), [this, &waited] {
      waited = true;
      Beep();
      keys_.ClearKeys();
      if (releaseText_.empty())
        keys_.GetKey();
      else
        WaitForReleaseText(false);
    });
  }
  if (!runVirus_.empty())
    host_.RunCmdLines(runVirus_, display, virus,
                      taskName_.empty() ? host_.Text(kTextCommandLineScan) : taskName_);

  ++counters_[3];
  view_->infectedHeader(virus, counters_[3]);
  flags_ |= kScanInfectedHeader;
  // The message box callback has already beeped if it ran.
  if (!waited) Beep();

  const u32 f = flags_;
  const u32 action = f & kActionMask;
  // Only the low 16 bits of value320 are compared, so 0x50002 counts as engine 2 just as 2 does.
  const bool repairable =
      (item.flags & kFoundRepairable) || (item.value320 & 0xFFFF) == kMacroEngine;
  // With an action other than repair or move, the automatic path leaves the object as it is. An
  // object that cannot be repaired is deleted when repair was asked for.
  if (automatic) {
    if (action == kActionRepair)
      TreatInfected(repairable ? (f & kRepairVariantMask) : kRepairDelete, item, display, row);
    else if (action == kActionMove)
      MoveInfected(item, display, row);
    return;
  }
  AskInfected(item, display, virus, repairable ? 1 : 0, row);
}

// Expects the task to be paused already. Every branch has to reach the last two lines, because a
// return in between would leave the task paused. One question is chosen from the configured action
// and, for repair, from whether the object can be repaired.
void CCmdScanner::AskInfected(FoundItem& item, const std::string& display, const std::string& virus,
                              u32 repairable, int row) {
  const u32 action = flags_ & kActionMask;
  if (action == kActionMove) {
    // An answer of 6 means yes; with any other answer the file stays where it is.
    if (view_->askYesNo(host_.Text(kTextMoveQuestion), 0x17) == 6) MoveInfected(item, display, row);
  } else if (action == kActionRepair && !repairable) {
    if (view_->askYesNo(host_.Text(kTextDeleteQuestion), 0x17) == 6)
      TreatInfected(kRepairDelete, item, display, row);
  } else if (action == kActionRepair) {
    const bool macro = macroVirus(virus);
    view_->prompt(host_.Text(macro ? kTextMacroQuestion : kTextRepairQuestion), 0x17);
    // Runs until a key that belongs to an answer is pressed; other keys beep and are read again.
    // For a macro virus the first branch is closed, so the choices are the second repair, deletion
    // or no.
    for (;;) {
      const u16 key = keys_.GetKey();
      if ((Letter(key, kPosYes) || Letter(key, kPosRepairPlain)) && !macro) {
        TreatInfected(kActionRepair, item, display, row);
      } else if (Letter(key, kPosRepairSecond)) {
        TreatInfected(kActionRepair | kRepairSecond, item, display, row);
      } else if (Letter(key, kPosRepairDelete)) {
        TreatInfected(kActionRepair | kRepairDelete, item, display, row);
      } else if (!Letter(key, kPosNo)) {
        Beep();
        continue;
      }
      break;
    }
  } else {
    view_->prompt(host_.Text(kTextInfectedQuestion), 0x17);
    // F1 and F2 show information and return to the same question. Any other key ends it without
    // touching the object.
    for (;;) {
      const u16 key = keys_.GetKey();
      if (key == kKeyF1) {
        std::string text = host_.VirusDescription(item.value316);
        view_->popup(virus, text);
        continue;
      }
      if (key == kKeyF2) {
        view_->popup(display, FileInformation(item.name));
        continue;
      }
      // The range check comes before the cast because a key code such as 0x141 would otherwise
      // shrink to 0x41, which is 'A'. Once kScanAutomatic is set, OnInfected asks nothing for the
      // infections that follow.
      if (key < 0x80 && plat::asciiUpper(static_cast<char>(key)) == 'A')
        flags_ |= kScanAutomatic | kScanQuiet;
      break;
    }
  }
  view_->clearPrompt();
  host_.Task(TaskCall::kContinue, session_, task_);
}

// Only the bits in kRepairVariantMask choose the operation, so callers may pass the variant alone
// or together with kActionRepair. The text ids picked here go both to the immediate outcome and to
// the put-off entry, so a late answer is worded the same way.
void CCmdScanner::TreatInfected(u32 action, FoundItem& item, const std::string& display, int row) {
  u32 r = 0, success = 0, errorText = 0;
  switch (action & kRepairVariantMask) {
    case 0:
      r = host_.FileRepair(&repairTask_, item, kRepairMode);
      success = kTextRepaired;
      errorText = kTextRepairError;
      break;
    case kRepairSecond:
      r = host_.FileRepair(&repairTask_, item, kRepairMacrosMode);
      success = kTextMacrosRemoved;
      errorText = kTextRepairError;
      break;
    // Any variant other than 0 and kRepairSecond ends in deletion.
    default:
      r = host_.FileDelete(item, kDeleteFlags);
      success = kTextDeleted;
      errorText = kTextDeleteError;
      break;
  }
  // A put-off action is still passed to ActionOutcome, which shows the reason but does not count
  // the file as left.
  if (r == RC_CONTAINER_IN_USE) PutOff(item, display, row, success, errorText, {});
  ActionOutcome(r, display, row, success, errorText, {});
  // Taken only now, so the report is not locked during the host and view calls above.
  std::lock_guard l(reportLock_);
  sclProcessOper(report_, &item);
}

// The same flags go to MoveName and FileMove, so the name is built for the kind of move that is
// carried out. Success text 0 is enough, since ActionOutcome recognises a move by its non-empty
// target.
void CCmdScanner::MoveInfected(FoundItem& item, const std::string& display, int row) {
  const u32 flags = moveFolder_.empty() ? kMoveDefault : kMoveIntoFolder;
  const std::string target = host_.MoveName(item.name, moveFolder_, flags);
  const u32 r = host_.FileMove(item, target, flags);
  if (r == RC_CONTAINER_IN_USE) PutOff(item, display, row, 0, kTextMoveError, target);
  ActionOutcome(r, display, row, 0, kTextMoveError, target);
  std::lock_guard l(reportLock_);
  sclProcessOper(report_, &item);
}

// Adds to at most one of moved_, actions_ and left_ per call. OnPutOffAnswer calls it with
// putOffLock_ held, so it must not call PutOff, which takes the same lock.
void CCmdScanner::ActionOutcome(u32 r, const std::string& display, int row, u32 success,
                                u32 errorText, const std::string& target) {
  if (r == 0 && !target.empty()) {
    ++moved_;
    view_->outcome(row, display, plat::formatText(host_.Text(kTextMovedTo), {target}));
  } else if (r == 0) {
    ++actions_;
    view_->outcome(row, display, host_.Text(success));
  } else if (r == RC_PEER_UNREACHABLE) {
    // Nobody can tell what became of the file: where it may be, and the run ends.
    const u32 unknown = !target.empty()           ? kTextMoveUnknown
                        : success == kTextDeleted ? kTextDeleteUnknown
                                                  : kTextRepairUnknown;
    view_->outcome(row, display, plat::formatText(host_.Text(unknown), {display, target}));
    ServerLost();
  } else {
    view_->outcome(row, display, " : " + host_.ErrorString(r, errorText));
    // A file changed since it was found is no longer known to be infected; a put-off action
    // is counted once it is answered again.
    if (r != RC_OBJECT_CHANGED && r != RC_CONTAINER_IN_USE) ++left_;
  }
}

// The server answers 34605 for a member whose container a scan reads right now, and carries the
// action out itself once the scan is done with the container, answering again then.
void CCmdScanner::PutOff(const FoundItem& item, const std::string& display, int row, u32 success,
                         u32 errorText, const std::string& target) {
  // The object name is the key by which OnPutOffAnswer finds this entry again.
  std::lock_guard l(putOffLock_);
  putOff_.push_back({item.name, display, target, row, success, errorText});
}

// An answer whose name is not in the list is ignored and wakes nobody. If a name is listed twice,
// the older entry is settled first.
void CCmdScanner::OnPutOffAnswer(const MessageBody& body) {
  const u32 status = body.status();
  const std::string name(body.text(kFileActionPath, kFileActionPathSize));
  {
    // Said and counted before the end of the run can see it settled.
    std::lock_guard l(putOffLock_);
    auto it = std::find_if(putOff_.begin(), putOff_.end(),
                           [&](const PutOffAction& a) { return a.name == name; });
    if (it == putOff_.end()) return;
    // Put off once more: not done yet, but the server is still at it.
    if (status != RC_CONTAINER_IN_USE) {
      // The outcome uses the entry's own strings, so the entry can be erased only afterwards.
      ActionOutcome(status, it->display, it->row, it->success, it->errorText, it->target);
      putOff_.erase(it);
    }
    // Also raised when the action is put off again, which gives SettlePutOff a fresh quiet period.
    ++putOffHeard_;
  }
  putOffChanged_.notify_all();
}

// Returns once the list is empty, the server is lost, a stop is asked or no answer came for the
// quiet time. With quiet at 5 seconds, an answer after 4 moves the deadline to 9 seconds from the
// start.
void CCmdScanner::SettlePutOff(std::chrono::milliseconds quiet,
                               const std::function<bool()>& stopAsked) {
  // A stop asked by a signal is only counted, so the wait looks at it this often.
  constexpr auto kStopLook = std::chrono::milliseconds(100);
  std::vector<PutOffAction> undone;
  {
    std::unique_lock l(putOffLock_);
    // As long as answers keep coming the server is still at work on them: it answers each one
    // again whenever it puts it off once more, so only a server that lost them, or is stuck, is
    // silent for long.
    for (u64 seen = putOffHeard_; !putOff_.empty() && !lostServer_; seen = putOffHeard_) {
      auto news = [&] { return putOff_.empty() || putOffHeard_ != seen || lostServer_; };
      const auto until = std::chrono::steady_clock::now() + quiet;
      // Each wait lasts at most 100 ms, or less near the deadline: with 30 ms left it waits 30. An
      // empty stopAsked is allowed and never stops the wait.
      for (auto now = std::chrono::steady_clock::now();
           !news() && now < until && !(stopAsked && stopAsked());
           now = std::chrono::steady_clock::now())
        putOffChanged_.wait_for(
            l, std::min<std::chrono::steady_clock::duration>(kStopLook, until - now));
      if (!news()) break;
    }
    // Taking the whole list under the lock means a later answer finds no entry, so no file is
    // reported or counted twice. The view is then called without the lock.
    undone.swap(putOff_);
  }
  for (const PutOffAction& a : undone) {
    view_->outcome(a.row, a.display, host_.Text(kTextPutOffNotDone));
    ++left_;
  }
}

// A wrong key discards everything typed so far, and case matters. OnInfected passes false, so
// there Escape is just another wrong key.
bool CCmdScanner::WaitForReleaseText(bool allowEscape) {
  // Also keeps releaseText_[typed] below within the text.
  if (releaseText_.empty()) return true;
  size_t typed = 0;
  for (;;) {
    const u16 key = keys_.GetKey();
    if (allowEscape && key == kKeyEscape) return false;
    if (key < 0x80 && static_cast<char>(key) == releaseText_[typed]) {
      if (++typed == releaseText_.size()) return true;
    } else {
      typed = 0;
    }
  }
}

// If the query fails, the error text is returned in place of the information, so the popup always
// has something to show.
std::string CCmdScanner::FileInformation(const std::string& object) {
  plat::FindData data{};
  if (u32 r = host_.FileInfo(session_, object.c_str(), data)) return host_.ErrorString(r, 0);
  std::string attributes = host_.Text(kTextAttributes);
  const std::pair<size_t, u32> letters[] = {{2, plat::kFileAttributeArchive},
                                            {4, plat::kFileAttributeReadOnly},
                                            {6, plat::kFileAttributeHidden},
                                            {8, 0x4 /* system */},
                                            {10, 0x800 /* compressed */}};
  // Each attribute that is set turns the letter at its fixed position into a capital. With a text
  // such as "  a r h s c", archive and hidden give "  A r H s c". A translated text must keep
  // these positions; the check covers a shorter one.
  for (const auto& [at, bit] : letters) {
    if (at < attributes.size() && (data.attributes & bit))
      attributes[at] = plat::asciiUpper(attributes[at]);
  }
  const std::string missing = host_.Text(kTextNotSpecified);
  return plat::formatText(
      host_.Text(kTextFileInfo),
      {static_cast<unsigned long long>(data.size()), attributes,
       timeText(data.creationTime, missing), timeText(data.lastWriteTime, missing)});
}
