// A whole connection to a live server: the input is sent as the client's byte stream, then the
// client stops sending and reads until the server closes. The server must answer or close, never
// crash, hang or grow without bound.
#include <stdlib.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/rpc/pdu.h"
#include "platform/rpc/server.h"
#include "platform/rpc/socket.h"

using namespace plat::rpc;

namespace {

Server* server() {
  static std::unique_ptr<Server> s = [] {
    char tmpl[] = "/tmp/qnrpcfuzzXXXXXX";
    ::setenv("QUARN32_RUNTIME_DIR", ::mkdtemp(tmpl), 1);
    ServerConfig cfg;
    cfg.maxFrag = kMinFragSize;
    cfg.maxCallSize = 16384;
    cfg.receiveTimeoutMs = 200;
    auto srv = std::make_unique<Server>(cfg);
    Interface echo;
    echo.syntax = {Uuid::of("12345678-1234-5678-9abc-def012345678"), 1, 0};
    echo.opCount = 2;
    echo.dispatch = [](const CallContext& c, std::span<const u8> in, std::vector<u8>& out) {
      if (c.opnum == 1) return 0x6F7u;
      out.assign(in.begin(), in.end());
      return 0u;
    };
    srv->registerInterface(echo);
    srv->listenLocal("fuzz");
    return srv;
  }();
  return s.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A session costs a connection and a server thread; spend them on streams that open with a
  // bind, where the state machine is. Other first PDUs end the connection at once (tested apart).
  if (size < 3 || data[0] != 5 || (data[2] != 11 && data[2] != 14)) return 0;
  server();
  std::string path;
  Fd fd;
  if (!localEndpointPath("fuzz", path) || connectLocal(path, deadlineIn(2000), fd) != 0) {
    __builtin_trap();  // the server must keep taking connections
  }
  writeAll(fd.get(), {data, size}, deadlineIn(2000));
  ::shutdown(fd.get(), SHUT_WR);
  PduReader reader;
  std::vector<u8> frame;
  while (reader.read(fd.get(), 65535, deadlineIn(5000), 5000, frame) == IoResult::Ok) {
  }
  return 0;
}
