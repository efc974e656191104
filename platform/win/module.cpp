/*
 * Wraps a dlopen handle with a single owner: moving hands it over and leaves the source empty, and
 * the destructor closes it through free(). Symbol lookups strip standard-call decoration first.
 */
#include "platform/win/module.h"

#include <dlfcn.h>

#include <utility>

namespace plat {

std::string undecoratedName(std::string_view name) {
  if (name.size() > 2 && name[0] == '_') {
    // For "_fn@8" the last '@' is at 3, so two characters from 1 remain: "fn". "_@8" has no name
    // between and "_fn@" no digits after, so both stay whole.
    size_t at = name.rfind('@');
    if (at != std::string_view::npos && at > 1 && at + 1 < name.size() &&
        name.find_first_not_of("0123456789", at + 1) == std::string_view::npos)
      return std::string(name.substr(1, at - 1));
  }
  return std::string(name);
}

Module::Module(const std::string& path) {
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* e = ::dlerror();
    error_ = e ? e : "cannot load module";
  }
}

Module::~Module() { free(); }

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    free();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

void* Module::symbol(std::string_view name) const {
  if (!handle_) return nullptr;
  return ::dlsym(handle_, undecoratedName(name).c_str());
}

bool Module::free() {
  if (!handle_) return true;
  bool ok = ::dlclose(handle_) == 0;
  handle_ = nullptr;
  return ok;
}

}  // namespace plat
