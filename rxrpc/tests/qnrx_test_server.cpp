// A server of the resident monitor's interface for outside peers, on a dynamic loopback TCP port
// announced by an endpoint mapper on a second one. Version 0x00010002; one provider, 1. Prints
// "PORT <tcp> EPM <mapper>" and serves until its standard input closes.
#include "platform/rpc/server.h"
#include "platform/rpc/tests/serve_until_input_closes.h"
#include "rxrpc/qnrx_stubs.h"

int main() {
  using namespace qnrx::rpc;
  plat::rpc::Server server;
  server.registerInterface(makeQnrxRpcInterface([](u16 op, const Request&, Reply& out) {
    if (op == kGetVersion) out.first = 0x00010002;
    if (op == kGetProviderList) {
      out.block = {1, 0, 0, 0};
      out.first = 1;
    }
  }));
  return rpctest::serveUntilInputCloses(server);
}
