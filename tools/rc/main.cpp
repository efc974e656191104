// QnRc: the resource compiler, a build tool.
//   QnRc compile <script> <image>   writes the compiled image of a resource script
//   QnRc check <image>...           checks the format texts of one module family
// Errors go to standard error as "<file>:<line>: <message>"; the exit code is 0, 1 on errors and
// 2 on a wrong command line.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/atomic_file.h"
#include "tools/rc/format_check.h"
#include "tools/rc/resource_script.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: QnRc compile <script> <image>\n       QnRc check <image>...\n");
  return 2;
}

int compile(const std::string& scriptPath, const std::string& imagePath) {
  std::string script;
  if (plat::readWholeFile(scriptPath, script) != 0) {
    std::fprintf(stderr, "%s: cannot be read\n", scriptPath.c_str());
    return 1;
  }
  std::vector<u8> image;
  qn::rc::ScriptError err;
  const std::string folder = std::filesystem::path(scriptPath).parent_path().string();
  auto readFile = [&](const std::string& name, std::string& bytes) {
    return plat::readWholeFile(folder.empty() ? name : folder + "/" + name, bytes) == 0;
  };
  if (!qn::rc::compileScript(script, readFile, image, err)) {
    std::fprintf(stderr, "%s:%d: %s\n", scriptPath.c_str(), err.line, err.message.c_str());
    return 1;
  }
  FILE* f = std::fopen(imagePath.c_str(), "wb");
  bool ok = f && std::fwrite(image.data(), 1, image.size(), f) == image.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "%s: cannot be written\n", imagePath.c_str());
    std::remove(imagePath.c_str());
    return 1;
  }
  return 0;
}

int check(const std::vector<std::string>& paths) {
  std::vector<std::string> data(paths.size());
  std::vector<qn::rc::NamedImage> family;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (plat::readWholeFile(paths[i], data[i]) != 0) {
      std::fprintf(stderr, "%s: cannot be read\n", paths[i].c_str());
      return 1;
    }
    qn::rc::NamedImage m{paths[i], {}};
    if (m.image.open(std::span<const u8>(reinterpret_cast<const u8*>(data[i].data()),
                                         data[i].size())) != 0) {
      std::fprintf(stderr, "%s: not a resource image\n", paths[i].c_str());
      return 1;
    }
    family.push_back(std::move(m));
  }
  std::vector<std::string> problems = qn::rc::checkFormats(family);
  for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "compile" && argc == 4) return compile(argv[2], argv[3]);
  if (cmd == "check" && argc >= 3) return check(std::vector<std::string>(argv + 2, argv + argc));
  return usage();
}
