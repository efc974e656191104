// QnScan32's scanner over hostile input: a command line, a shared virus list and a run of server
// messages, as a scan with every action option would meet them. Framing: u16 length and the
// arguments (NUL-separated), u16 length and the virus list, then 1584-byte message bodies (the
// last one padded with zeros).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/folders.h"
#include "tools/cmdscan/cmd_scanner.h"
#include "tools/cmdscan/plain_view.h"

namespace {

// Answers every call at once and successfully; texts are the ids themselves.
class NullHost : public ScannerHost {
 public:
  std::string Text(u32 id) override { return id == kTextLetters ? "YNHXAQRVKSMPAEDOZSLCCRWDOLWTF" : "%s %u"; }
  u32 Initialize(u32, MsgCallback) override { return 0; }
  void Release(u32) override {}
  u32 LocalSession() override { return 7; }
  u32 LocalQdfTime() override { return 2000000000u; }
  void ProcessMessage(const MessageBody&) override {}
  void PostLocal(const MessageBody&) override {}
  u32 NewTask(u32, u32, u32* error) override {
    *error = 0;
    return 42;
  }
  u32 LockTask(u32, u32, u32) override { return 0; }
  u32 SetProperty(u32, u32, const char*, const std::string&) override { return 0; }
  u32 GetProperty(u32, u32, const char*, std::string& v) override {
    v = "00000006";
    return 0;
  }
  u32 Task(TaskCall, u32, u32) override { return 0; }
  u32 ResultsClose(u32, u32) override { return 0; }
  u32 Logout(u32) override { return 0; }
  u32 PathToUNC(std::string&, u32) override { return 0; }
  u32 ChangeTaskAreas(u32, u32, const std::vector<std::string>&, u32) override { return 0; }
  u32 FileRepair(u32*, FoundItem&, u32) override { return 0; }
  u32 FileDelete(FoundItem&, u32) override { return 5; }
  u32 FileMove(FoundItem&, const std::string&, u32) override { return 0; }
  u32 FileInfo(u32, const char*, plat::FindData& out) override {
    out = {};
    return 0;
  }
  std::string MoveName(const std::string& object, const std::string&, u32) override {
    return "/q/" + object;
  }
  std::string VirusDescription(u32) override { return "d"; }
  std::string ErrorString(u32, u32) override { return "e"; }
  void RunCmdLines(const std::vector<std::string>&, const std::string&, const std::string&,
                   const std::string&) override {}
  void LogEvent(u32, const std::string&, const std::string&) override {}
  void NetAlert(const std::vector<std::string>&, const std::string&,
                const std::string&) override {}
  std::string NetDomain() override { return "D"; }
  std::string NetUser() override { return "U"; }
  std::vector<std::string> SettingsAlertRecipients() override { return {"a"}; }
  std::vector<std::string> SettingsRunVirus() override { return {"x %1"}; }
};

// Report files the options ask for go to a folder of this run's own, never the program folder
// nor (for relative names) the folder the fuzzer was started in; it is removed at the end.
char gFolder[] = "/tmp/qnscanfuzzXXXXXX";
[[maybe_unused]] const bool gPrivateFolders = [] {
  if (!::mkdtemp(gFolder) || ::chdir(gFolder) != 0) return false;
  for (const char* v : {"Quarn32_LOGPath", "Quarn32_RWPath"}) ::setenv(v, gFolder, 1);
  qn::reloadProcessFolders();
  std::atexit([] { std::filesystem::remove_all(gFolder); });
  return true;
}();

size_t take16(const uint8_t*& data, size_t& size) {
  if (size < 2) {
    size = 0;
    return 0;
  }
  size_t n = data[0] | (data[1] << 8);
  data += 2;
  size -= 2;
  return n < size ? n : size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  NullHost host;
  PlainView view([&host](u32 id) { return host.Text(id); }, [](u32) { return std::string("e"); },
                 sink, sink);
  CCmdScanner scanner(host, view);

  std::vector<std::string> args;
  size_t n = take16(data, size);
  const char* a = reinterpret_cast<const char*>(data);
  for (size_t start = 0, i = 0; i <= n; ++i) {
    if (i == n || a[i] == 0) {
      if (i > start) args.emplace_back(a + start, i - start);
      start = i + 1;
    }
  }
  data += n;
  size -= n;
  if (scanner.ParseArguments(args, {"/here", "/log", "/nonexistent"}).code != 0) return 0;

  n = take16(data, size);
  auto list = std::make_unique<CVirusListMap>();
  list->Adopt(std::vector<u8>(data, data + n));
  data += n;
  size -= n;
  if (!list->mapped()) list->Adopt(std::vector<u8>(kVirusListHeaderSize));
  // A named task is looked for in the first message; the wait for it never outlasts that one.
  if (!scanner.taskName().empty() && size > 0) {
    MessageBody first{};
    const size_t piece = size < kMessageBodySize ? size : kMessageBodySize;
    std::memcpy(first.bytes, data, piece);
    scanner.OnServerMessage(first);
    data += piece;
    size -= piece;
  }
  scanner.taskKnown().set();
  if (scanner.Run(std::move(list)) != 0) return 0;

  while (size > 0) {
    MessageBody body{};
    const size_t piece = size < kMessageBodySize ? size : kMessageBodySize;
    std::memcpy(body.bytes, data, piece);
    scanner.OnServerMessage(body);
    data += piece;
    size -= piece;
  }
  scanner.ShowSummary();
  (void)scanner.ExitCode();
  scanner.Finish();
  return 0;
}
