// CViruses: a walk over the scanning server's published virus list "q32VirLs.mem" with a filter,
// for the consoles' virus views. The list is mapped read-only and only when its file belongs to
// root or this account and nobody else may write it. Copies share one mapping, which stays until
// the last object that refers to it is gone. The mapping is never trusted: the count is cut to
// the records it really holds and each record handed out is a copy with its name ended within 30
// bytes.
#pragma once
#include <memory>

#include "core/export.h"
#include "platform/win/types.h"

namespace plat {
class SharedMapping;
}

#pragma pack(push, 1)
struct _SVirusInfo {
  i32 engine;
  u32 index;
  u8 attributes;  // 0x03 file, 0x04 memory resident, 0x18 boot, 0x20 care mark
  u8 attributes2;  // 0x08 macro, 0x02 in the wild
  char name[30];
};
#pragma pack(pop)
static_assert(sizeof(_SVirusInfo) == 40);

// The consoles' user filter.
struct VirusFilterRecord {
  char name[260];
  char pattern[32];  // wildcard pattern of the name; ends within these bytes
  u32 mask;          // VF_* groups tested
  u32 values;        // the wanted VF_* bits
};
static_assert(sizeof(VirusFilterRecord) == 300);

inline constexpr u32 VF_FILE = 0x03;
inline constexpr u32 VF_MEMORY = 0x04;
inline constexpr u32 VF_BOOT = 0x18;
inline constexpr u32 VF_CARE = 0x20;
inline constexpr u32 VF_IN_THE_WILD = 0x200;
inline constexpr u32 VF_MACRO = 0x800;

// Filter codes: the low byte selects; code 1 takes its letter from bits 8-15.
inline constexpr u32 VFC_ALL = 0;
inline constexpr u32 VFC_LETTER = 1;
inline constexpr u32 VFC_DIGIT = 2;
inline constexpr u32 VFC_OTHER = 3;
inline constexpr u32 VFC_IN_THE_WILD = 4;
inline constexpr u32 VFC_CARE = 5;
inline constexpr u32 VFC_NONE = 255;

class __attribute__((visibility("default"))) CViruses {
 public:
  CViruses();
  CViruses(const CViruses& other);
  CViruses& operator=(const CViruses& other);
  virtual ~CViruses();

  // A walk with a filter code, or with a user filter (which must outlive the walk). The first
  // record that passes, or null.
  _SVirusInfo* FindFirstVirus(u32 filter);
  _SVirusInfo* FindFirstVirus(const VirusFilterRecord* filter);
  // The next record that passes; null at the end. The record stays valid until the next call.
  _SVirusInfo* FindNextVirus();

  u32 GetFilter() const { return code_; }
  const VirusFilterRecord* GetFilterRecord() const { return record_; }
  // Records in the list; 0 before it was loaded (does not load).
  u32 GetVirusNumber() const { return count_; }
  // Load first; 0 when the list cannot be loaded.
  u16 GetMajorVersion();
  u16 GetMinorVersion();
  // Copies the 10 date characters (no NUL) and sets *length to 10 when *length is at least 10
  // and the list loads; otherwise leaves both as they are.
  void GetCompilingDate(char* buffer, u32* length);

 protected:
  // Maps the list once per object; true when loaded.
  bool LoadQdf();
  bool Filter(const _SVirusInfo* record, _SVirusInfo*& result);

 private:
  bool passes(const _SVirusInfo& r) const;

  u32 code_ = VFC_NONE;
  const VirusFilterRecord* record_ = nullptr;
  [[maybe_unused]] u32 reserved_ = 0;
  u32 position_ = 0;
  u32 count_ = 0;
  bool loaded_ = false;
  u8 header_[254] = {};
  std::shared_ptr<plat::SharedMapping> mapping_;
  _SVirusInfo current_{};
};
