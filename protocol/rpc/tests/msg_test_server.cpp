// A server of both message interfaces for outside peers: ServerMessageInterface and
// ClientCallbackInterface on a dynamic loopback TCP port, announced by an endpoint mapper on a
// second dynamic port. DeliverMessage answers the record's request tag (87 for a delivery that is
// not a whole record); CheckServer answers the values 7 and 0. Prints "PORT <tcp> EPM <mapper>" and
// serves until its standard input closes.
#include "platform/rpc/server.h"
#include "platform/rpc/tests/serve_until_input_closes.h"
#include "platform/win/win_error.h"
#include "protocol/rpc/message_rpc.h"

int main() {
  plat::rpc::Server server;
  auto deliver = [](const MessageRecord& r, u32 n, const plat::rpc::PeerIdentity&) -> u32 {
    return n == kMessageRecordSize ? r.body.tag() : plat::kErrInvalidParameter;
  };
  auto check = [](u32& a, u32& b, const plat::rpc::PeerIdentity&) -> u32 {
    a = 7;
    b = 0;
    return 0;
  };
  server.registerInterface(qn::msgrpc::makeServerMessageInterface(deliver, check));
  server.registerInterface(qn::msgrpc::makeClientCallbackInterface(deliver));
  return rpctest::serveUntilInputCloses(server);
}
