// QnUninstall: the uninstaller of a `cmake --install` installation. Calls QnRemoval's
// UninstInitialize, removes the files the installation recorded in the program folder, then
// UninstUnInitialize, and removes the program folder when it is empty.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/module_path.h"
#include "setup/common/removal.h"

int main() {
  const std::string self = plat::modulePath(nullptr);
  const std::string ro = std::filesystem::path(self).parent_path().string();
  void* lib = ::dlopen((ro + "/QnRemoval.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  using Step = unsigned (*)();
  Step init = lib ? reinterpret_cast<Step>(::dlsym(lib, "UninstInitialize")) : nullptr;
  Step uninit = lib ? reinterpret_cast<Step>(::dlsym(lib, "UninstUnInitialize")) : nullptr;
  if (!init || !uninit) {
    std::fprintf(stderr, "QnUninstall: QnRemoval.so is missing in %s\n", ro.c_str());
    return 1;
  }
  init();
  qn::removal::Outcome outcome;
  {
    qn::removal::Folder dir(ro);
    std::ifstream manifest(ro + "/install_manifest.txt");
    std::string line;
    while (std::getline(manifest, line)) {
      if (line.size() > ro.size() + 1 && line.compare(0, ro.size() + 1, ro + "/") == 0 &&
          line.find('/', ro.size() + 1) == std::string::npos)
        dir.deleteFile(line.substr(ro.size() + 1), outcome);
    }
    dir.deleteFile("install_manifest.txt", outcome);
  }
  uninit();
  ::dlclose(lib);
  qn::removal::removeFolderIfEmpty(ro, outcome);
  for (const auto& r : outcome.remains) std::printf("remains: %s\n", r.c_str());
  return outcome.remains.empty() ? 0 : 2;
}
