// The load-and-fault scenario at full scale (engine/tests/comm_load.h): 64 clients with 10,000
// requests each over the local endpoint and TCP, one client that never answers its callback and
// one that goes away half way. Prints the answered requests per second and the growth of the
// process's resident memory, and fails when an answer was lost, doubled or out of order.
//   bench_comm_load [clients] [requests per client]
#include <cstdio>
#include <cstdlib>

#include "engine/tests/comm_load.h"
#include "engine/tests/comm_test_server.h"

int main(int argc, char** argv) {
  commload::Config cfg;
  if (argc > 1) cfg.clients = std::atoi(argv[1]);
  if (argc > 2) cfg.requests = std::atoi(argv[2]);
  cfg.deadRequests = 2000;

  commtest::TestServer server;
  if (server.start() != 0) {
    std::fprintf(stderr, "cannot start the server\n");
    return 1;
  }
  int status = 0;
  for (bool tcp : {false, true}) {
    cfg.tcp = tcp;
    commload::Result r = commload::run(*server.comm, cfg);
    bool ok = r.firstError.empty() && r.clientsOk == cfg.clients && r.deadSessionEnded &&
              r.leaverSessionEnded;
    std::printf(
        "%-5s %d clients x %d requests: %.1f s, %.0f answered requests/s; silent client's "
        "session ended: %s, leaver's: %s; resident memory grew by %ld KB; %s%s\n",
        tcp ? "tcp" : "local", cfg.clients, cfg.requests, r.seconds,
        double(cfg.clients) * cfg.requests / r.seconds, r.deadSessionEnded ? "yes" : "no",
        r.leaverSessionEnded ? "yes" : "no", r.peakRssGrowthKb, ok ? "ok" : "FAILED ",
        r.firstError.c_str());
    if (!ok) status = 1;
  }
  return status;
}
