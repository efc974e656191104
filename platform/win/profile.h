// Private-profile (ini) files with the Windows rules: names compare without regard to ASCII case,
// the first matching section and the first matching key win, names and values are trimmed of
// blanks, a value in matching quotes loses them, lines end CR LF (LF alone is read too), ';' starts
// a comment line. Parsed files are cached by device, inode, size and times, so a read of an
// unchanged file does not parse it again. Writes re-read the file under an exclusive lock and
// replace it atomically (see atomic_file.h), so concurrent writers in several processes lose
// nothing. Any thread.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/win/types.h"

namespace plat {

struct IHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const;
};
struct IEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

struct ProfileEntry {
  std::string key;
  std::string value;  // trimmed, quotes kept
  bool hasEquals = true;
  size_t line = 0;
};

struct ProfileSection {
  std::string name;
  size_t headerLine = 0;
  size_t endLine = 0;  // one past the section's last line
  std::vector<ProfileEntry> entries;
  std::unordered_map<std::string, size_t, IHash, IEqual> firstKey;
};

// One parsed file. Lines are kept as read so a rewrite changes only what it must.
class ProfileDoc {
 public:
  static ProfileDoc parse(std::string_view text);
  std::string serialize() const;  // CR LF after every line

  const ProfileSection* findSection(std::string_view name) const;
  const ProfileEntry* findEntry(std::string_view section, std::string_view key) const;

  // Edits; `key` null deletes the section, `value` null deletes the key.
  void write(std::string_view section, const char* key, const char* value);

  std::vector<std::string> lines;
  std::vector<ProfileSection> sections;

 private:
  std::unordered_map<std::string, size_t, IHash, IEqual> firstSection_;
};

// The value with its enclosing quotes removed, as a read returns it.
std::string_view profileValueUnquoted(std::string_view raw);

// Parsed content of a file, from the cache when the file did not change. 0 or a Win32 error.
u32 loadProfile(const std::string& path, std::shared_ptr<const ProfileDoc>& doc);

// Under the file's writer lock: `edit` receives the current content (empty when the file is
// missing) and fills the new one; its non-zero result cancels the rewrite and is returned.
u32 rewriteProfile(const std::string& path, const std::function<u32(ProfileDoc&)>& edit);

// The Win32 calls. `file` names the ini file. Results and truncation as Windows gives them:
// a value is cut to size - 1 characters; a list (section null: section names; key null: the keys
// of a section) is a sequence of zero-terminated texts ended by a further zero and, when it does
// not fit, is cut and the result is size - 2.
u32 getPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                            u32 size, const char* file);
int getPrivateProfileInt(const char* section, const char* key, int def, const char* file);
// The section's lines "key=value" (raw, value with its quotes), as a list.
u32 getPrivateProfileSection(const char* section, char* out, u32 size, const char* file);
u32 getPrivateProfileSectionNames(char* out, u32 size, const char* file);
// key null deletes the section, value null deletes the key. False with the last error set on
// failure; texts holding a line break (and keys holding "=") are refused with 87, since they
// would change the file's structure.
bool writePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file);

// Turns the parse cache off (every read parses the file again) or on. For measurements.
void setProfileCacheEnabled(bool on);

}  // namespace plat
