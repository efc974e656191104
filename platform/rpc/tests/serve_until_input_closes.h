// The end of a test server for outside peers: serves TCP on a dynamic loopback port and the
// endpoint mapper on a second one, prints "PORT <tcp> EPM <mapper>", and serves until standard
// input closes. The program's exit code.
#pragma once
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/rpc/server.h"

namespace rpctest {

inline int serveUntilInputCloses(plat::rpc::Server& server) {
  u16 port = 0, epm = 0;
  if (server.listenTcp(0, &port, true) || server.serveEndpointMapper(0, &epm, true)) return 1;
  std::printf("PORT %u EPM %u\n", port, epm);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  return 0;
}

}  // namespace rpctest
