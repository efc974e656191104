// Test helpers: a fresh temporary folder removed at the end, file reading and running a program.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qntest {

// The folder lives exactly as long as the object, so the object must outlive everything that still
// uses the path.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qn5.XXXXXX").string();
    // mkdtemp replaces the X characters in place and therefore needs a writable buffer with a
    // terminating zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    path_ = ::mkdtemp(buf.data());
  }
  ~ScratchDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

// Runs a shell command line built by the test itself and returns its standard output.
inline std::string runCapture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the command to end and returns a wait status, not the plain exit code: exit
  // code 1 arrives as 256.
  int st = ::pclose(p);
  if (status) *status = st;
  return out;
}

inline std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line)) {
    // Lines ending in CR LF come out like those ending in LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Empty fields are kept: "a\t\tb" gives three parts, and an empty text gives one empty part.
inline std::vector<std::string> splitTabs(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t t = s.find('\t', start);
    parts.push_back(s.substr(start, t == std::string::npos ? std::string::npos : t - start));
    if (t == std::string::npos) break;
    start = t + 1;
  }
  return parts;
}

// Without the variable, paths are taken relative to the current folder.
inline std::string sourceDir() {
  const char* d = std::getenv("QN_SOURCE_DIR");
  return d ? d : ".";
}

inline std::string binDir() {
  const char* d = std::getenv("QN_BIN_DIR");
  return d ? d : ".";
}

}  // namespace qntest
