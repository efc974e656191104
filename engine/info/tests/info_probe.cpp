// Test helper for the outside readers: prints the folder listing the information server sends,
// or publishes the virus list of a definitions file until told to stop.
//   info_probe list <folder>   one line per entry: name, attributes, size, three FILETIMEs (tabs)
//   info_probe publish <qdf>   "ready" once published; a line on stdin stops it ("stopped")
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "engine/engines/signature_engine.h"
#include "engine/info/information_server.h"
#include "platform/win/byte_order.h"
#include "platform/win/find_data.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"

namespace {

int list(const char* folder) {
  EngineTable engines;
  std::vector<MessageBody> notices;
  qn::info::InfoHost host;
  host.post = [&](const MessageBody& b, u32) {
    notices.push_back(b);
    return u32{0};
  };
  host.definitionsHeader = [](u8*) { return u32{0}; };
  qn::info::InformationServer server(engines, host);
  if (u32 rc = server.start()) return static_cast<int>(rc);
  MessageRecord r{};
  r.body = MessageBody::request(MSG_FOLDER_CONTENT, messageUsedLength(MSG_FOLDER_CONTENT));
  r.body.setText(kInfoPath, kInfoPathSize, folder);
  u32 rc = server.handle(r);
  for (const MessageBody& b : notices) {
    plat::FindData d;
    std::memcpy(&d, b.bytes + kFileInfoData, sizeof d);  // the wire form is this host's layout
    std::printf("%s\t%u\t%llu\t%llu\t%llu\t%llu\n", d.fileName, d.attributes,
                static_cast<unsigned long long>(d.size()),
                static_cast<unsigned long long>(d.creationTime.value()),
                static_cast<unsigned long long>(d.lastAccessTime.value()),
                static_cast<unsigned long long>(d.lastWriteTime.value()));
  }
  return rc == plat::kErrNoMoreItems ? 0 : static_cast<int>(rc);
}

int publish(const char* qdf) {
  EngineTable engines;
  if (u32 rc = engines.EnginesStart(signatureEngineSetup(qdf))) return static_cast<int>(rc);
  qn::info::InformationServer server(engines, {});
  if (u32 rc = server.start()) return static_cast<int>(rc);
  std::cout << "ready" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  server.stop();
  std::cout << "stopped" << std::endl;
  std::getline(std::cin, line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "list") return list(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "publish") return publish(argv[2]);
  std::fprintf(stderr, "usage: info_probe list <folder> | publish <qdf>\n");
  return 87;
}
