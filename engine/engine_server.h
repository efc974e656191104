// QnEngine's main routine: starts the sub-servers in their fixed order, runs the idle loop and
// stops everything in the reverse order. One server object per process.
#pragma once
#include <memory>
#include <string>

#include "engine/comm/comm_server.h"
#include "engine/security/security_server.h"
#include "engine/sub_servers.h"

namespace qn::engine {

// The transport the server listens on; the RPC runtime in the program, a fake in tests.
using TransportFactory = std::function<std::unique_ptr<comm::Transport>()>;
void setTransportFactory(TransportFactory factory);

// Service main routine: runs the server on the calling thread until WM_QUIT reaches it.
void QnEngineMain();
// Service stop and shutdown control: asks the main routine to end.
void QnEngineStop();
// The idle pass (about every 15 s): queues the saves and starts due updates.
void QnEngineIdle();
// Result of the last QnEngineMain.
u32 engineResult();

// Sets the password of a user account in the users file of the data folder, while no server runs
// (the caller holds the instance lock): the way a fresh installation's Administrator and
// SpecialUser get their first passwords. 87 for an empty password, 2 for no such account, else
// the users file's error or 0.
u32 setAccountPassword(const std::string& user, const std::string& group,
                       const std::string& password);

// Routes a body made inside the server (the message sink QnCore is given).
u32 PostServerMessage(const MessageBody& body, u32 flags);

}  // namespace qn::engine
