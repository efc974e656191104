#include "platform/win/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace plat {

std::string modulePath(const void* address) {
  if (!address) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  // The program itself may be reported by its argv[0]; make every answer absolute.
  char* real = ::realpath(info.dli_fname, nullptr);
  if (!real) return info.dli_fname;
  std::string path(real);
  std::free(real);
  return path;
}

}  // namespace plat
