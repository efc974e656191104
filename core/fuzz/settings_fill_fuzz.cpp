// The shared record filled from a hostile settings file: every [Server] value, the update entries
// and the names the record keeps come from the text. The record is a stack object, so a write past
// any of its fields is caught; the same text fills the same record twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/system_facts.h"
#include "platform/win/profile.h"

namespace {

class TextSettings : public qn::SettingsSource {
 public:
  explicit TextSettings(std::string_view text) : doc_(plat::ProfileDoc::parse(text)) {}
  bool exists() const override { return true; }
  std::string get(const char* section, const char* key) const override {
    const plat::ProfileEntry* e = doc_.findEntry(section, key);
    return e ? std::string(plat::profileValueUnquoted(e->value)) : std::string();
  }

 private:
  plat::ProfileDoc doc_;
};

class Facts : public qn::SystemFacts {
 public:
  qn::OsVersionInfo osVersion() const override { return {qn::kPlatformNT, 5, 0, 2195, "SP 6"}; }
  std::string productType() const override { return "ServerNT"; }
  std::string computerName() const override { return "FUZZHOST"; }
  void netInfo(std::string& d, std::string& u) const override {
    d = "WORK";
    u = "alice";
  }
  bool isAdmin() const override { return true; }
  u64 totalMemory() const override { return 1ull << 33; }
  u32 driveType(char letter) const override { return letter == 'C' ? 3 : 1; }
  WinTimeZoneInformation timeZone() const override { return {}; }
  int mailMapix() const override { return 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TextSettings ini(std::string_view(reinterpret_cast<const char*>(data), size));
  Facts facts;
  SServerCfg a{}, b{};
  qn::fillServerCfg(a, ini, facts, false);
  qn::fillServerCfg(b, ini, facts, true);
  b.dwFlags = a.dwFlags;  // the ciphered form is the one difference it may leave
  SServerCfg c{};
  qn::fillServerCfg(c, ini, facts, false);
  if (std::memcmp(&a, &c, sizeof a) != 0) std::abort();
  return 0;
}
