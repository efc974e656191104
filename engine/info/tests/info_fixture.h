// A private root for the information server and the file actions: runtime directory, data folder
// and settings file, QnCore set up on it, an engine table of scriptable engines, and sessions
// whose account flags the test chooses.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/tests/process_tmp.h"
#include "core/tests/test_env.h"
#include "engine/comm/comm_server.h"
#include "engine/engines/engine_table.h"
#include "engine/info/repair_request.h"
#include "engine/scan/scan_object.h"
#include "engine/security/user_record.h"
#include "platform/win/byte_order.h"
#include "protocol/message.h"
#include "protocol/result_codes.h"

namespace infotest {

// Scriptable engines: slot 0 lists `names`, slot 3 answers the database size.
struct FakeEngines {
  // Order matters: the entry at position i is listed with attribute1 set to i + 1, so a name in
  // second place gets 2.
  std::vector<std::string> names;
  // EngineGetDbSize stores dbSize even when dbSizeResult is a failure, so a test can pair an error
  // with a plausible size.
  u32 dbSizeResult = 0;
  u32 dbSize = 0;
  u32 version = 0x00010002;
  std::vector<std::string> ignored, accepted;
  u32 repairResult = 0;
  std::vector<std::string> repaired;  // names the repair engine was given (set by the test)
};
// The engine callbacks capture nothing and read their script here on each call, so a test may
// change it after the engines have started. It lives as long as the process, hence the reset in
// SetUp.
inline FakeEngines gEngines;

inline EngineOps standardOps() {
  EngineOps ops;
  ops.EngineInit = [] { return u32{0}; };
  ops.EngineClose = [] { return u32{0}; };
  ops.EngineGetVirusCount = [](u32* n) {
    *n = static_cast<u32>(gEngines.names.size());
    return u32{0};
  };
  // The count must not exceed names.size(). A name that fills the field gets no terminating zero
  // from strncpy, so a reader has to stop at the field's size.
  ops.EngineListViruses = [](u32 count, SVirusInfo* out) {
    for (u32 i = 0; i < count; ++i) {
      std::memset(out[i].name, 0, sizeof out[i].name);
      std::strncpy(out[i].name, gEngines.names[i].c_str(), sizeof out[i].name);
      out[i].attribute1 = static_cast<u8>(i + 1);
      out[i].attribute2 = 0x08;
    }
    return u32{0};
  };
  ops.EngineGetDataVersion = [](u32* v) {
    *v = gEngines.version;
    return u32{0};
  };
  return ops;
}

inline EngineOps integrityOps() {
  EngineOps ops;
  ops.EngineInit = [] { return u32{0}; };
  ops.EngineClose = [] { return u32{0}; };
  ops.EngineGetVirusCount = [](u32* n) {
    *n = 1;
    return u32{0};
  };
  ops.EngineListViruses = [](u32, SVirusInfo* out) {
    std::memset(out[0].name, 0, sizeof out[0].name);
    std::strcpy(out[0].name, "Changed");
    return u32{0};
  };
  ops.EngineGetDbSize = [](u32* size) {
    *size = gEngines.dbSize;
    return gEngines.dbSizeResult;
  };
  ops.EngineIgnoreChange = [](const char* name) {
    gEngines.ignored.push_back(name);
    return u32{0};
  };
  ops.EngineAcceptChange = [](const char* name) {
    gEngines.accepted.push_back(name);
    return u32{0};
  };
  // Repairs by overwriting the object's first byte with 'R'.
  ops.EngineRepair = [](ScanObject* object, RepairRequest*) {
    // Recorded before the result is looked at, so a scripted failure also counts as an attempt.
    // With a code other than 0 and RC_REPAIRED the file stays untouched.
    gEngines.repaired.push_back(object->name);
    if (gEngines.repairResult != 0 && gEngines.repairResult != RC_REPAIRED)
      return gEngines.repairResult;
    // Opening for both reading and writing keeps the rest of the content: "abc" becomes "Rbc". A
    // missing file is not created.
    std::fstream f(object->name, std::ios::in | std::ios::out | std::ios::binary);
    f.put('R');
    return gEngines.repairResult;
  };
  return ops;
}

class InfoRoot : public qn_test::IsolatedCoreTest {
 protected:
  static constexpr u32 kAdmin = 11, kGuest = 12, kOther = 13;

  // The base SetUp has to run before dir_ is used, and the settings file is written before
  // qncoreInitialize so that the password is in place when the core starts.
  void SetUp() override {
    qntest::processTmp();
    IsolatedCoreTest::SetUp();
    gEngines = FakeEngines{};
    rw = dir_ + "/rw";
    std::ofstream(rw + "/Quarn32.ini") << "[Server]\r\nAdministratorPassword=secret\r\n";
    ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
    accounts[kAdmin] = qn::security::kAccAdministrator;
    accounts[kGuest] = qn::security::kAccGuest;
    accounts[kOther] = 0;
  }

  // With integrity false that slot stays unset, which lets a test see the answer for an absent
  // engine.
  void startEngines(bool integrity = true) {
    EngineSetup setup;
    setup.engines[kEngineStandard] = &standard_;
    if (integrity) setup.engines[kEngineIntegrity] = &integrity_;
    setup.definitionsPresent = [] { return true; };
    ASSERT_EQ(engines.EnginesStart(setup), 0u);
  }

  // The identity block of a test session; false for an unknown one.
  bool identity(u32 session, u8* id) {
    // An unknown session leaves the block untouched; for a known one everything but the flags is
    // zero.
    auto it = accounts.find(session);
    if (it == accounts.end()) return false;
    std::memset(id, 0, qn::comm::kIdentitySize);
    plat::storeLe32(id + qn::comm::kIdFlags, it->second);
    return true;
  }

  u32 post(const MessageBody& b, u32 flags) {
    std::lock_guard l(postMutex);
    EXPECT_EQ(flags, MSGF_OUTGOING);
    posted.push_back(b);
    return 0;
  }

  // The fixed tag 77 lets a test check that posted answers carry the tag of their request.
  static MessageRecord request(u32 id, u32 session) {
    MessageRecord r{};
    r.body = MessageBody::request(id, messageUsedLength(id), 77);
    r.body.setSession(session);
    return r;
  }

  std::string rw;
  EngineTable engines;
  std::map<u32, u32> accounts;
  std::mutex postMutex;
  std::vector<MessageBody> posted;

 private:
  EngineOps standard_ = standardOps();
  EngineOps integrity_ = integrityOps();
};

}  // namespace infotest
