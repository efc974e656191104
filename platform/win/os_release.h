// The name and kernel of the running Linux system, for texts that tell the user which system a
// computer runs.
#pragma once
#include <string>
#include <string_view>

namespace plat {

struct OsRelease {
  std::string prettyName;  // PRETTY_NAME of os-release, else NAME; empty when neither is known
  std::string sysname;     // "Linux"
  std::string release;     // "6.1.0-18-amd64"
  std::string version;     // the kernel's build text ("#1 SMP PREEMPT_DYNAMIC ...")
  std::string machine;     // "x86_64"
  std::string nodename;    // the host name
  std::string text;        // the os-release file as read (at most 64 KiB)
};

// Reads /etc/os-release (else /usr/lib/os-release) and uname.
OsRelease readOsRelease();
// PRETTY_NAME (else NAME) of an os-release text, unquoted; empty when it has neither.
std::string osReleaseName(std::string_view text);

}  // namespace plat
