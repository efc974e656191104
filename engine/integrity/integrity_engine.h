// The integrity engine (engine slot 3): the server's side of the integrity database module that
// [Server] DbfEngine names. It binds the module's twelve dbf* entry points, opens the database,
// runs one maintenance pass on a thread of its own (every entry answers RC_INTEGRITY_UNAVAILABLE
// until that pass is over), answers the engine table's integrity entries, announces the
// maintained and the first-used database to every session, and repairs changed files from the
// fingerprint the database saved.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "engine/engines/engine_table.h"
#include "engine/plugin_api/integdb_api.h"
#include "platform/win/module.h"
#include "protocol/message.h"

namespace qn::integrity {

// The module's entry points, all required.
struct IntegrityDbApi {
  decltype(&::dbfInitialize) dbfInitialize = nullptr;
  decltype(&::dbfClose) dbfClose = nullptr;
  decltype(&::dbfInitializeDatabase) dbfInitializeDatabase = nullptr;
  decltype(&::dbfCloseDatabase) dbfCloseDatabase = nullptr;
  decltype(&::dbfGetSize) dbfGetSize = nullptr;
  decltype(&::dbfMaintenance) dbfMaintenance = nullptr;
  decltype(&::dbfScan) dbfScan = nullptr;
  decltype(&::dbfScanDeleted) dbfScanDeleted = nullptr;
  decltype(&::dbfIgnore) dbfIgnore = nullptr;
  decltype(&::dbfIsHere) dbfIsHere = nullptr;
  decltype(&::dbfGetRepairData) dbfGetRepairData = nullptr;
  decltype(&::dbfSetRepaired) dbfSetRepaired = nullptr;
  bool complete() const;
};
// Binds every entry point of the module; false (and `out` empty) when one is missing.
bool bindIntegrityDbApi(const plat::Module& module, IntegrityDbApi& out);

// Where a DbfEngine value is loaded from: a bare name in the program folder, ".dll" read as ".so"
// and ".so" added to a name without extension; "" when the value names no such module.
std::string integrityModulePath(const std::string& setting);

// What the engine needs of the server.
struct IntegrityHost {
  // Sends a notice to every session.
  std::function<void(const MessageBody&)> distribute;
  // The server's address for the notices.
  std::function<u32()> addrLocal;
  // Whether the server already noted that the integrity feature is in use, and noting it.
  std::function<bool()> integrityUsed;
  std::function<void()> markIntegrityUsed;
};
// The server's host: its flags word and ini file; `distribute` as given.
IntegrityHost serverIntegrityHost(std::function<void(const MessageBody&)> distribute);

class CIntegrity {
 public:
  CIntegrity(const IntegrityDbApi& api, IntegrityHost host);
  ~CIntegrity();
  CIntegrity(const CIntegrity&) = delete;
  CIntegrity& operator=(const CIntegrity&) = delete;

  // Opens (or creates) the database and starts the maintenance thread. 0 or the error.
  u32 open();
  // Ends the thread (waiting up to 5 s) and closes the database. True when the thread ended, so
  // that the module may be unloaded.
  bool close();

  bool ready() const;
  bool createdNew() const;

  u32 scan(const ObjectView& object, ScanResultBlock* result, u32 flagsEngine);
  u32 scanDeleted(const char* area, char* listFile, EngineExistsFn exists,
                  EngineGetFileDataFn getFileData);
  u32 repair(ScanObject* object);
  u32 dbSize(u32* size);
  u32 ignore(const char* name);
  u32 accept(const char* name);
  bool isKnown(const char* name);

  // Shared with the maintenance thread, which may outlive the object.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The engine's entry points for the engine table; EngineInit loads the module [Server] DbfEngine
// names, with the host set by setIntegrityHost.
const EngineOps& integrityEngineOps();
void setIntegrityHost(IntegrityHost host);

}  // namespace qn::integrity
