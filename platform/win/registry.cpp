/*
 * Keeps a machine and a user registry hive as REGEDIT4 text files and serves key and value calls
 * on them. A handle stands for a hive and a path, not for loaded data; resolve turns it, plus an
 * optional subkey, into a KeyRef. Queries then read a shared parse from gHiveCache, while changes
 * go through editHive, which locks the file, parses it, applies a callback and replaces the file.
 * Keys sit in an ordered map under their lower-cased paths, with the original spelling kept beside
 * them.
 */
#include "platform/win/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/win/atomic_file.h"
#include "platform/win/byte_order.h"
#include "platform/win/parsed_file_cache.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace plat {
namespace {

constexpr u32 kErrKeyDeleted = 1018;
constexpr u32 kErrUnsupportedType = 1630;

enum class HiveId { kMachine, kUser };

// Names a key by path only, so a handle can outlive its key; a later call looks the path up again
// and may not find it.
struct KeyRef {
  HiveId hive = HiveId::kMachine;
  std::string path;  // components joined by '\', no leading or trailing separator
};

const char* rootName(HiveId h) {
  return h == HiveId::kMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string hivePath(HiveId h) {
  return h == HiveId::kMachine ? machineHivePath() : userHivePath();
}

std::string_view trimHiveText(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Drops empty components, so "\A\\B\" becomes "A\B" and a path of separators alone becomes empty,
// which means the hive's root.
std::string normalizePath(std::string_view p) {
  std::string out;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t bs = p.find('\\', pos);
    if (bs == std::string_view::npos) bs = p.size();
    if (bs > pos) {
      if (!out.empty()) out += '\\';
      out.append(p.substr(pos, bs - pos));
    }
    pos = bs + 1;
  }
  return out;
}

// A null or empty sub names the base key itself.
std::string joinPath(const std::string& base, const char* sub) {
  std::string s = sub ? normalizePath(sub) : std::string();
  if (base.empty()) return s;
  if (s.empty()) return base;
  return base + "\\" + s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted text at s[pos] ('"'); `pos` ends after the closing quote. False when unterminated.
bool parseQuoted(std::string_view s, size_t& pos, std::string& out) {
  out.clear();
  for (++pos; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    // A backslash makes the next character literal. quoted() doubles each backslash, so a name
    // that really holds "\x41" is written "\\x41" and does not turn into "A" when read.
    if (c == '\\') {
      if (++pos >= s.size()) return false;
      c = s[pos];
      // "\xHH": a control character the writer escaped, so a name never breaks its line.
      if (c == 'x' && pos + 2 < s.size() && hexValue(s[pos + 1]) >= 0 &&
          hexValue(s[pos + 2]) >= 0) {
        // "\x1f" gives 1 * 16 + 15 = 31. Without two hex digits behind it the x is taken as a
        // plain character.
        c = static_cast<char>(hexValue(s[pos + 1]) * 16 + hexValue(s[pos + 2]));
        pos += 2;
      }
    }
    out += c;
  }
  return false;
}

bool parseHexList(std::string_view s, std::string& out) {
  out.clear();
  s = trimHiveText(s);
  // "hex:" with nothing after it is a valid value of zero bytes.
  if (s.empty()) return true;
  size_t pos = 0;
  for (;;) {
    size_t comma = s.find(',', pos);
    std::string_view tok =
        trimHiveText(s.substr(pos, comma == std::string_view::npos ? s.npos : comma - pos));
    // Refuses "01,,02" and a trailing comma, since both leave an empty token.
    if (tok.empty() || tok.size() > 2) return false;
    int v = 0;
    for (char c : tok) {
      int d = hexValue(c);
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out += static_cast<char>(v);
    if (comma == std::string_view::npos) return true;
    pos = comma + 1;
  }
}

// Data after "=": a quoted text, dword:, hex: or hex(N):.
bool parseData(std::string_view s, RegValue& v) {
  s = trimHiveText(s);
  if (!s.empty() && s.front() == '"') {
    size_t pos = 0;
    std::string text;
    // Anything but blanks after the closing quote makes the whole value invalid.
    if (!parseQuoted(s, pos, text) || !trimHiveText(s.substr(pos)).empty()) return false;
    v.type = kRegSz;
    // The stored data includes the terminating zero that the file does not show: "abc" becomes 4
    // bytes. plainText relies on it when the value is written back.
    v.data = text + '\0';
    return true;
  }
  if (asciiIStartsWith(s, "dword:")) {
    std::string_view digits = trimHiveText(s.substr(6));
    // Eight hex digits are 32 bits, so the shifts below lose nothing.
    if (digits.empty() || digits.size() > 8) return false;
    u32 x = 0;
    for (char c : digits) {
      int d = hexValue(c);
      if (d < 0) return false;
      x = x << 4 | static_cast<u32>(d);
    }
    v.type = kRegDword;
    // Stored low byte first, whatever the host's order: dword:00000102 becomes 02 01 00 00.
    v.data.assign({static_cast<char>(x), static_cast<char>(x >> 8), static_cast<char>(x >> 16),
                   static_cast<char>(x >> 24)});
    return true;
  }
  if (asciiIStartsWith(s, "hex:")) {
    v.type = kRegBinary;
    return parseHexList(s.substr(4), v.data);
  }
  if (asciiIStartsWith(s, "hex(")) {
    size_t close = s.find("):");
    // "hex(" takes 4 characters, so a position of 4 means no type digits and one above 12 means
    // more than the 8 that fit in t.
    if (close == std::string_view::npos || close == 4 || close > 12) return false;
    u32 t = 0;
    for (char c : s.substr(4, close - 4)) {
      int d = hexValue(c);
      if (d < 0) return false;
      t = t << 4 | static_cast<u32>(d);
    }
    v.type = t;
    return parseHexList(s.substr(close + 2), v.data);
  }
  return false;
}

// Replaces data in place under a name that matches without regard to case. The first spelling and
// position stay, so enumeration order is stable, and of duplicates in a file the last data wins.
void setValue(RegKeyData& k, RegValue v) {
  for (auto& old : k.values)
    if (asciiIEquals(old.name, v.name)) {
      old.type = v.type;
      old.data = std::move(v.data);
      return;
    }
  k.values.push_back(std::move(v));
}

// Finds or adds the key. The spelling given at creation is kept in path and written to the file;
// later calls with other case reach the same entry.
RegKeyData& keyEntry(Hive& h, const std::string& path) {
  auto [it, fresh] = h.keys.try_emplace(asciiLower(path));
  if (fresh) it->second.path = path;
  return it->second;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken for
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      out += hex;
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string hexList(std::string_view data) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < data.size(); ++i) {
    // Without the cast a byte such as 0xF0 could be sign-extended and print as fffffff0.
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(data[i]));
    if (i) out += ',';
    out += two;
  }
  return out;
}

// Tells whether the quoted form reads back to the same bytes. Parsing adds exactly one final zero,
// so data without it, or with a zero or line break inside, goes out in hex form.
bool plainText(const RegValue& v) {
  if (v.type != kRegSz || v.data.empty() || v.data.back() != '\0') return false;
  std::string_view body(v.data.data(), v.data.size() - 1);
  // The explicit length 3 is needed because the set starts with a zero byte, at which a plain
  // literal would end.
  return body.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Makes every key along `path` explicit, so that deleting a child keeps its parents.
void createPath(Hive& h, const std::string& path) {
  for (size_t pos = 0; pos < path.size();) {
    size_t bs = path.find('\\', pos);
    if (bs == std::string::npos) bs = path.size();
    // For "A\B\C" this adds "A", "A\B" and "A\B\C" in turn; existing entries are left as they are.
    keyEntry(h, path.substr(0, bs));
    pos = bs + 1;
  }
}

bool hasChild(const Hive& h, const std::string& lower) {
  std::string prefix = lower.empty() ? std::string() : lower + "\\";
  auto it = h.keys.upper_bound(lower);
  return it != h.keys.end() && it->first.compare(0, prefix.size(), prefix) == 0 &&
         it->first.size() > prefix.size();
}

bool keyExists(const Hive& h, const std::string& path) {
  // The root of a hive exists even when the file has no entry for it.
  if (path.empty()) return true;
  std::string lower = asciiLower(path);
  return h.keys.count(lower) || hasChild(h, lower);
}

const RegKeyData* findKey(const Hive& h, const std::string& path) {
  auto it = h.keys.find(asciiLower(path));
  return it == h.keys.end() ? nullptr : &it->second;
}

const RegValue* findValue(const RegKeyData* k, const char* name) {
  if (!k) return nullptr;
  std::string_view n = name ? name : "";
  for (auto& v : k->values)
    if (asciiIEquals(v.name, n)) return &v;
  return nullptr;
}

// Copies data as the Win32 query calls do.
u32 copyData(const RegValue& v, u32* type, void* data, u32* size) {
  if (type) *type = v.type;
  u32 need = static_cast<u32>(v.data.size());
  // Null data is a size query: type and size are reported and nothing is copied.
  if (!data) {
    if (size) *size = need;
    return kErrSuccess;
  }
  if (!size) return kErrInvalidParameter;
  u32 have = *size;
  *size = need;
  // The needed size is already stored at this point, so a caller that gets kErrMoreData knows how
  // much to allocate.
  if (have < need) return kErrMoreData;
  std::memcpy(data, v.data.data(), need);
  return kErrSuccess;
}

// The size counts the terminating zero on the way in but not on the way out: "abc" needs at least
// 4 and reports 3. On kErrMoreData it is left unchanged, unlike in copyData.
u32 copyName(std::string_view n, char* out, u32* size) {
  if (!out || !size) return kErrInvalidParameter;
  if (n.size() + 1 > *size) return kErrMoreData;
  std::memcpy(out, n.data(), n.size());
  out[n.size()] = '\0';
  *size = static_cast<u32>(n.size());
  return kErrSuccess;
}

ParsedFileCache<Hive> gHiveCache;

u32 loadHive(HiveId id, std::shared_ptr<const Hive>& h) {
  u32 rc = gHiveCache.load(hivePath(id), h, Hive::parse);
  // A missing file reads as an empty hive, so callers see missing keys rather than a file error. A
  // damaged hive is still served with whatever could be parsed; only edits refuse it.
  if (rc == kErrFileNotFound || rc == kErrPathNotFound) {
    h = std::make_shared<const Hive>();
    return kErrSuccess;
  }
  return rc;
}

// Runs edit on the current content of the hive file and writes the result. A non-zero result from
// any step, edit included, returns before the replacement, so the file keeps its old text.
u32 editHive(HiveId id, const std::function<u32(Hive&)>& edit) {
  std::string path = hivePath(id);
  // The user hive asks for owner-only modes (0700 and 0600), the machine hive for modes others can
  // read (0755 and 0644).
  bool user = id == HiveId::kUser;
  auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (u32 rc = createDirectories(path.substr(0, slash), user ? 0700 : 0755)) return rc;
  }
  FileReplaceLock lock;
  // Locked before reading, so the text being edited cannot be a state another writer is about to
  // replace.
  if (u32 rc = lock.acquire(path, user ? 0600 : 0644)) return rc;
  std::string old;
  if (u32 rc = lock.read(old)) return rc;
  Hive h = Hive::parse(old);
  if (h.damaged) return kErrInvalidData;  // rewriting would drop what was not understood
  if (u32 rc = edit(h)) return rc;
  // The text is built from the parsed keys alone, so comment lines in the old file are not carried
  // over.
  std::string fresh = h.serialize(rootName(id));
  if (fresh == old) return kErrSuccess;
  return lock.replace(fresh);
}

// Guards gHandles and gNextHandle. It is not held during file work, so a slow hive does not block
// handle calls on other threads.
std::mutex gHandleMutex;
std::unordered_map<HKEY, KeyRef> gHandles;
HKEY gNextHandle = 0x1000;

u32 resolve(HKEY key, const char* sub, KeyRef& out) {
  // The two root keys are constants without a table entry, so they work without being opened.
  if (key == kHKeyLocalMachine || key == kHKeyCurrentUser) {
    out.hive = key == kHKeyLocalMachine ? HiveId::kMachine : HiveId::kUser;
    out.path.clear();
  } else {
    std::lock_guard<std::mutex> g(gHandleMutex);
    auto it = gHandles.find(key);
    if (it == gHandles.end()) return kErrInvalidHandle;
    // Copied out under the lock, so the call can go on even if another thread closes the handle
    // meanwhile.
    out = it->second;
  }
  out.path = joinPath(out.path, sub);
  return kErrSuccess;
}

HKEY newHandle(KeyRef ref) {
  std::lock_guard<std::mutex> g(gHandleMutex);
  HKEY h = gNextHandle;
  gNextHandle += 4;
  gHandles.emplace(h, std::move(ref));
  return h;
}

// A key path goes on a "[...]" line of the hive unescaped.
bool badName(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

u32 queryRef(const KeyRef& ref, const char* name, u32* type, void* data, u32* size) {
  std::shared_ptr<const Hive> h;
  if (u32 rc = loadHive(ref.hive, h)) return rc;
  // findValue accepts a null key, so a missing key and a missing value both end as
  // kErrFileNotFound.
  const RegValue* v = findValue(findKey(*h, ref.path), name);
  return v ? copyData(*v, type, data, size) : kErrFileNotFound;
}

u32 setRef(const KeyRef& ref, const char* name, u32 type, const void* data, u32 size, bool create) {
  // Value names may hold any character: the writer escapes control characters.
  if (size && !data) return kErrInvalidParameter;
  RegValue v;
  v.name = name ? name : "";
  v.type = type;
  v.data.assign(static_cast<const char*>(data), size);
  return editHive(ref.hive, [&](Hive& h) -> u32 {
    // Without create, a key that vanished since its handle was opened is reported instead of being
    // brought back.
    if (!create && !keyExists(h, ref.path)) return kErrKeyDeleted;
    if (create) createPath(h, ref.path);
    // v is moved away, so this callback is good for one run, which is what editHive does.
    setValue(keyEntry(h, ref.path), std::move(v));
    return kErrSuccess;
  });
}

}  // namespace

Hive Hive::parse(std::string_view text) {
  Hive h;
  // Logical lines: a line ending in a backslash continues on the next one.
  std::vector<std::string> lines;
  std::string cur;
  bool continued = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view t = trimHiveText(raw);
    if (continued) {
      cur.append(t);
    } else {
      cur.assign(t);
    }
    // "hex:01,\" followed by "  02" joins to "hex:01,02", since each piece is trimmed first. Key
    // lines are exempt because backslashes belong to their paths.
    continued = !cur.empty() && cur.back() == '\\' && cur.front() != '[';
    if (continued) {
      cur.pop_back();
      continue;
    }
    lines.push_back(std::move(cur));
    cur.clear();
  }
  if (continued) h.damaged = true;  // cut in the middle of a value

  bool header = false;
  RegKeyData* key = nullptr;
  for (const std::string& line : lines) {
    std::string_view t = line;
    if (t.empty() || t.front() == ';') continue;
    if (!header) {
      header = true;
      // The first line that is neither blank nor a comment must be the signature. A text without
      // such a line counts as an empty hive, not a damaged one, so a new file can be filled.
      if (t != "REGEDIT4") {
        h.damaged = true;
        return h;
      }
      continue;
    }
    if (t.front() == '[') {
      // Refuses an unclosed header, "[]" and the "[-" form, which in .reg files deletes a key.
      if (t.back() != ']' || t.size() < 3 || t[1] == '-') {
        h.damaged = true;
        // Values under a bad header must not land in the previous key; with key null they are
        // rejected until the next good header.
        key = nullptr;
        continue;
      }
      std::string path = normalizePath(t.substr(1, t.size() - 2));
      auto first = path.find('\\');
      // The root name is dropped, as the file itself decides the hive:
      // "HKEY_LOCAL_MACHINE\Software\X" becomes "Software\X", and a root name alone becomes the
      // empty path.
      if (asciiIStartsWith(path, "HKEY_"))
        path = first == std::string::npos ? std::string() : path.substr(first + 1);
      key = &keyEntry(h, path);
      continue;
    }
    RegValue v;
    size_t p = 0;
    bool ok = key != nullptr;
    // "@" is the key's default value, held under an empty name.
    if (ok && t.front() == '@') {
      p = 1;
    } else if (ok && t.front() == '"') {
      ok = parseQuoted(t, p, v.name);
    } else {
      ok = false;
    }
    while (ok && p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
    ok = ok && p < t.size() && t[p] == '=' && parseData(t.substr(p + 1), v);
    if (!ok) {
      // One bad line is skipped and the rest still read, but the flag keeps editHive from
      // rewriting the file.
      h.damaged = true;
      continue;
    }
    setValue(*key, std::move(v));
  }
  return h;
}

std::string Hive::serialize(std::string_view root) const {
  std::string out = "REGEDIT4\r\n";
  char buf[32];
  // The map's order makes equal content give equal text, which lets editHive skip needless
  // replacements.
  for (const auto& [lower, k] : keys) {
    out += "\r\n[";
    out += root;
    if (!k.path.empty()) out += "\\" + k.path;
    out += "]\r\n";
    for (const RegValue& v : k.values) {
      out += v.name.empty() ? std::string("@") : quoted(v.name);
      out += '=';
      if (plainText(v)) {
        out += quoted(std::string_view(v.data.data(), v.data.size() - 1));
      } else if (v.type == kRegDword && v.data.size() == 4) {
        // Each byte goes through u8 so that none is sign-extended: 02 01 00 00 gives 0x102,
        // written dword:00000102. A dword of another length falls through to the hex form and
        // keeps its bytes.
        u32 x = static_cast<u8>(v.data[0]) | static_cast<u32>(static_cast<u8>(v.data[1])) << 8 |
                static_cast<u32>(static_cast<u8>(v.data[2])) << 16 |
                static_cast<u32>(static_cast<u8>(v.data[3])) << 24;
        std::snprintf(buf, sizeof buf, "dword:%08x", x);
        out += buf;
      } else {
        if (v.type == kRegBinary) {
          out += "hex:";
        } else {
          // The type number goes into the file in hex, as parseData reads it, so types unknown
          // here survive a rewrite.
          std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
          out += buf;
        }
        out += hexList(v.data);
      }
      out += "\r\n";
    }
  }
  return out;
}

std::string machineHivePath() {
  const char* e = std::getenv("QUARN32_MACHINE_HIVE");
  return e && *e ? e : "/etc/quarn32/machine.reg";
}

// The first variable that is set and not empty decides; without HOME the path is relative to the
// current folder. The environment is read on each call, so a change takes effect at the next
// access.
std::string userHivePath() {
  const char* e = std::getenv("QUARN32_USER_HIVE");
  if (e && *e) return e;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/quarn32/user.reg";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/quarn32/user.reg";
}

u32 regOpenKey(HKEY key, const char* subKey, HKEY* out) {
  if (!out) return kErrInvalidParameter;
  KeyRef ref;
  if (u32 rc = resolve(key, subKey, ref)) return rc;
  std::shared_ptr<const Hive> h;
  if (u32 rc = loadHive(ref.hive, h)) return rc;
  // Existence is checked at opening only; the handle does not keep the key alive.
  if (!keyExists(*h, ref.path)) return kErrFileNotFound;
  *out = newHandle(std::move(ref));
  return kErrSuccess;
}

u32 regCreateKey(HKEY key, const char* subKey, HKEY* out, u32* disposition) {
  if (!out || badName(subKey)) return kErrInvalidParameter;
  KeyRef ref;
  if (u32 rc = resolve(key, subKey, ref)) return rc;
  bool existed = false;
  u32 rc = editHive(ref.hive, [&](Hive& h) -> u32 {
    // Must be asked before createPath, after which the answer would be yes in every case.
    existed = keyExists(h, ref.path);
    createPath(h, ref.path);
    return kErrSuccess;
  });
  if (rc) return rc;
  if (disposition) *disposition = existed ? kRegOpenedExistingKey : kRegCreatedNewKey;
  *out = newHandle(std::move(ref));
  return kErrSuccess;
}

u32 regCloseKey(HKEY key) {
  if (key == kHKeyLocalMachine || key == kHKeyCurrentUser) return kErrSuccess;
  std::lock_guard<std::mutex> g(gHandleMutex);
  // erase gives the number removed, so closing a handle a second time reports kErrInvalidHandle.
  return gHandles.erase(key) ? kErrSuccess : kErrInvalidHandle;
}

u32 regQueryValue(HKEY key, const char* name, u32* type, void* data, u32* size) {
  KeyRef ref;
  if (u32 rc = resolve(key, nullptr, ref)) return rc;
  return queryRef(ref, name, type, data, size);
}

u32 regSetValue(HKEY key, const char* name, u32 type, const void* data, u32 size) {
  KeyRef ref;
  if (u32 rc = resolve(key, nullptr, ref)) return rc;
  // false: a plain set never creates the key, whereas regSetString and regSetDword pass true and
  // build the path.
  return setRef(ref, name, type, data, size, false);
}

u32 regDeleteValue(HKEY key, const char* name) {
  KeyRef ref;
  if (u32 rc = resolve(key, nullptr, ref)) return rc;
  std::string_view n = name ? name : "";
  return editHive(ref.hive, [&](Hive& h) -> u32 {
    auto it = h.keys.find(asciiLower(ref.path));
    if (it == h.keys.end()) return kErrFileNotFound;
    auto& vals = it->second.values;
    for (auto v = vals.begin(); v != vals.end(); ++v)
      if (asciiIEquals(v->name, n)) {
        vals.erase(v);
        return kErrSuccess;
      }
    // The non-zero result also cancels the rewrite, so a failed delete leaves the file alone.
    return kErrFileNotFound;
  });
}

// Applies the whole list in one edit, so the file is replaced once, with all changes or none.
// Changes run in order, a later one for the same name wins, and removing an absent value is no
// error.
u32 regChangeValues(HKEY key, const std::vector<RegValueChange>& changes) {
  KeyRef ref;
  if (u32 rc = resolve(key, nullptr, ref)) return rc;
  return editHive(ref.hive, [&](Hive& h) -> u32 {
    if (!keyExists(h, ref.path)) return kErrKeyDeleted;
    for (const RegValueChange& c : changes) {
      if (c.remove) {
        auto& vals = keyEntry(h, ref.path).values;
        for (auto v = vals.begin(); v != vals.end(); ++v)
          if (asciiIEquals(v->name, c.name)) {
            vals.erase(v);
            // erase invalidates the loop's iterators, so the search has to stop here.
            break;
          }
      } else {
        setValue(keyEntry(h, ref.path), RegValue{c.name, c.type, c.data});
      }
    }
    return kErrSuccess;
  });
}

u32 regEnumKey(HKEY key, u32 index, char* name, u32* nameSize) {
  KeyRef ref;
  if (u32 rc = resolve(key, nullptr, ref)) return rc;
  std::shared_ptr<const Hive> h;
  if (u32 rc = loadHive(ref.hive, h)) return rc;
  std::string prefix = ref.path.empty() ? std::string() : asciiLower(ref.path) + "\\";
  // Deeper keys name their ancestors too: under "A", the entries "A\B\C", "A\B\D" and "A\E" give
  // just B and E.
  std::map<std::string, std::string> children;  // lower-cased name -> name
  // Paths sharing a prefix lie next to each other in the ordered map, so the loop can stop at the
  // first that differs.
  for (auto it = h->keys.lower_bound(prefix); it != h->keys.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    // Happens at the root, where the prefix is empty and the hive's own entry has an empty path.
    if (it->first.size() == prefix.size()) continue;
    size_t end = it->second.path.find('\\', prefix.size());
    // For a direct child end is npos; the length is then still far too large and substr stops at
    // the end of the path.
    std::string child = it->second.path.substr(prefix.size(), end - prefix.size());
    children.try_emplace(asciiLower(child), child);
  }
  // The list is rebuilt on each call, so adding or deleting keys between calls shifts the indexes.
  if (index >= children.size()) return kErrNoMoreItems;
  auto it = children.begin();
  std::advance(it, index);
  return copyName(it->second, name, nameSize);
}

u32 regEnumValue(HKEY key, u32 index, char* name, u32* nameSize, u32* type, void* data, u32* size) {
  KeyRef ref;
  if (u32 rc = resolve(key, nullptr, ref)) return rc;
  std::shared_ptr<const Hive> h;
  if (u32 rc = loadHive(ref.hive, h)) return rc;
  const RegKeyData* k = findKey(*h, ref.path);
  if (!k || index >= k->values.size()) return kErrNoMoreItems;
  const RegValue& v = k->values[index];
  // The name comes first: if it does not fit, type, data and size are not touched.
  if (u32 rc = copyName(v.name, name, nameSize)) return rc;
  return copyData(v, type, data, size);
}

u32 regDeleteKey(HKEY key, const char* subKey) {
  KeyRef ref;
  if (u32 rc = resolve(key, subKey, ref)) return rc;
  // The root of a hive cannot be deleted.
  if (ref.path.empty()) return kErrAccessDenied;
  return editHive(ref.hive, [&](Hive& h) -> u32 {
    std::string lower = asciiLower(ref.path);
    if (!keyExists(h, ref.path)) return kErrFileNotFound;
    if (hasChild(h, lower)) return kErrAccessDenied;
    h.keys.erase(lower);
    return kErrSuccess;
  });
}

u32 regDeleteTree(HKEY key, const char* subKey) {
  KeyRef ref;
  if (u32 rc = resolve(key, subKey, ref)) return rc;
  // Without a subkey the handle's own key is only emptied; with one, the named key is removed as
  // well.
  bool keepKey = !subKey || !*subKey;
  return editHive(ref.hive, [&](Hive& h) -> u32 {
    if (!keyExists(h, ref.path)) return kErrFileNotFound;
    std::string lower = asciiLower(ref.path);
    std::string prefix = lower.empty() ? std::string() : lower + "\\";
    for (auto it = h.keys.lower_bound(prefix); it != h.keys.end();) {
      if (it->first.compare(0, prefix.size(), prefix) != 0) break;
      // Matters at the root, where the empty prefix also covers the root's own entry; for other
      // keys the prefix ends in a backslash and cannot match the key itself.
      it = it->first == lower ? std::next(it) : h.keys.erase(it);  // the key itself: below
    }
    auto self = h.keys.find(lower);
    if (self != h.keys.end()) {
      if (keepKey)
        self->second.values.clear();
      else
        h.keys.erase(self);
    }
    return kErrSuccess;
  });
}

u32 regGetString(HKEY root, const char* subKey, const char* name, std::string& out) {
  KeyRef ref;
  if (u32 rc = resolve(root, subKey, ref)) return rc;
  u32 type = 0, size = 0;
  if (u32 rc = queryRef(ref, name, &type, nullptr, &size)) return rc;
  if (type != kRegSz && type != kRegExpandSz) return kErrUnsupportedType;
  std::string buf(size, '\0');
  // The file may change between the two queries: a value that grew gives kErrMoreData, and one
  // that shrank is cut to its new size below.
  if (u32 rc = queryRef(ref, name, &type, buf.data(), &size)) return rc;
  buf.resize(std::min<size_t>(size, buf.size()));
  auto zero = buf.find('\0');
  // The text ends at its first zero, which also removes the stored terminator.
  if (zero != std::string::npos) buf.resize(zero);
  out = std::move(buf);
  return kErrSuccess;
}

u32 regGetDword(HKEY root, const char* subKey, const char* name, u32& out) {
  KeyRef ref;
  if (u32 rc = resolve(root, subKey, ref)) return rc;
  u32 type = 0, size = 4;
  u8 b[4];
  if (u32 rc = queryRef(ref, name, &type, b, &size)) return rc;
  // Longer data has already failed with kErrMoreData in queryRef, so this catches another type or
  // fewer than 4 bytes.
  if (type != kRegDword || size != 4) return kErrUnsupportedType;
  out = loadLe32(b);
  return kErrSuccess;
}

u32 regSetString(HKEY root, const char* subKey, const char* name, std::string_view value,
                 u32 type) {
  KeyRef ref;
  if (u32 rc = resolve(root, subKey, ref)) return rc;
  std::string z(value);
  // The + 1 stores the terminating zero as well, so "abc" is kept as 4 bytes and can be written in
  // quoted form.
  return setRef(ref, name, type, z.c_str(), static_cast<u32>(z.size() + 1), true);
}

u32 regSetDword(HKEY root, const char* subKey, const char* name, u32 value) {
  KeyRef ref;
  if (u32 rc = resolve(root, subKey, ref)) return rc;
  u8 b[4];
  // Low byte first, the order in which serialize and regGetDword read the data back.
  storeLe32(b, value);
  return setRef(ref, name, kRegDword, b, 4, true);
}

}  // namespace plat
