// QnRefresh's arguments on arbitrary words (ended by zero bytes): what parses names a known update
// kind or an install address, and the command written back as arguments parses the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "maint/refresh/refresh.h"

namespace {

bool same(const qn::refresh::RefreshCommand& a, const qn::refresh::RefreshCommand& b) {
  return a.kind == b.kind && a.install == b.install && a.gui == b.gui && a.address == b.address &&
         a.working == b.working && a.keep == b.keep;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn::refresh;
  RefreshCommand cmd;
  const u32 rc = parseRefreshArguments(qnfuzz::words(data, size), cmd);
  if (rc != 0) {
    if (rc != 87) std::abort();
    return 0;
  }
  std::vector<std::string> again;
  if (cmd.gui) again.push_back("-gui");
  if (cmd.install) {
    if (cmd.kind != -1 || cmd.address.empty() || cmd.address.find(';') != std::string::npos)
      std::abort();
    again.push_back("/install=" + cmd.address + ";" + cmd.working + ";" + cmd.keep);
  } else {
    if (cmd.kind < 0 || cmd.kind >= kKindCount || !kindSection(cmd.kind)) std::abort();
    again.push_back("/UPDATE=" + std::to_string(cmd.kind));
  }
  RefreshCommand reread;
  if (parseRefreshArguments(again, reread) != 0 || !same(cmd, reread)) std::abort();
  return 0;
}
