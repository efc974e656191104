// The runtime directory that holds the suite's named kernel objects (mappings, events, endpoints,
// instance locks): $QUARN32_RUNTIME_DIR, else /run/quarn32 for root, else
// $XDG_RUNTIME_DIR/quarn32 (else /tmp/quarn32-<uid>). Read from the environment at every call, so a
// test that sets the variable gets a namespace of its own.
#pragma once
#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace plat {

// The directory's path; nothing is created.
std::string runtimeDirectory();

// Creates the directory when missing (mode 0770: the owner and the suite's group, nobody else).
// 0 or a Win32 error.
u32 ensureRuntimeDirectory();

// Path of a named object: the runtime directory and the name. Names may not contain '/' and may not
// be "." or ".."; false (and out untouched) for such a name.
bool objectPath(std::string_view name, std::string& out);

}  // namespace plat
