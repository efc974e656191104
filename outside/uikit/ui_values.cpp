/*
 * Reads and writes the stored values of one UI kind in the current user's registry and builds the
 * names for a task's controls. Every access computes the key path afresh, so a changed kind
 * applies from the next call.
 */
#include "outside/uikit/ui_values.h"

#include <cstring>

#include "outside/shared/qnshared.h"
#include "platform/win/registry.h"

namespace qn::uikit {

std::string UiValues::keyPath() const {
  return "Software\\Orlex Software\\Quarn32\\3.0\\" + kind_;
}

// Any registry error, not just a missing value, yields the fallback.
uint32_t UiValues::readDWord(const char* name, uint32_t fallback) const {
  u32 value = 0;
  if (plat::regGetDword(plat::kHKeyCurrentUser, keyPath().c_str(), name, value) != 0)
    return fallback;
  return value;
}

bool UiValues::writeDWord(const char* name, uint32_t value) const {
  return plat::regSetDword(plat::kHKeyCurrentUser, keyPath().c_str(), name, value) == 0;
}

// Opens the key without creating it, so reading leaves no empty subkey behind; writeBinary creates
// it when needed.
bool UiValues::readBinary(const char* name, void* buffer, uint32_t size) const {
  plat::HKEY key = 0;
  if (plat::regOpenKey(plat::kHKeyCurrentUser, keyPath().c_str(), &key) != 0) return false;
  bool ok = ReadRegistry(key, name, buffer, size) == 0;
  plat::regCloseKey(key);
  return ok;
}

bool UiValues::writeBinary(const char* name, const void* data, uint32_t size) const {
  plat::HKEY key = 0;
  if (plat::regCreateKey(plat::kHKeyCurrentUser, keyPath().c_str(), &key) != 0) return false;
  bool ok = WriteRegistry(key, name, data, size) == 0;
  plat::regCloseKey(key);
  return ok;
}

bool createControlName(char* out, uint32_t size, const char* taskIdName, const char* name) {
  if (out == nullptr || size == 0) return false;
  std::string full;
  if (taskIdName != nullptr && *taskIdName != 0) full = std::string(taskIdName) + "@";
  full += name ? name : "";
  // The extra byte is the terminator: 11 characters need a size of at least 12.
  if (full.size() + 1 > size) {
    out[0] = 0;
    return false;
  }
  std::memcpy(out, full.c_str(), full.size() + 1);
  return true;
}

}  // namespace qn::uikit
