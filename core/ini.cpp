#include "core/ini.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/checksums.h"
#include "core/folders.h"
#include "core/server_cfg.h"
#include "platform/win/profile.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace qn {
namespace {

constexpr u32 kBlockMax = 1104;
constexpr u32 kDigest = 16;
constexpr char kEncryptionSection[] = "Encryption";
constexpr char kEnabledKey[] = "Enabled";

// -1 not read yet, else 0 plain or 1 ciphered.
std::atomic<int> gCiphered{-1};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isEncryptionSection(const char* section) {
  return section && plat::asciiIEquals(section, kEncryptionSection);
}

// Section or key name as stored: ciphered unless plain. False when it cannot be enciphered.
// Programs read the same few names again and again, so each thread keeps their ciphered forms.
bool storedName(bool ciphered, const char* name, std::string& out) {
  if (!ciphered) {
    out = name;
    return true;
  }
  thread_local std::unordered_map<std::string, std::string> known;
  thread_local std::string lookup;
  lookup.assign(name);
  auto it = known.find(lookup);
  if (it != known.end()) {
    out = it->second;
    return true;
  }
  if (!iniEncipher(lookup, out)) return false;
  if (known.size() >= 512) known.clear();
  known.emplace(lookup, out);
  return true;
}

}  // namespace

bool iniEncipher(std::string_view text, std::string& hex) {
  if (text.size() > kIniCipherMaxText) return false;
  std::string z(text);  // the key's CRC runs over the text up to its zero
  u32 n = static_cast<u32>(text.size()) + 1;
  u8 block[kBlockMax];
  u32 key = aSimpleCipherStartEx(z.c_str());
  block[0] = static_cast<u8>(key);
  block[1] = static_cast<u8>(key >> 8);
  std::memcpy(block + 2, z.c_str(), n);
  aSimpleCipher(block + 2, n, key);
  aGenerateHash128(block, n + 2, block + 2 + n);
  static const char kDigits[] = "0123456789abcdef";
  u32 total = n + 2 + kDigest;
  hex.resize(2 * total);
  for (u32 i = 0; i < total; ++i) {
    hex[2 * i] = kDigits[block[i] >> 4];
    hex[2 * i + 1] = kDigits[block[i] & 15];
  }
  return true;
}

bool iniDecipher(std::string_view hex, std::string& text) {
  // A key, a terminating zero and a digest need 19 bytes; a block is at most 1104 bytes.
  if (hex.size() < 38 || hex.size() > 2 * kBlockMax) return false;
  u32 count = static_cast<u32>(hex.size() / 2);
  u8 block[kBlockMax];
  for (u32 i = 0; i < count; ++i) {
    int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    block[i] = static_cast<u8>(hi << 4 | lo);
  }
  u8 digest[kDigest];
  u32 body = count - kDigest;
  aGenerateHash128(block, body, digest);
  if (!orxValidatePassword(digest, block + body)) return false;
  u32 key = block[0] | static_cast<u32>(block[1]) << 8;
  aSimpleCipher(block + 2, body - 2, key);
  const u8* end = static_cast<const u8*>(std::memchr(block + 2, 0, body - 2));
  if (!end) return false;
  text.assign(reinterpret_cast<const char*>(block + 2), static_cast<size_t>(end - (block + 2)));
  return true;
}

std::string iniFileName() {
  const char* f = orxGetIniFile();
  return f ? f : "";
}

bool iniLoadCipherFlag() {
  std::string file = iniFileName();
  bool on =
      !file.empty() && plat::getPrivateProfileInt(kEncryptionSection, kEnabledKey, 0, file.c_str());
  gCiphered.store(on ? 1 : 0);
  return on;
}

bool iniCiphered() {
  int v = gCiphered.load();
  return v < 0 ? iniLoadCipherFlag() : v == 1;
}

namespace {

// The value as stored (deciphered, quotes removed); false when it is missing, empty or damaged.
bool readValue(const std::string& file, bool ciphered, const char* section, const char* key,
               std::string& value) {
  if (file.empty() || !section || !key) return false;
  if (isEncryptionSection(section)) ciphered = false;
  std::string sec, k;
  if (!storedName(ciphered, section, sec) || !storedName(ciphered, key, k)) return false;
  char raw[kIniRawValueSize];
  u32 n = plat::getPrivateProfileString(sec.c_str(), k.c_str(), "", raw, sizeof raw, file.c_str());
  if (n == 0) return false;
  if (!ciphered) {
    value.assign(raw, n);
  } else {
    if (!iniDecipher(std::string_view(raw, n), value)) return false;
    value = std::string(plat::profileValueUnquoted(value));
  }
  return !value.empty();
}

}  // namespace

int iniGetInt(const std::string& file, bool ciphered, const char* section, const char* key,
              int def) {
  std::string v;
  if (!readValue(file, ciphered, section, key, v)) return def;
  return std::atoi(v.c_str());
}

u32 iniGetString(const std::string& file, bool ciphered, const char* section, const char* key,
                 const char* def, char* out, u32 size) {
  std::string v;
  if (!readValue(file, ciphered, section, key, v)) v = def ? def : "";
  if (!out || size == 0) return 0;
  return static_cast<u32>(plat::copyTruncated(out, size, v));
}

bool iniWriteString(const std::string& file, bool ciphered, const char* section, const char* key,
                    const char* value) {
  if (file.empty() || !section || !key || !value) {
    plat::setLastError(plat::kErrInvalidParameter);
    return false;
  }
  if (isEncryptionSection(section)) ciphered = false;
  std::string sec, k, v;
  // A ciphered value longer than the raw read buffer would be cut and read back as missing:
  // refuse it rather than store something that can never be read.
  if (!storedName(ciphered, section, sec) || !storedName(ciphered, key, k) ||
      (ciphered && std::strlen(value) > kIniCipherMaxValue) || !storedName(ciphered, value, v)) {
    plat::setLastError(plat::kErrMoreData);
    return false;
  }
  return plat::writePrivateProfileString(sec.c_str(), k.c_str(), v.c_str(), file.c_str());
}

u32 iniConvert(const std::string& file, bool on) {
  if (file.empty()) return plat::kErrFileNotFound;
  bool now = plat::getPrivateProfileInt(kEncryptionSection, kEnabledKey, 0, file.c_str()) != 0;
  if (now == on) return 0;
  // Converts one text; 0, 13 (fails its digest) or 234 (too long for the ciphered form).
  auto convert = [on](const std::string& in, std::string& out, bool isValue) -> u32 {
    if (isValue && in.empty()) {
      out.clear();  // an empty value stays empty in both forms
      return 0;
    }
    if (on) {
      if (isValue && in.size() > kIniCipherMaxValue) return plat::kErrMoreData;
      return iniEncipher(in, out) ? 0 : plat::kErrMoreData;
    }
    return iniDecipher(in, out) ? 0 : plat::kErrInvalidData;
  };
  // The whole new file is built in memory and replaces the old one in one step, so a failure at
  // any point leaves the file as it was.
  constexpr u32 kAlreadyDone = ~0u;
  u32 rc = plat::rewriteProfile(file, [&](plat::ProfileDoc& doc) -> u32 {
    const plat::ProfileEntry* flag = doc.findEntry(kEncryptionSection, kEnabledKey);
    if ((flag && std::atoi(std::string(plat::profileValueUnquoted(flag->value)).c_str()) != 0) ==
        on)
      return kAlreadyDone;  // another process converted it meanwhile
    std::string text = std::string("[") + kEncryptionSection + "]\r\n" + kEnabledKey + "=" +
                       (on ? "1" : "0") + "\r\n";
    std::string name, key, value;
    for (const auto& s : doc.sections) {
      if (plat::asciiIEquals(s.name, kEncryptionSection)) continue;
      if (u32 rc = convert(s.name, name, false)) return rc;
      text += "[" + name + "]\r\n";
      for (const auto& e : s.entries) {
        if (u32 rc = convert(e.key, key, false)) return rc;
        if (u32 rc = convert(e.value, value, true)) return rc;
        text += key + "=" + value + "\r\n";
      }
    }
    doc = plat::ProfileDoc::parse(text);
    return 0;
  });
  return rc == kAlreadyDone ? 0 : rc;
}

}  // namespace qn

int qnscfgGetProfileInt(const char* section, const char* key, int def) {
  try {
    return qn::iniGetInt(qn::iniFileName(), qn::iniCiphered(), section, key, def);
  } catch (...) {
    return def;
  }
}

qn::ConnectionTimeouts qn::connectionTimeouts() {
  ConnectionTimeouts t;
  const int idle = qnscfgGetProfileInt("Server", "ConnectionIdleTimeout", 30);
  if (idle > 0 && idle <= 3600) t.idleMs = static_cast<u32>(idle) * 1000;
  const int login = qnscfgGetProfileInt("Server", "ConnectionLoginTimeout", 30);
  if (login > 0 && login <= 3600) t.loginMs = static_cast<u32>(login) * 1000;
  return t;
}

u32 qnscfgGetProfileString(const char* section, const char* key, const char* def, char* out,
                           u32 size) {
  try {
    return qn::iniGetString(qn::iniFileName(), qn::iniCiphered(), section, key, def, out, size);
  } catch (...) {
    if (out && size) out[0] = '\0';
    return 0;
  }
}

bool qnscfgWriteProfileString(const char* section, const char* key, const char* value) {
  try {
    return qn::iniWriteString(qn::iniFileName(), qn::iniCiphered(), section, key, value);
  } catch (...) {
    plat::setLastError(plat::kErrNotEnoughMemory);
    return false;
  }
}

bool qnscfgDecryptString(char* out, const char* in, u32 inLength, bool force) {
  if (!out || !in) return false;
  try {
    u32 len = static_cast<u32>(strnlen(in, inLength));
    if (!force && !qn::iniCiphered()) {
      std::memcpy(out, in, len);
      out[len] = '\0';
      return true;
    }
    std::string text;
    if (!qn::iniDecipher(std::string_view(in, len), text)) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);  // text is shorter than inLength / 2
    return true;
  } catch (...) {
    return false;
  }
}

u32 qnscfgEncryptIni(bool on) {
  try {
    u32 rc = qn::iniConvert(qn::iniFileName(), on);
    if (rc == 0) {
      qn::iniLoadCipherFlag();
      // Other processes learn the ini's form from the shared record.
      if (on) {
        qnscfgSetFlags(SrvFlag::EncryptionEnabled);
      } else {
        qnscfgDelFlags(SrvFlag::EncryptionEnabled);
      }
    }
    return rc;
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}
