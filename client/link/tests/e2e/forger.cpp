// Delivers a made-up logout notice to a client's callback endpoint, as a process that is not the
// client's server would. Prints the status of the call.
#include <cstdio>
#include <string>

#include "platform/rpc/client.h"
#include "protocol/message_ids.h"
#include "protocol/rpc/message_rpc.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  MessageRecord r = MessageRecord::wrap(MessageBody::request(MSG_LOGOUT, 32), 0);
  r.body.setSession(static_cast<u32>(std::stoul(argv[2])));
  plat::rpc::BindingSpec spec;
  spec.endpoint = argv[1];
  plat::rpc::Binding b(spec);
  u32 status = qn::msgrpc::callDeliverMessage(b, qn::msgrpc::ClientCallbackInterface(),
                                              {r.data(), kMessageRecordSize});
  std::printf("%u\n", status);
  return 0;
}
