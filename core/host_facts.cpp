// The facts of this Linux machine as the record keeps them. The suite reports itself as running on
// the NT family, version 5.0, so the system tests answer as on the newest platform the suite knows.
#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "core/drives.h"
#include "core/folders.h"
#include "core/system_facts.h"
#include "platform/win/drive_map.h"
#include "platform/win/text.h"

namespace qn {
namespace {

void putName(char16_t (&out)[32], const char* name) {
  std::u16string wide;
  plat::utf8ToUtf16(name ? name : "", wide);
  size_t n = wide.size() < 31 ? wide.size() : 31;
  for (size_t i = 0; i < n; ++i) out[i] = wide[i];
  out[n] = 0;
}

long offsetAt(time_t t) {
  tm lt{};
  localtime_r(&t, &lt);
  return lt.tm_gmtoff;
}

// The wall-clock moment of a change of offset, in the Windows form: month, day of week, week of
// the month (5 = the last such day), hour and minute, as the clock showed it before the change.
WinSystemTime transitionDate(time_t change, long offsetBefore) {
  time_t wall = change + offsetBefore;
  tm t{};
  gmtime_r(&wall, &t);
  WinSystemTime st{};
  st.wMonth = static_cast<u16>(t.tm_mon + 1);
  st.wDayOfWeek = static_cast<u16>(t.tm_wday);
  u16 week = static_cast<u16>((t.tm_mday - 1) / 7 + 1);
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.tm_mday + 7 > kDays[t.tm_mon]) week = 5;
  st.wDay = week;
  st.wHour = static_cast<u16>(t.tm_hour);
  st.wMinute = static_cast<u16>(t.tm_min);
  return st;
}

class HostFacts final : public SystemFacts {
 public:
  OsVersionInfo osVersion() const override { return {kPlatformNT, 5, 0, 2195, ""}; }

  std::string productType() const override {
    std::string type;
    readMachineRegistryString("System\\CurrentControlSet\\Control\\ProductOptions", "ProductType",
                              type);
    return type;
  }

  std::string computerName() const override {
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0) return "";
    std::string name(host);
    name = name.substr(0, name.find('.'));
    if (name.size() > 15) name.resize(15);
    return plat::asciiUpper(name);
  }

  // The account's own name; its domain is the computer for ordinary accounts and none for root,
  // as Windows gives none for the system's own accounts.
  void netInfo(std::string& domain, std::string& user) const override {
    user.clear();
    if (passwd* pw = getpwuid(geteuid())) user = pw->pw_name;
    if (user.size() > 31) user.resize(31);
    domain = geteuid() == 0 ? std::string() : computerName();
  }

  bool isAdmin() const override { return geteuid() == 0; }

  u64 totalMemory() const override {
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<u64>(pages) * static_cast<u64>(size) : 0;
  }

  u32 driveType(char letter) const override {
    for (const plat::Drive& d : plat::currentDriveMap(floppyImages()))
      if (d.letter == letter) return d.type;
    return plat::kDriveNoRootDir;
  }

  WinTimeZoneInformation timeZone() const override {
    WinTimeZoneInformation tz{};
    tzset();
    time_t now = time(nullptr);
    tm lt{};
    localtime_r(&now, &lt);
    tm jan = lt, jul = lt;
    jan.tm_mon = 0;
    jul.tm_mon = 6;
    jan.tm_mday = jul.tm_mday = 1;
    jan.tm_hour = jul.tm_hour = 12;
    jan.tm_isdst = jul.tm_isdst = -1;
    time_t tJan = mktime(&jan), tJul = mktime(&jul);
    long offJan = offsetAt(tJan), offJul = offsetAt(tJul);
    long standard = offJan < offJul ? offJan : offJul;
    long daylight = offJan < offJul ? offJul : offJan;
    tz.Bias = static_cast<i32>(-standard / 60);
    putName(tz.StandardName, tzname[0]);
    putName(tz.DaylightName, tzname[1]);
    if (standard == daylight) return tz;
    tz.DaylightBias = static_cast<i32>(-(daylight - standard) / 60);
    // Find this year's two changes hour by hour, then to the second.
    time_t start = tJan - 12 * 3600;
    long prev = offsetAt(start);
    for (time_t t = start + 3600; t < start + 366 * 86400; t += 3600) {
      long cur = offsetAt(t);
      if (cur == prev) continue;
      time_t lo = t - 3600, hi = t;
      while (hi - lo > 1) {
        time_t mid = lo + (hi - lo) / 2;
        (offsetAt(mid) == prev ? lo : hi) = mid;
      }
      if (cur == daylight)
        tz.DaylightDate = transitionDate(hi, prev);
      else
        tz.StandardDate = transitionDate(hi, prev);
      prev = cur;
    }
    return tz;
  }

  // MAPI stores are read by the suite's own store reader, so the mail system counts as present.
  int mailMapix() const override { return 1; }
};

}  // namespace

std::vector<std::string> floppyImages() {
  std::vector<std::string> out;
  for (const char* value : {"FloppyA", "FloppyB"}) {
    std::string path;
    readMachineRegistryString(kProductRegistryKey, value, path);
    out.push_back(path);
  }
  return out;
}

const SystemFacts& hostSystemFacts() {
  static const HostFacts facts;
  return facts;
}

}  // namespace qn
