// Test doubles of the scanner's surroundings: a host that records every library call and answers
// from tables, a view that records what would be shown and answers questions from a list, the
// real texts of the built language modules, and canned server messages.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/res/format_text.h"
#include "platform/res/resource_module.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "protocol/virus_list.h"
#include "tools/cmdscan/cmd_scanner.h"

namespace scantest {

// Texts of QnLangSC, then QnLangEn, as the program finds them.
class Texts {
 public:
  // A module that fails to load is reported with EXPECT, which lets the constructor go on; ASSERT
  // would need a return that a constructor does not allow. The pointers may then be empty, which
  // the lookup allows for.
  Texts() {
    const std::string bin = std::getenv("QN_BIN_DIR") ? std::getenv("QN_BIN_DIR") : ".";
    plat::ModuleTrust trust;
    trust.check = false;
    EXPECT_EQ(plat::ResourceModule::load(bin + "/QnLangSC.so", trust, private_), 0u);
    EXPECT_EQ(plat::ResourceModule::load(bin + "/QnLangEn.so", trust, language_), 0u);
  }
  // A text in the private module hides the one with the same id in the language module. With
  // neither module loaded the answer is an empty string.
  std::string operator()(u32 id) const {
    if (private_ && private_->hasString(id)) return private_->string(id);
    return language_ ? language_->string(id) : std::string();
  }

 private:
  std::unique_ptr<plat::ResourceModule> private_, language_;
};

// The modules are loaded once, at the first text asked for, and shared by every host in the
// process. A load failure is therefore reported in the test that happens to ask first.
inline const Texts& texts() {
  static Texts t;
  return t;
}

// Most calls leave one line in `calls`, in the order they were made, so a test can compare a whole
// sequence. The results come from the public fields, which a test may change between two messages
// to make a later call fail.
class FakeHost : public ScannerHost {
 public:
  std::string Text(u32 id) override { return texts()(id); }
  // The callback is dropped, so no server message arrives by itself: the tests pass each one to
  // the scanner's OnServerMessage.
  u32 Initialize(u32 kind, MsgCallback) override {
    log("Initialize " + std::to_string(kind));
    return initializeResult;
  }
  void Release(u32 flag) override { log("Release " + std::to_string(flag)); }
  u32 LocalSession() override { return session; }
  u32 LocalQdfTime() override { return qdfTime; }
  void ProcessMessage(const MessageBody& body) override {
    log(plat::formatText("Process %X", {body.id()}));
  }
  // A posted message is only kept, not delivered and not logged. The test sends it back when it
  // wants the scanner to handle it.
  void PostLocal(const MessageBody& body) override {
    std::lock_guard l(m);
    posted.push_back(body);
  }
  u32 NewTask(u32 s, u32 flags, u32* error) override {
    log(plat::formatText("NewTask %u %X", {s, flags}));
    *error = newTaskError;
    return newTask;
  }
  u32 LockTask(u32, u32 task, u32 lock) override {
    log(plat::formatText("Lock %u %u", {task, lock}));
    return 0;
  }
  // The line is logged before the failure is looked up, so a refused property shows up in `calls`
  // as well.
  u32 SetProperty(u32, u32, const char* name, const std::string& value) override {
    log(std::string("Set ") + name + "=" + value);
    auto it = setFailures.find(name);
    return it == setFailures.end() ? 0 : it->second;
  }
  // An unknown property is an empty value with result 0, not an error. Nothing is logged.
  u32 GetProperty(u32, u32, const char* name, std::string& value) override {
    auto it = properties.find(name);
    value = it == properties.end() ? std::string() : it->second;
    // Mimics a buffer of 260 bytes with its ending zero: 259 characters fit, while 260 give 260 +
    // 1 > 260, an empty value and 122.
    if (value.size() + 1 > 260) {
      value.clear();
      return 122;
    }
    return 0;
  }
  u32 Task(TaskCall call, u32, u32 task) override {
    // Indexed by the value of TaskCall, so the names must stay in the order of its enumerators.
    static const char* names[] = {"Prepare", "Clean",    "Start", "Stop",
                                  "Pause",   "Continue", "Delete"};
    log(std::string(names[static_cast<int>(call)]) + " " + std::to_string(task));
    // Failures are set per kind of call and hold for every task.
    auto it = taskFailures.find(call);
    return it == taskFailures.end() ? 0 : it->second;
  }
  u32 ResultsClose(u32, u32 task) override {
    log("ResultsClose " + std::to_string(task));
    return 0;
  }
  u32 Logout(u32 s) override {
    log("Logout " + std::to_string(s));
    return 0;
  }
  u32 PathToUNC(std::string& path, u32 flags) override {
    log(plat::formatText("PathToUNC %s %X", {path, flags}));
    // The line above holds the path as it was passed; only then is a relative one changed in
    // place, so "dir" is logged and "/work/dir" goes back to the caller. An empty path stays
    // empty.
    if (!path.empty() && path[0] != '/') path = "/work/" + path;
    return 0;
  }
  u32 ChangeTaskAreas(u32, u32, const std::vector<std::string>& paths, u32 flagsArea) override {
    std::string s = plat::formatText("Areas %X", {flagsArea});
    for (const auto& p : paths) s += " " + p;
    log(s);
    return 0;
  }
  u32 FileRepair(u32*, FoundItem& item, u32 mode) override {
    log(plat::formatText("Repair %s %X", {item.name, mode}));
    // The mask clears the top four bits, then the operation is put in, so the item's lower flags
    // survive. Delete and move do the same with their own codes.
    item.flags = (item.flags & 0x0FFFFFFF) | (FOUND_OP_REPAIR << FOUND_OP_SHIFT);
    // The item's status and the return value are the same, so the scanner sees one result
    // whichever it reads.
    item.status = actionResult;
    return actionResult;
  }
  u32 FileDelete(FoundItem& item, u32 flags) override {
    log(plat::formatText("Delete %s %X", {item.name, flags}));
    item.flags = (item.flags & 0x0FFFFFFF) | (FOUND_OP_DELETE << FOUND_OP_SHIFT);
    item.status = actionResult;
    return actionResult;
  }
  u32 FileMove(FoundItem& item, const std::string& target, u32 flags) override {
    log(plat::formatText("Move %s %s %X", {item.name, target, flags}));
    item.flags = (item.flags & 0x0FFFFFFF) | (FOUND_OP_MOVE << FOUND_OP_SHIFT);
    item.status = actionResult;
    return actionResult;
  }
  u32 FileInfo(u32, const char* path, plat::FindData& out) override {
    log(std::string("FileInfo ") + path);
    // Clearing the record leaves the times empty, which the file information popup shows as "(not
    // specified)".
    out = {};
    out.attributes = plat::kFileAttributeArchive | plat::kFileAttributeReadOnly;
    out.setSize(68);
    return 0;
  }
  std::string MoveName(const std::string& object, const std::string& folder, u32) override {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is used.
    // "/work/dir/e2.com" with folder "/srv/q" gives "/srv/q/e2.com".
    std::string base = object.substr(object.rfind('/') + 1);
    return (folder.empty() ? std::string("/quarantine") : folder) + "/" + base;
  }
  std::string VirusDescription(u32 attributes) override {
    return plat::formatText("description %X", {attributes});
  }
  // Shows both numbers, so a test can see which default text the scanner asked for: "error 5
  // (30094)".
  std::string ErrorString(u32 code, u32 defaultId) override {
    return plat::formatText("error %u (%u)", {code, defaultId});
  }
  // Only the number of command lines is logged, not their text.
  void RunCmdLines(const std::vector<std::string>& lines, const std::string& object,
                   const std::string& virus, const std::string& task) override {
    log(plat::formatText("Run %u %s %s %s", {static_cast<u32>(lines.size()), object, virus, task}));
  }
  void LogEvent(u32 id, const std::string& a, const std::string& b) override {
    log(plat::formatText("Event %X %s %s", {id, a, b}));
  }
  void NetAlert(const std::vector<std::string>& recipients, const std::string& user,
                const std::string& message) override {
    std::string s = "Alert " + user + " [" + message + "]";
    for (const auto& r : recipients) s += " " + r;
    log(s);
  }
  std::string NetDomain() override { return "WORKGROUP"; }
  std::string NetUser() override { return "alice"; }
  std::vector<std::string> SettingsAlertRecipients() override { return settingsRecipients; }
  std::vector<std::string> SettingsRunVirus() override { return settingsRunVirus; }

  // Locks because messages can be handled on a thread other than the test's. The mutex is not
  // recursive, so do not call this, called() or callsStartingWith() while holding it.
  void log(const std::string& s) {
    std::lock_guard l(m);
    calls.push_back(s);
  }
  // Matches a whole line, not a part of it.
  bool called(const std::string& s) {
    std::lock_guard l(m);
    return std::find(calls.begin(), calls.end(), s) != calls.end();
  }
  std::vector<std::string> callsStartingWith(const std::string& prefix) {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
  }

  std::mutex m;
  std::vector<std::string> calls;
  std::vector<MessageBody> posted;
  // A qdfTime of 0 makes a run end with kExitNoDefinitionsDate, so tests that want a scan set it
  // to the present time first.
  u32 initializeResult = 0, session = 7, qdfTime = 0, newTask = 42, newTaskError = 0;
  u32 actionResult = 0;
  std::map<std::string, std::string> properties;
  std::map<std::string, u32> setFailures;
  std::map<TaskCall, u32> taskFailures;
  std::vector<std::string> settingsRecipients, settingsRunVirus;
};

// Records events as lines; questions are answered from `answers` (yes when empty).
class RecordingView : public ScanView {
 public:
  bool interactive() const override { return isInteractive; }
  int width() const override { return 80; }
  void info(u32 id) override { log("info " + std::to_string(id)); }
  void error(const std::string& text) override { log("error " + text); }
  void definitions(const std::string& v) override { log("definitions " + v); }
  void definitionsAge(const std::string& t) override { log("age " + t); }
  void help() override { log("help"); }
  void preview(const std::string& title, const std::string& message) override {
    log("preview " + title + " | " + message);
  }
  void resultScreen(u32 flagsFile, const std::string& patterns) override {
    log(plat::formatText("results %X %s", {flagsFile, patterns}));
  }
  int object(const std::string& name, u32 status, const std::string& virus) override {
    log(plat::formatText("object %s %u %s", {name, status, virus}));
    // Rows count from 1 and go on over several scanners that share this view; outcome() gets the
    // number back to name the line it changes.
    return ++rows;
  }
  void outcome(int row, const std::string& name, const std::string& text) override {
    // Nothing is put between name and text, so the text must bring its own leading space or colon.
    log(plat::formatText("outcome %d %s%s", {row, name, text}));
  }
  void infectedHeader(const std::string& virus, u32 count) override {
    log(plat::formatText("header %s %u", {virus, count}));
  }
  void statistics(const u32 c[8]) override {
    // Only the first four of the eight counters are recorded.
    log(plat::formatText("stats %u %u %u %u", {c[0], c[1], c[2], c[3]}));
  }
  void summary(const ScanSummary& s) override {
    log(plat::formatText("summary %u %u %u %u %u %u",
                         {s.infected, s.opened, s.scanned, s.actions, s.moved, s.knownViruses}));
    // A separate line, left out when there is no such text.
    if (!s.skippedText.empty()) log("skipped " + s.skippedText);
  }
  void prompt(const std::string& text, u8 attr) override {
    log(plat::formatText("prompt %02X %s", {static_cast<unsigned>(attr), text}));
  }
  void clearPrompt() override { log("clear"); }
  // Each question uses up one answer from the front, 6 for yes and 7 for no. Once the list is
  // empty every question is answered yes, so a test that wants a no must supply it.
  int askYesNo(const std::string& text, u8) override {
    log("ask " + text);
    if (answers.empty()) return 6;
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  void popup(const std::string& title, const std::string& text) override {
    log("popup " + title + " | " + text);
  }
  void virusMessage(const std::string& message, const std::function<void()>& wait) override {
    log("message " + message);
    // The wait blocks until the release text has been typed into the scanner's keys, so an
    // interactive test must supply them from another thread.
    if (isInteractive) wait();
  }
  void beep() override { log("beep"); }
  size_t virusPageSize() const override { return pageSize; }
  // Records where the page starts, the size of the list and the first entry shown. The check lets
  // an empty list, or a start at its end, pass without reading an entry.
  void virusPage(const std::vector<std::string>& entries, size_t first) override {
    std::string s =
        plat::formatText("page %u/%u", {static_cast<u32>(first), static_cast<u32>(entries.size())});
    if (first < entries.size()) s += " " + entries[first];
    log(s);
  }
  void filterField(const std::string& text, size_t cursor) override {
    log(plat::formatText("filter %s %u", {text, static_cast<u32>(cursor)}));
  }
  void virusList(const std::vector<std::string>& entries) override {
    log(plat::formatText("list %u", {static_cast<u32>(entries.size())}));
  }

  void log(const std::string& s) {
    std::lock_guard l(m);
    events.push_back(s);
  }
  bool has(const std::string& s) {
    std::lock_guard l(m);
    return std::find(events.begin(), events.end(), s) != events.end();
  }
  std::vector<std::string> starting(const std::string& prefix) {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    return out;
  }

  std::mutex m;
  std::vector<std::string> events;
  std::deque<int> answers;
  bool isInteractive = false;
  // Small, so that a short list is enough to fill a page.
  size_t pageSize = 3;
  int rows = 0;
};

// Canned server messages.
inline MessageBody objectResult(u32 task, const std::string& name, u32 status,
                                const std::string& virus = {}, u32 attributes = 0, u32 engine = 0) {
  MessageBody b = MessageBody::request(MSG_OBJECT_RESULT, 380);
  b.setStatus(status);
  b.setHandle(task);
  b.setText(kResultObjectName, kResultObjectNameSize, name);
  // The virus fields are filled only for this status; a name passed with another one is dropped.
  if (status == RC_VIRUS_FOUND) {
    b.setText(kResultVirusName, kResultVirusNameSize, virus);
    b.setU32(kResultValue316, attributes);
    b.setU32(kResultValue320, engine);
  }
  return b;
}

inline MessageBody statistics(u32 task, u32 opened, u32 scanned, u32 folders, u32 infected) {
  MessageBody b = MessageBody::request(MSG_TASK_STATISTICS, 104);
  b.setHandle(task);
  const u32 v[] = {opened, scanned, folders, infected};
  // Four 32-bit counters in a row, at offsets 72, 76, 80 and 84. Other counters are set by the
  // test afterwards.
  for (u32 i = 0; i < 4; ++i) b.setU32(72 + 4 * i, v[i]);
  return b;
}

// An answer to this session's task operation (tag 0: a notice to every session): state flags of
// the block (bit 31 prepared, bit 29 running).
inline MessageBody taskChanged(u32 task, u32 stateFlags, const std::string& name = "*QnScan32",
                               u32 status = 0, u32 tag = 14) {
  MessageBody b = MessageBody::request(MSG_TASK_CHANGED, 496, tag);
  b.setStatus(status);
  // The state block starts with the task's number, followed by its flags at 4 and its name at 12.
  b.setU32(kTaskChangedState, task);
  b.setU32(kTaskChangedState + 4, stateFlags);
  b.setText(kTaskChangedState + 12, 260, name);
  return b;
}
inline constexpr u32 kPrepared = 0x80000000u;
inline constexpr u32 kRunning = 0x20000000u;

// A virus list with the given names and attribute bytes.
struct ListEntry {
  std::string name;
  u8 a1 = 0, a2 = 0;
};
inline std::vector<u8> virusList(const std::vector<ListEntry>& entries,
                                 const std::string& date = "14.12.2026") {
  // The vector starts as zeros, so bytes not written below, such as the ends of short names, stay
  // zero.
  std::vector<u8> bytes(virusListSize(entries.size()));
  // Together with the 3 below, this is the "1.2.3" of the definitions line.
  plat::storeLe16(bytes.data() + kVirusListMajor, 0x0102);
  plat::storeLe16(bytes.data() + kVirusListMinor, 3);
  // Copies at most 10 bytes, the length of "14.12.2026", without an ending zero.
  std::memcpy(bytes.data() + kVirusListDate, date.data(), std::min<size_t>(date.size(), 10));
  // The count has 16 bits, so a list must stay below 65536 entries.
  plat::storeLe16(bytes.data() + kVirusListCount, static_cast<u16>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    u8* r = bytes.data() + kVirusListHeaderSize + i * kVirusListRecordSize;
    r[kVirusRecordAttribute1] = entries[i].a1;
    r[kVirusRecordAttribute2] = entries[i].a2;
    // A long name is cut one byte short of its field, which keeps the ending zero.
    std::memcpy(r + kVirusRecordName, entries[i].name.data(),
                std::min<size_t>(entries[i].name.size(), kVirusRecordNameSize - 1));
  }
  return bytes;
}

}  // namespace scantest
