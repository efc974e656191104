// Shared helpers of the RPC runtime tests: a private runtime directory and an echo interface.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/rpc/server.h"

namespace rpctest {

// Points QUARN32_RUNTIME_DIR at a fresh directory for the test's lifetime.
class RuntimeDir {
 public:
  RuntimeDir() {
    char tmpl[] = "/tmp/qnrpcXXXXXX";
    path_ = ::mkdtemp(tmpl);
    ::setenv("QUARN32_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~RuntimeDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline plat::rpc::SyntaxId echoSyntax() {
  return {plat::rpc::Uuid::of("12345678-1234-5678-9abc-def012345678"), 1, 0};
}

// opnum 0 echoes its stub; opnum 1 faults with bad stub data; opnum 2 answers the caller's uid and
// connection id.
inline plat::rpc::Interface echoInterface() {
  plat::rpc::Interface i;
  i.syntax = echoSyntax();
  i.opCount = 3;
  i.dispatch = [](const plat::rpc::CallContext& c, std::span<const u8> in, std::vector<u8>& out) {
    if (c.opnum == 1) return 0x6F7u;
    if (c.opnum == 2) {
      out.resize(12);
      std::memcpy(out.data(), &c.peer.uid, 4);
      std::memcpy(out.data() + 4, &c.peer.connectionId, 8);
      return 0u;
    }
    out.assign(in.begin(), in.end());
    return 0u;
  };
  return i;
}

}  // namespace rpctest
