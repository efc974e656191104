/*
 * Gathers the distribution's name from os-release and the kernel's identity from uname. The two
 * sources fail independently: whichever cannot be read leaves its own fields empty, and no error
 * is reported.
 */
#include "platform/win/os_release.h"

#include <sys/utsname.h>

#include <fstream>

namespace plat {

namespace {

// A value as os-release writes it: plain, or in single or double quotes with backslash escapes.
std::string unquote(std::string_view v) {
  if (v.size() < 2 || (v.front() != '"' && v.front() != '\'') || v.back() != v.front()) {
    return std::string(v);
  }
  std::string out;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    // Drops the backslash and keeps the character after it. The bound stops the closing quote from
    // being taken as the escaped character.
    if (v[i] == '\\' && i + 2 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

}  // namespace

std::string osReleaseName(std::string_view text) {
  std::string pretty, name;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.substr(0, 12) == "PRETTY_NAME=") pretty = unquote(line.substr(12));
    if (line.substr(0, 5) == "NAME=") name = unquote(line.substr(5));
  }
  return pretty.empty() ? name : pretty;
}

OsRelease readOsRelease() {
  OsRelease r;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream f(path);
    if (!f) continue;
    // A file shorter than the buffer ends the read with the stream in a failed state, so gcount()
    // decides how much of the text is real.
    std::string text(64 * 1024, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(f.gcount()));
    r.prettyName = osReleaseName(text);
    r.text = std::move(text);
    break;
  }
  utsname u{};
  if (::uname(&u) == 0) {
    r.sysname = u.sysname;
    r.release = u.release;
    r.version = u.version;
    r.machine = u.machine;
    r.nodename = u.nodename;
  }
  return r;
}

}  // namespace plat
