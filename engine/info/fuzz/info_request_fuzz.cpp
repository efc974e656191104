// Class-3 request bodies and file actions from clients, handled for a guest and for an
// administrator in a private root (data folder, runtime folder and settings of their own). File
// actions go as far as the register of reported objects lets them: nothing was reported here.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/folders.h"
#include "core/startup.h"
#include "engine/comm/comm_server.h"
#include "engine/info/file_actions.h"
#include "engine/info/information_server.h"
#include "engine/info/request_names.h"
#include "platform/win/byte_order.h"
#include "protocol/message_ids.h"

namespace {

// The first input byte picks an entry modulo the table's length of twelve: byte 0x0D gives index
// 1, MSG_FILE_INFO. An id added here joins the run without another change.
constexpr u32 kIds[] = {MSG_FOLDER_CONTENT, MSG_FILE_INFO,           MSG_EMPTY_INTEGRITY,
                        MSG_PROFILE_GET,    MSG_PROFILE_WRITE,       MSG_PROFILE_FILE,
                        MSG_WORK_DATA,      MSG_UPDATE_NOW,          MSG_REPAIR_FLOPPY_BOOT,
                        MSG_COMPUTER_ID,    MSG_DEFINITIONS_VERSION, MSG_UPDATE_REFRESH};
// Session numbers, not flag bits: the host callbacks below compare a session with kAdmin and give
// any other one account flags of 0.
constexpr u32 kAdmin = 1, kGuest = 2;

EngineTable gEngines;
std::unique_ptr<qn::info::InformationServer> gServer;
qn::info::ReportedObjects gReported;
std::unique_ptr<qn::info::FileActions> gActions;
std::string gRoot;

// Runs at exit, before the globals above are destroyed. The two handlers go first, while the
// engine table and the register still exist, then the core is closed, and the folder it worked in
// goes last.
void removeRoot() {
  gActions.reset();
  gServer.reset();
  qncoreClose(false);
  std::error_code ec;
  std::filesystem::remove_all(gRoot, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/qn_info_fuzzXXXXXX";
  // Without a private folder gServer stays null, and each input then goes through the text
  // decoders only.
  if (!::mkdtemp(tmpl)) return 0;
  std::string root = tmpl;
  gRoot = root;
  std::atexit(removeRoot);
  std::filesystem::create_directories(root + "/rw");
  ::setenv("QUARN32_RUNTIME_DIR", (root + "/run").c_str(), 1);
  ::setenv("Quarn32_RWPath", (root + "/rw").c_str(), 1);
  ::setenv("Quarn32_ROPath", (root + "/rw").c_str(), 1);
  // The stream is a temporary, so the file is written and closed before the core starts on the
  // next lines.
  std::ofstream(root + "/rw/Quarn32.ini") << "[Server]\r\nAdministratorPassword=x\r\n";
  qn::reloadProcessFolders();
  qncoreInitialize(nullptr, false, nullptr);
  qn::info::InfoHost host;
  host.post = [](const MessageBody&, u32) { return u32{0}; };
  host.identity = [](u32 session, u8* id) {
    std::memset(id, 0, qn::comm::kIdentitySize);
    plat::storeLe32(id + qn::comm::kIdFlags, session == kAdmin ? 1 : 0);
    return true;
  };
  // Success with the header left as start() zeroed it, so that start() goes on to publish the
  // list.
  host.definitionsHeader = [](u8*) { return u32{0}; };
  gServer = std::make_unique<qn::info::InformationServer>(gEngines, host);
  gServer->start();
  qn::info::FileActionHost actionHost;
  actionHost.account = [](u32 session, u32& flags) {
    flags = session == kAdmin ? 1 : 0;
    return true;
  };
  gActions = std::make_unique<qn::info::FileActions>(gEngines, gReported, actionHost);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MessageRecord r{};
  // Longer input is cut at the body's size, shorter input leaves the rest zero.
  if (size) std::memcpy(r.body.bytes, data, size < kMessageBodySize ? size : kMessageBodySize);
  std::string prefix, name, first, second;
  qn::info::splitSymbolicName(r.body.text(kProfileValue, kProfileValueSize), prefix, name);
  qn::info::floppyTexts(r.body, first, second);
  qn::info::isModuleSettingValid(r.body.text(kProfileSection, kProfileNameSize),
                                 r.body.text(kProfileKey, kProfileNameSize),
                                 r.body.text(kProfileValue, kProfileValueSize));
  qn::info::FileActionRequest action = qn::info::decodeFileAction(r.body);
  (void)action;
  if (!gServer || size == 0) return 0;
  // The top bit of byte 0 chooses between file actions and information requests, bit 0 of byte 1
  // the session: 0x80 0x01 is a file action by the administrator. Id and session are set after the
  // copy, so they replace what the input put there.
  if (data[0] & 0x80) {
    r.body.setId(MSG_FILE_ACTION);
    r.body.setSession(size > 1 && (data[1] & 1) ? kAdmin : kGuest);
    gActions->handle(r);
    return 0;
  }
  r.body.setId(kIds[data[0] % (sizeof kIds / sizeof kIds[0])]);
  r.body.setSession(size > 1 && (data[1] & 1) ? kAdmin : kGuest);
  // No walks through the whole computer: listings stay in the private root.
  if (r.body.id() == MSG_FOLDER_CONTENT) r.body.setText(kInfoPath, kInfoPathSize, orxGetRWFolder());
  gServer->handle(r);
  return 0;
}
