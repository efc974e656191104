// QnMakeUpdate: makes a folder (or what a web server serves) into a virus definitions source for
// the update program: from a definitions file it writes the package "qdf30.tmd" that installs it,
// its stamp "qdf30.tm" and its signature "qdf30.tmd.sig", signed with an Ed25519 key it is given
// or creates, and registers that key's public half where the update program's check reads it.
#pragma once
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace qn::refresh {

inline constexpr char kDefinitionsPackage[] = "qdf30.tmd";

struct MakeSourceOptions {
  std::string definitions;  // a built "Quarn32.qdf"
  std::string folder;       // the source folder, made when missing
  std::string keyFile;      // the signing key; made (mode 0600) when missing
  u32 stamp = 0;            // 0: the current time
  bool registerKey = true;
};

// 0, or the error with what failed in words.
u32 makeDefinitionsSource(const MakeSourceOptions& options, std::string& message);

// The package image that installs a definitions file (validity stamp included).
std::vector<u8> definitionsPackage(const std::vector<u8>& definitions, u32 versionHigh,
                                   u32 versionLow);

int makeSourceMain(int argc, char** argv);

}  // namespace qn::refresh
