// QnIntegDb1: the integrity database module. One record per scanned file holding the fingerprint
// the last scan saw and the one the user accepted, kept in "dbfInt1.dat" in the DBF folder. Its
// exports are the interface in engine/plugin_api/integdb_api.h; every export but dbfInitialize and
// dbfClose runs under the module's lock.
#pragma once
#include "engine/plugin_api/integdb_api.h"

inline constexpr u32 kIntegrityRecordSize = 156;

namespace qn::integdb {
// Seconds clock of the module; tests set another (nullptr restores time()).
__attribute__((visibility("default"))) void setClock(u32 (*now)());
// The security CRC of a file: uid, gid, mode and its access ACL; 0 when it cannot be read.
__attribute__((visibility("default"))) u32 securityCrc(const char* path);
}  // namespace qn::integdb
