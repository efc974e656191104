// Resource modules at run time: a shared object made by the resource compiler, whose only content
// is a compiled resource image (resource_image.h) under the exports qnResourceImage and
// qnResourceImageSize. Loading one maps code into the process, so a module is taken only when the
// file and its folder cannot have been changed by another account (see ModuleTrust). Loaded
// modules are read-only and may be used from any thread.
#pragma once
#include <sys/types.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/res/resource_image.h"
#include "platform/win/module.h"

namespace plat {

// Whose files may be loaded: the module file must be a regular file (not a link) and both it and
// its folder must be owned by one of `owners` and writable by nobody else (no group or other
// write bit). With `check` false nothing is checked (tools that read their own output).
struct ModuleTrust {
  bool check = true;
  std::vector<uid_t> owners;
  // root and the effective user.
  static ModuleTrust standard();
};

class ResourceModule {
 public:
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;
  ~ResourceModule();

  // 0 and the module, or: 2 no such file, 3 no such folder, 5 refused by the trust rules,
  // 193 not a resource module or an image of another version, 1812 a damaged image, or the
  // error of the open.
  static u32 load(const std::string& path, const ModuleTrust& trust,
                  std::unique_ptr<ResourceModule>& out);

  const std::string& path() const { return path_; }
  const ResImage& image() const { return image_; }

  // The text of a string id; empty when it is missing.
  std::string string(u32 id) const;
  bool hasString(u32 id) const;
  // LoadString: copies the text into out[size] (cut, zero-terminated) and returns its length
  // there; 0 and an empty out when the string is missing or size is 0.
  int loadString(u32 id, char* out, int size) const;
  // The message table's text of an id with %1, %2 ... taken from inserts; empty when missing.
  std::string message(u32 id, std::span<const std::string_view> inserts = {}) const;
  bool version(ResVersion& out) const { return image_.version(out); }

 private:
  ResourceModule() = default;
  std::string path_;
  // The checked file stays open while the module is mapped: the loader finds the module through
  // the descriptor's name, which must not be reused by another module meanwhile.
  int fd_ = -1;
  Module so_;
  ResImage image_;
};

}  // namespace plat
