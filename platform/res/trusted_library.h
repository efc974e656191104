// Code loaded from a shared library whose file and folder cannot have been changed by another
// account (the same rules as resource modules, see ModuleTrust).
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/res/resource_module.h"
#include "platform/win/module.h"

namespace plat {

class TrustedLibrary {
 public:
  // The library at path, which must lie directly in `folder`; what was checked is what gets
  // loaded. 0, 2 or 3 when it is missing, 5 when refused (also outside the folder), 193 when it
  // is no library.
  static u32 load(const std::string& path, const std::string& folder, const ModuleTrust& trust,
                  std::unique_ptr<TrustedLibrary>& out);
  ~TrustedLibrary();
  TrustedLibrary(const TrustedLibrary&) = delete;
  TrustedLibrary& operator=(const TrustedLibrary&) = delete;

  void* symbol(std::string_view name) const { return module_.symbol(name); }

 private:
  TrustedLibrary() = default;
  Module module_;
  // Held open while loaded: the loader knows the library by its descriptor's name.
  int fd_ = -1;
};

}  // namespace plat
