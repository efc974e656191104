// The template builder on hostile resource images: every dialog, menu, toolbar, accelerator table
// and picture group of the image is built offscreen. Whatever the bytes, building fails with a
// code or succeeds; it never crashes or reads outside the image.
#include <QApplication>
#include <QMenuBar>
#include <QToolBar>
#include <cstddef>
#include <cstdint>

#include "platform/res/resource_image.h"
#include "platform/res/ui_resource.h"
#include "platform/ui/menus.h"
#include "platform/ui/resource_chain.h"
#include "platform/ui/template_dialog.h"

namespace {

int g_argc = 1;
char g_name[] = "template_build_fuzz";
char* g_argv[] = {g_name, nullptr};

// Torn down at exit like a program's own application object, so the font caches go with it.
QApplication& application() {
  static bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(g_argc, g_argv);
  (void)offscreen;
  return app;
}

}  // namespace

// fontconfig keeps its caches until the process ends; they are not this code's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  application();
  plat::ResImage image;
  if (image.open({data, size}) != 0) return 0;
  plat::ui::ResourceChain chain;
  chain.setPrimary(&image);
  const plat::ui::CommandHandler ignore;
  for (size_t i = 0; i < image.size() && i < 64; ++i) {
    const plat::ResEntry e = image.entry(i);
    QWidget owner;
    switch (e.type) {
      case plat::kResTypeDialog: {
        auto* d = new plat::ui::TemplateDialog(&owner);
        if (d->create(e.id, chain) == 0) d->updateData(true);
        break;
      }
      case plat::kResTypeMenu: {
        plat::MenuTemplate m;
        if (chain.menu(e.id, m) == 0) plat::ui::buildMenuBar(m, &owner, ignore);
        break;
      }
      case plat::kResTypeToolbar: {
        plat::ToolbarTemplate t;
        if (chain.toolbar(e.id, t) == 0)
          plat::ui::buildToolbar(t, chain.bitmap(e.id), chain, &owner, ignore);
        break;
      }
      case plat::kResTypeAccelerator: {
        plat::AcceleratorTable a;
        if (chain.accelerators(e.id, a) == 0) plat::ui::installAccelerators(a, &owner, ignore);
        break;
      }
      case plat::kResTypeIconGroup:
        chain.icon(e.id);
        break;
      case plat::kResTypeCursorGroup:
        chain.cursor(e.id);
        break;
      default:
        break;
    }
  }
  return 0;
}
