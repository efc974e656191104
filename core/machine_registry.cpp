/*
 * Reads one string value under HKEY_LOCAL_MACHINE, reporting success only for return code 0.
 */
#include "core/folders.h"
#include "platform/win/registry.h"

namespace qn {

bool readMachineRegistryString(const char* key, const char* value, std::string& out) {
  out.clear();
  return plat::regGetString(plat::kHKeyLocalMachine, key, value, out) == 0;
}

}  // namespace qn
