// The client's handling of what a server sends: the input is the server's whole byte stream on a
// fresh connection (bind_ack or bind_nak for call 1, then the response fragments, faults or
// anything else for call 2), closed after it. The call must end with a status, never crash, hang or
// take more memory than its cap. The input's first line is also read as a string binding, which
// must compose back into a text that parses the same.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "platform/rpc/client.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/socket.h"

using namespace plat::rpc;

namespace {

constexpr char kEndpoint[] = "fuzzclient";

// A listening socket at the endpoint's path, made once.
int listener() {
  static int fd = [] {
    char tmpl[] = "/tmp/qnrpcclientfuzzXXXXXX";
    ::setenv("QUARN32_RUNTIME_DIR", ::mkdtemp(tmpl), 1);
    std::string path;
    if (!localEndpointPath(kEndpoint, path)) __builtin_trap();
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0)
      __builtin_trap();
    return s;
  }();
  return fd;
}

void stringBinding(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  BindingSpec spec;
  if (!parseStringBinding(text, spec)) return;
  BindingSpec again;
  if (!parseStringBinding(composeStringBinding(spec.transport, spec.host, spec.endpoint), again) ||
      again.transport != spec.transport || again.host != spec.host ||
      again.endpoint != spec.endpoint)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stringBinding(std::string_view(reinterpret_cast<const char*>(data), size));
  int s = listener();
  std::thread server([s, data, size] {
    int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    writeAll(c, {data, size}, deadlineIn(2000));
    ::shutdown(c, SHUT_WR);
    u8 sink[4096];
    while (::read(c, sink, sizeof sink) > 0) {
    }
    ::close(c);
  });
  BindingSpec spec;
  spec.endpoint = kEndpoint;
  ClientOptions opt;
  opt.connectTimeoutMs = 2000;
  opt.callTimeoutMs = 2000;
  opt.maxResponseSize = 64 * 1024;
  std::vector<u8> out;
  {
    Binding b(spec, opt);
    const SyntaxId iface{Uuid::of("12345678-1234-5678-9abc-def012345678"), 1, 0};
    const u8 request[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    b.call(iface, 0, request, out);
    if (out.size() > opt.maxResponseSize) __builtin_trap();
  }  // the binding's connection closes here, so the server thread's drain ends
  server.join();
  return 0;
}
