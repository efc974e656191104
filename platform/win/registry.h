// The registry: two hives kept as text files in REGEDIT4 syntax, the machine hive
// (QUARN32_MACHINE_HIVE, else /etc/quarn32/machine.reg) and the user hive (QUARN32_USER_HIVE, else
// $XDG_CONFIG_HOME/quarn32/user.reg, else ~/.config/quarn32/user.reg). Key paths and value names
// compare without regard to ASCII case. Every change re-reads the hive under its writer lock and
// replaces the whole file atomically, so writers in several processes lose nothing; reads use a
// parse cache checked against the file on every call. Results are Win32 numbers. Any thread.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace plat {

using HKEY = std::uintptr_t;
inline constexpr HKEY kHKeyClassesRoot = 0x80000000u;  // not kept: gives 6
inline constexpr HKEY kHKeyCurrentUser = 0x80000001u;
inline constexpr HKEY kHKeyLocalMachine = 0x80000002u;

inline constexpr u32 kRegNone = 0;
inline constexpr u32 kRegSz = 1;
inline constexpr u32 kRegExpandSz = 2;
inline constexpr u32 kRegBinary = 3;
inline constexpr u32 kRegDword = 4;
inline constexpr u32 kRegMultiSz = 7;

inline constexpr u32 kRegCreatedNewKey = 1;
inline constexpr u32 kRegOpenedExistingKey = 2;

// Opens an existing key (2 when missing). subKey null or empty opens the key itself again.
u32 regOpenKey(HKEY key, const char* subKey, HKEY* out);
// Opens or creates a key with its missing parents; disposition (optional) tells which.
u32 regCreateKey(HKEY key, const char* subKey, HKEY* out, u32* disposition = nullptr);
u32 regCloseKey(HKEY key);
// name null or "" is the key's default value. With data null, *size receives the size needed;
// a buffer that is too small gives 234 and the size needed. 2 when the value is missing.
u32 regQueryValue(HKEY key, const char* name, u32* type, void* data, u32* size);
u32 regSetValue(HKEY key, const char* name, u32 type, const void* data, u32 size);
u32 regDeleteValue(HKEY key, const char* name);
// Deletes (remove) and sets values of an existing key in one update of its hive, in order; a
// value to delete that is missing is no error.
struct RegValueChange {
  std::string name;
  bool remove = false;
  u32 type = kRegNone;
  std::string data;
};
u32 regChangeValues(HKEY key, const std::vector<RegValueChange>& changes);
// The index-th subkey name (sorted) into name[*nameSize]; *nameSize receives its length. 259
// past the last, 234 when the name does not fit.
u32 regEnumKey(HKEY key, u32 index, char* name, u32* nameSize);
// The index-th value in stored order; name, type and data as regEnumKey and regQueryValue.
u32 regEnumValue(HKEY key, u32 index, char* name, u32* nameSize, u32* type, void* data, u32* size);
// Deletes a key that has no subkeys (5 when it has some, 2 when missing).
u32 regDeleteKey(HKEY key, const char* subKey);
// Deletes a key and everything below it; subKey null or empty deletes the key's subkeys and
// values but keeps the key.
u32 regDeleteTree(HKEY key, const char* subKey);

// Shorthands: read or write one value by path (writing creates the key).
u32 regGetString(HKEY root, const char* subKey, const char* name, std::string& out);
u32 regGetDword(HKEY root, const char* subKey, const char* name, u32& out);
u32 regSetString(HKEY root, const char* subKey, const char* name, std::string_view value,
                 u32 type = kRegSz);
u32 regSetDword(HKEY root, const char* subKey, const char* name, u32 value);

std::string machineHivePath();
std::string userHivePath();

// One hive's content. parse() keeps every well-formed key and value; `damaged` tells that some
// line was not understood, and such a hive is not rewritten (changes give 13), so nothing of it
// is lost.
struct RegValue {
  std::string name;
  u32 type = kRegNone;
  std::string data;  // raw bytes
};
struct RegKeyData {
  std::string path;  // as first written, without the root
  std::vector<RegValue> values;
};
struct Hive {
  std::map<std::string, RegKeyData> keys;  // by lower-cased path
  bool damaged = false;

  static Hive parse(std::string_view text);
  std::string serialize(std::string_view rootName) const;
};

}  // namespace plat
