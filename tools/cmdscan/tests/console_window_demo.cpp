// Draws QnScan32's start screen (the header and the framed "connecting" box) on the terminal and
// waits for a key; the tmux test reads the screen back. Usage: console_window_demo <program folder>
#include <cstdio>
#include <string>

#include "platform/res/resource_module.h"
#include "tools/cmdscan/console_window.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::unique_ptr<plat::ResourceModule> sc, en;
  const plat::ModuleTrust trust = plat::ModuleTrust::standard();
  if (plat::ResourceModule::load(std::string(argv[1]) + "/QnLangSC.so", trust, sc) != 0 ||
      plat::ResourceModule::load(std::string(argv[1]) + "/QnLangEn.so", trust, en) != 0) {
    std::fprintf(stderr, "language modules missing\n");
    return 3;
  }
  auto texts = [&](u32 id) -> std::optional<std::string> {
    for (const auto* m : {sc.get(), en.get()}) {
      if (m->hasString(id)) return m->string(id);
    }
    return std::nullopt;
  };
  CConsoleWindow window(texts, nullptr, sc->string(41106), [] { return true; });
  if (u32 r = window.Open("3.0.225")) {
    std::fprintf(stderr, "no console: 0x%08X\n", r);
    return 4;
  }
  window.ShowInfo(41136);
  window.WaitAnyKey();
  window.Close();
  return 0;
}
