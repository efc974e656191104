/*
 * Carries the program from library start-up through the main dialog to the release of all it took.
 * Run calls startUp, which initialises scl, com and dlg in that order, sets a flag after each, and
 * then builds the pictures, store and task control. shutDown reads the flags and frees the
 * libraries in reverse order, after the objects that use them. The LiteAppHost methods are the
 * real calls behind these steps, and one static LiteWindowHost is shared by taskHost and
 * initTaskControl. An exception from start-up or the dialog becomes code 0xFFFFFFFF.
 */
#include "ui/lite/simple_app.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <filesystem>

#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "outside/shared/clog.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/res/locale.h"
#include "platform/ui/resource_chain.h"
#include "ui/forms/qnforms.h"
#include "ui/lite/window_host.h"

namespace {

constexpr u32 kEventStart = 0x42002800, kEventExit = 0x42002801;
constexpr u32 kSeriousError = 22016, kOldServicePack = 22038;
constexpr u32 kCheckWarning = 0x7FE01007;
constexpr u32 kNoMemory = 8;

}  // namespace

// ---- the real host --------------------------------------------------------------------------

u32 LiteAppHost::sclInit() { return sclInitLibrary(true); }
void LiteAppHost::sclFree() { sclFreeLibrary(); }
u32 LiteAppHost::comInit() { return comInitLibrary(); }
void LiteAppHost::comFree() { comFreeLibrary(); }
u32 LiteAppHost::dlgInit() { return dlgInitLibrary(); }
void LiteAppHost::dlgFree() { dlgFreeLibrary(); }
void LiteAppHost::useLanguage() {
  // The language's locale formats for Qt (the thread's locale) and for the C library; a locale
  // the machine lacks leaves the C library's as it is.
  const u32 lcid = sclGetLanguage();
  const std::string name = plat::posixLocaleName(lcid);
  if (!name.empty()) QLocale::setDefault(QLocale(QString::fromStdString(name)));
  plat::setRuntimeLocale(lcid);
  if (const plat::ResourceModule* language = sclGetLanguageModule())
    plat::ui::currentChain().setPrimary(&language->image());
}
bool LiteAppHost::secondInstance(CSingleInstance& manager, const std::vector<std::string>& paths) {
  return CheckSecondInstance(&manager, paths, 1);
}
long long LiteAppHost::displayColours() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // A depth of 24 gives 1 << 24 = 16777216 colours; the depth is capped at 32, and without a
  // screen the answer is 0.
  return screen ? 1LL << std::min(screen->depth(), 32) : 0;
}
std::string LiteAppHost::programFolder() { return orxGetROFolder(); }
u32 LiteAppHost::comCheck() { return ::comCheck(); }
void LiteAppHost::errorMessage(u32 flags, u32 code, u32 id) {
  ErrorMessage(flags, code, id, nullptr, nullptr, -1);
}
void LiteAppHost::logEvent(u32 id) { CLog("Quarn32").LogEvent(id, ""); }
void LiteAppHost::playSound(const char* event) { Quarn32PlaySound(event, false); }
namespace {
LiteWindowHost& windowHost() {
  static LiteWindowHost host;
  return host;
}
}  // namespace

SimpleTaskHost& LiteAppHost::taskHost() { return windowHost(); }
u32 LiteAppHost::initTaskControl(CSimpleTaskControl& control, void* owner) {
  windowHost().SetControl(&control);
  return control.Init(owner);
}

// ---- the application ------------------------------------------------------------------------

CSimpleApp::CSimpleApp(LiteAppHost& host) : host_(host) {}
CSimpleApp::~CSimpleApp() = default;

// Moves the paths out, so a second call returns an empty list.
std::vector<std::string> CSimpleApp::TakePaths() { return std::exchange(paths_, {}); }

u32 CSimpleApp::Run(const std::vector<std::string>& args) {
  u32 code = 0;
  try {
    code = startUp(args);
    // A second start also ends with code 0 but leaves control_ null, and this test then keeps the
    // dialog from opening.
    if (code == 0 && control_ && mainDialog_) {
      host_.playSound("ProgramStart");
      mainDialog_(*this);
    }
  } catch (...) {
    code = 0xFFFFFFFF;
  }
  shutDown(code);
  return code;
}

u32 CSimpleApp::startUp(const std::vector<std::string>& args) {
  minimized_ = false;
  // Each flag is set only after its init succeeded: when comInit fails, for example, shutDown
  // frees scl alone.
  if (u32 rc = host_.sclInit()) return rc;
  scl_ = true;
  if (u32 rc = host_.comInit()) return rc;
  com_ = true;
  if (u32 rc = host_.dlgInit()) return rc;
  dlg_ = true;
  host_.useLanguage();

  const LiteCommandLine line = ParseLiteCommandLine(args);
  paths_ = line.paths;
  minimized_ = line.minimized;
  help_ = std::make_unique<LiteHelp>();
  // Asked before the pictures, store and control are built, so a second start ends early and logs
  // no start event.
  if (host_.secondInstance(instance_, paths_)) return 0;

  pictures_ =
      LoadLitePictures((std::filesystem::path(host_.programFolder()) / "qn32_s1.bmp").string(),
                       host_.displayColours());

  // Only kCheckWarning lets the start go on after its message; any other nonzero code ends it.
  const u32 check = host_.comCheck();
  if (check == kCheckWarning)
    host_.errorMessage(MB_QN_WARNING, check, kOldServicePack);
  else if (check != 0)
    return check;

  store_ = std::make_unique<CSimpleFoundList>();
  control_ = std::make_unique<CSimpleTaskControl>(*store_, host_.taskHost());
  if (!store_ || !control_) return kNoMemory;
  if (u32 rc = host_.initTaskControl(*control_, nullptr)) return rc;
  host_.logEvent(kEventStart);
  // Set right after the start event, so that the exit event is logged only as its counterpart.
  logged_ = true;
  return 0;
}

void CSimpleApp::shutDown(u32 code) {
  if (code != 0) host_.errorMessage(0x10000, code, kSeriousError);
  if (logged_) host_.logEvent(kEventExit);
  if (scl_) host_.playSound("ProgramExit");
  pictures_ = LitePictures{};
  help_->CloseFlowHelp();
  // The task control waits for the callback and releases the client before the store goes.
  control_.reset();
  store_.reset();
  // hlpFreeLibrary, then the module goes.
  help_ = std::make_unique<LiteHelp>();
  if (dlg_) host_.dlgFree();
  if (com_) host_.comFree();
  if (scl_) host_.sclFree();
  // Cleared so that nothing is freed twice if shutDown should run again.
  dlg_ = com_ = scl_ = logged_ = false;
}
