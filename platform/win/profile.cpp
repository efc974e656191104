/*
 * Reads and edits ini files through a ProfileDoc, which holds the raw lines and an index of
 * sections and keys that points back to line numbers. Reads share a parsed document from gCache
 * and copy names or values into the caller's buffer. Writes parse the text afresh under the file
 * lock, change the lines, rebuild the index and replace the file if its text differs. Since the
 * index holds line numbers, it must be rebuilt after a change to the lines.
 */
#include "platform/win/profile.h"

#include <climits>
#include <cstring>

#include "platform/win/atomic_file.h"
#include "platform/win/parsed_file_cache.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace plat {

size_t IHash::operator()(std::string_view s) const {
  // Case must be folded here as in IEqual: names that compare equal have to hash alike, or a
  // lookup of "KEY" would miss "Key".
  size_t h = 1469598103934665603ull;  // FNV-1a over the lower-cased bytes
  for (char c : s) {
    h ^= static_cast<unsigned char>(asciiLower(c));
    h *= 1099511628211ull;
  }
  return h;
}

bool IEqual::operator()(std::string_view a, std::string_view b) const { return asciiIEquals(a, b); }

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A final line feed adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    size_t len = end - pos;
    if (len > 0 && text[pos + len - 1] == '\r') --len;
    lines.emplace_back(text.substr(pos, len));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

void reindex(ProfileDoc& d, std::unordered_map<std::string, size_t, IHash, IEqual>& first) {
  d.sections.clear();
  first.clear();
  for (size_t i = 0; i < d.lines.size(); ++i) {
    // Readers hand out zero-terminated texts, so a line's text ends at a zero byte; the line itself
    // is kept whole for the rewrite.
    std::string_view t = d.lines[i];
    t = trim(t.substr(0, t.find('\0')));
    if (t.empty() || t.front() == ';') continue;
    if (t.front() == '[') {
      // A section ends where the next header starts, so its end is known only now; the last one is
      // closed after the loop.
      if (!d.sections.empty()) d.sections.back().endLine = i;
      std::string_view name = t.substr(1);
      // Text after the bracket is ignored and a missing bracket is accepted: "[abc" names the
      // section abc.
      auto close = name.find(']');
      if (close != std::string_view::npos) name = name.substr(0, close);
      ProfileSection s;
      s.name = std::string(trim(name));
      s.headerLine = i;
      // try_emplace keeps the first index, so a later section of the same name is still listed but
      // not found by name.
      first.try_emplace(s.name, d.sections.size());
      d.sections.push_back(std::move(s));
      continue;
    }
    if (d.sections.empty()) continue;  // lines before the first section belong to none
    ProfileSection& s = d.sections.back();
    ProfileEntry e;
    auto eq = t.find('=');
    e.hasEquals = eq != std::string_view::npos;
    // Without "=" the search gives npos, so the whole line becomes the key and the value stays
    // empty.
    e.key = std::string(trim(t.substr(0, eq)));
    if (e.hasEquals) e.value = std::string(trim(t.substr(eq + 1)));
    e.line = i;
    s.firstKey.try_emplace(e.key, s.entries.size());
    s.entries.push_back(std::move(e));
  }
  if (!d.sections.empty()) d.sections.back().endLine = d.lines.size();
}

// Copies a list of texts as Windows returns it (see the header).
u32 copyList(const std::vector<std::string_view>& items, char* out, u32 size) {
  if (!out || size == 0) return 0;
  if (size == 1) {
    out[0] = '\0';
    return 0;
  }
  size_t pos = 0;
  for (auto item : items) {
    // The 2 stands for the item's own zero and the list's final one. With size 8, "abc" leaves pos
    // at 4; "defg" would need 10, so room is 2, "de" is copied, bytes 6 and 7 become zero and the
    // result is 6.
    if (pos + item.size() + 2 > size) {
      // Does not fit: cut, end with two zeros.
      size_t room = size - 2 > pos ? size - 2 - pos : 0;
      std::memcpy(out + pos, item.data(), room);
      out[size - 2] = '\0';
      out[size - 1] = '\0';
      return size - 2;
    }
    std::memcpy(out + pos, item.data(), item.size());
    pos += item.size();
    out[pos++] = '\0';
  }
  out[pos] = '\0';
  // An empty list still ends in two zeros, though its length is 0.
  if (pos == 0 && size > 1) out[1] = '\0';
  return static_cast<u32>(pos);
}

u32 copyValue(std::string_view v, char* out, u32 size) {
  if (!out || size == 0) return 0;
  return static_cast<u32>(copyTruncated(out, size, v));
}

ParsedFileCache<ProfileDoc> gCache;

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

bool hasLineBreak(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

}  // namespace

ProfileDoc ProfileDoc::parse(std::string_view text) {
  ProfileDoc d;
  d.lines = splitLines(text);
  reindex(d, d.firstSection_);
  return d;
}

std::string ProfileDoc::serialize() const {
  std::string out;
  size_t total = 0;
  for (auto& l : lines) total += l.size() + 2;
  out.reserve(total);
  for (auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

const ProfileSection* ProfileDoc::findSection(std::string_view name) const {
  // Index names were trimmed when parsed, so the searched name must be trimmed too.
  auto it = firstSection_.find(trim(name));
  return it == firstSection_.end() ? nullptr : &sections[it->second];
}

const ProfileEntry* ProfileDoc::findEntry(std::string_view section, std::string_view key) const {
  const ProfileSection* s = findSection(section);
  if (!s) return nullptr;
  auto it = s->firstKey.find(trim(key));
  return it == s->firstKey.end() ? nullptr : &s->entries[it->second];
}

void ProfileDoc::write(std::string_view section, const char* key, const char* value) {
  const ProfileSection* s = findSection(section);
  if (!key) {
    if (!s) return;
    // Removes header through endLine, so comments and blank lines inside the section go with it; a
    // second section of that name stays.
    lines.erase(lines.begin() + static_cast<ptrdiff_t>(s->headerLine),
                lines.begin() + static_cast<ptrdiff_t>(s->endLine));
  } else if (!value) {
    const ProfileEntry* e = findEntry(section, key);
    if (!e) return;
    lines.erase(lines.begin() + static_cast<ptrdiff_t>(e->line));
  } else if (const ProfileEntry* e = findEntry(section, key)) {
    // The key keeps the spelling found in the file, whatever case the caller used.
    lines[e->line] = concat({e->key, "=", value});
  } else if (s) {
    // A new key goes right behind the last entry, so trailing blank lines stay below it: with the
    // last entry on index 5 it is inserted at 6, and in a section without entries right under the
    // header.
    size_t at = (s->entries.empty() ? s->headerLine : s->entries.back().line) + 1;
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), concat({key, "=", value}));
  } else {
    lines.push_back(concat({"[", section, "]"}));
    lines.push_back(concat({key, "=", value}));
  }
  // s and e point into sections and are invalid from here on.
  reindex(*this, firstSection_);
}

std::string_view profileValueUnquoted(std::string_view raw) {
  // One matching pair is removed; the size test keeps a lone quote character from counting as both
  // ends.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
    return raw.substr(1, raw.size() - 2);
  return raw;
}

u32 loadProfile(const std::string& path, std::shared_ptr<const ProfileDoc>& doc) {
  return gCache.load(path, doc, ProfileDoc::parse);
}

u32 rewriteProfile(const std::string& path, const std::function<u32(ProfileDoc&)>& edit) {
  // The lock comes before the read: two writers starting from the same old text would otherwise
  // lose one of the edits.
  FileReplaceLock lock;
  u32 rc = lock.acquire(path);
  if (rc != kErrSuccess) return rc;
  std::string old;
  rc = lock.read(old);
  if (rc != kErrSuccess) return rc;
  ProfileDoc doc = ProfileDoc::parse(old);
  rc = edit(doc);
  if (rc != kErrSuccess) return rc;
  std::string fresh = doc.serialize();
  // Compares whole texts, so a file with bare LF line ends is rewritten with CR LF even when the
  // edit changed nothing.
  if (fresh == old) return kErrSuccess;
  return lock.replace(fresh);
}

u32 getPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                            u32 size, const char* file) {
  std::shared_ptr<const ProfileDoc> doc;
  thread_local std::string path;  // reused: reads are frequent and the name rarely changes
  u32 rc = kErrFileNotFound;
  if (file && *file) {
    path.assign(file);
    rc = loadProfile(path, doc);
  }
  if (!section) {
    // These are views into doc, whose shared pointer must stay held until copyList is done.
    std::vector<std::string_view> names;
    if (doc)
      for (auto& s : doc->sections) names.push_back(s.name);
    setLastError(rc);
    return copyList(names, out, size);
  }
  const ProfileSection* s = doc ? doc->findSection(section) : nullptr;
  if (!key) {
    std::vector<std::string_view> keys;
    if (s)
      for (auto& e : s->entries) keys.push_back(e.key);
    // The last error tells a section without keys (success) from a missing one; both return an
    // empty list.
    setLastError(s ? kErrSuccess : kErrFileNotFound);
    return copyList(keys, out, size);
  }
  const ProfileEntry* e = nullptr;
  if (s) {
    auto it = s->firstKey.find(trim(key));
    if (it != s->firstKey.end()) e = &s->entries[it->second];
  }
  if (e) {
    setLastError(kErrSuccess);
    return copyValue(profileValueUnquoted(e->value), out, size);
  }
  setLastError(kErrFileNotFound);
  // The default loses trailing blanks but keeps leading ones; null counts as empty.
  std::string_view d = def ? std::string_view(def) : std::string_view();
  while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.remove_suffix(1);
  return copyValue(d, out, size);
}

int getPrivateProfileInt(const char* section, const char* key, int def, const char* file) {
  char buf[520];
  u32 n = getPrivateProfileString(section, key, "", buf, sizeof buf, file);
  // A missing or empty value gives def, but text without leading digits, such as "abc", gives 0.
  if (n == 0) return def;
  const char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    // Growth stops once v reaches INT_MAX, so long digit strings cannot overflow v: 99999999999
    // stops at 9999999999 and is then cut to 2147483647.
    if (v < INT_MAX) v = v * 10 + (*p - '0');
    ++p;
  }
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(neg ? -v : v);
}

u32 getPrivateProfileSection(const char* section, char* out, u32 size, const char* file) {
  std::shared_ptr<const ProfileDoc> doc;
  std::vector<std::string> lines;
  if (section && file && *file && loadProfile(file, doc) == kErrSuccess) {
    if (const ProfileSection* s = doc->findSection(section))
      for (auto& e : s->entries) lines.push_back(e.hasEquals ? e.key + "=" + e.value : e.key);
  }
  // Views are taken after lines is complete, because a growing vector moves its strings.
  std::vector<std::string_view> views(lines.begin(), lines.end());
  return copyList(views, out, size);
}

u32 getPrivateProfileSectionNames(char* out, u32 size, const char* file) {
  return getPrivateProfileString(nullptr, nullptr, nullptr, out, size, file);
}

bool writePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file) {
  // These characters would read back differently: section "a]b" would return as "a", and key "a=b"
  // with value "c" as key "a" with value "b=c".
  if (!section || !file || !*file || hasLineBreak(section) || hasLineBreak(key) ||
      hasLineBreak(value) || std::strchr(section, ']') || (key && std::strchr(key, '='))) {
    setLastError(kErrInvalidParameter);
    return false;
  }
  u32 rc = rewriteProfile(file, [&](ProfileDoc& doc) {
    doc.write(section, key, value);
    return kErrSuccess;
  });
  setLastError(rc);
  return rc == kErrSuccess;
}

void setProfileCacheEnabled(bool on) { gCache.setEnabled(on); }

}  // namespace plat
