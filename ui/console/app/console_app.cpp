/*
 * Runs the console from start-up to exit code. InitInstance calls startUp, which loads the
 * libraries, makes the global objects and stays in the main dialog until it closes; any step can
 * end it early by throwing. tearDown then runs in either case and uses libraryBits_ and the null
 * state of the pointers to release just what was made. Calls to the libraries go through
 * ConsoleAppHost, and IdleTrim separately decides when an idle call gives memory back.
 */
#include "ui/console/app/console_app.h"

#include <QApplication>
#include <clocale>
#include <new>

#include "client/sync/qnsynclink.h"
#include "outside/shared/clog.h"
#include "outside/shared/qnshared.h"
#include "platform/res/format_text.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/clock.h"
#include "platform/win/memory_status.h"
#include "protocol/result_codes.h"
#include "ui/console/app/command_line.h"
#include "ui/console/app/console_windows.h"
#include "ui/console/batch/batch_workers.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/results/found_files.h"
#include "ui/console/server/console_task.h"
#include "ui/console/server/main_relay.h"
#include "ui/console/server/server_client.h"
#include "ui/forms/qnforms.h"
#include "ui/forms/viruses.h"

// These stay null until startUp() makes the objects, and are null again once tearDown() has
// destroyed them, so code that can run outside that span has to test them.
CViruses* g_pViruses = nullptr;
CLog* g_pLog = nullptr;
CConsoleToolTip* g_pToolTip = nullptr;

namespace {

constexpr u32 kOutOfMemory = 8;
constexpr u32 kUnknownFailure = 0xFFFFFFFF;
constexpr u32 kLibCom = 0x1, kLibDlg = 0x2, kLibOle = 0x4;
constexpr u64 kIdleQuietMs = 10000;

// Makes one of the process-wide objects; a failed allocation fails the start-up with 8.
template <typename T, typename... Args>
T* make(Args&&... args) {
  // The nothrow form covers only the object's own memory. A bad_alloc from inside the constructor
  // passes through and becomes the same code 8 in InitInstance().
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  if (object == nullptr) throw kOutOfMemory;
  return object;
}

template <typename T>
void destroy(T*& global) {
  // The global is cleared before the delete, so code reached from the destructor finds null
  // instead of an object half gone. A null global is fine too, which lets tearDown() call this
  // after a partial start-up.
  T* object = global;
  global = nullptr;
  delete object;
}

}  // namespace

// ---- the real host --------------------------------------------------------------------------

u32 ConsoleAppHost::comInit() {
  // The language module comes with QnSyncLink; every text of the console is read from it.
  if (u32 rc = sclInitLibrary(true)) return rc;
  // On this failure the first library has to be freed here: startUp() has not yet set kLibCom, so
  // tearDown() will not call comFree().
  if (u32 rc = comInitLibrary()) {
    sclFreeLibrary();
    return rc;
  }
  return 0;
}
void ConsoleAppHost::comFree() {
  comFreeLibrary();
  sclFreeLibrary();
}
u32 ConsoleAppHost::dlgInit() { return dlgInitLibrary(); }
void ConsoleAppHost::dlgFree() { dlgFreeLibrary(); }
void ConsoleAppHost::useLanguage() {
  // The run-time library follows the user's environment; the texts come from the language
  // module of the user's locale.
  std::setlocale(LC_ALL, "");
  // Without a language module the resource chain stays as it was.
  if (const plat::ResourceModule* language = sclGetLanguageModule())
    plat::ui::currentChain().setPrimary(&language->image());
}
std::string ConsoleAppHost::version() { return orxGetVersion(); }
u32 ConsoleAppHost::comCheck() { return ::comCheck(); }
bool ConsoleAppHost::secondInstance(CSingleInstance& manager,
                                    const std::vector<std::string>& words) {
  return CheckSecondInstance(&manager, words, 1);
}
void ConsoleAppHost::errorMessage(u32 flags, u32 code, u32 id) {
  ErrorMessage(flags, code, id, nullptr, nullptr, -1);
}
void ConsoleAppHost::logEvent(CLog& log, u32 id, const std::string& title) {
  log.LogEvent(id, title.c_str());
}
namespace {

// The server client's calls into the console UI object, on the UI thread.
class ConsoleClientHost : public ServerClientHost {
 public:
  void updateServiceCommand() override {
    if (CConsoleUI* ui = consoleUI()) ui->UpdateServiceCommand();
  }
  bool currentItemIsTask() override {
    const CConsoleUI* ui = consoleUI();
    const TaskTreeItem* item = ui ? ui->CurrentItem() : nullptr;
    return item != nullptr && item->kind == qn::console::TI_TASK;
  }
  void clearCurrentItem() override {
    if (CConsoleUI* ui = consoleUI()) ui->SetCurrentItem(nullptr);
  }
};

// The console tasks' calls into the console UI object.
class ConsoleTaskUiHost : public ConsoleTaskHost {
 public:
  bool isCurrentItem(const CConsoleTask* task) override {
    const CConsoleUI* ui = consoleUI();
    return ui != nullptr && ui->IsCurrentTask(static_cast<const CTask*>(task));
  }
  // To the views that follow the current item.
  void postToCurrentItemViews(u32 message, u32 wParam) override {
    if (g_pUI) g_pUI->MyPostMessage(1, message, wParam, 0, nullptr);
  }
  void beep() override { QApplication::beep(); }
};

}  // namespace

ServerClientHost* ConsoleAppHost::serverClientHost() {
  // A function-local static lasts until the process exits, and so outlives the client that is
  // given this pointer.
  static ConsoleClientHost host;
  return &host;
}
ConsoleTaskHost* ConsoleAppHost::consoleTaskHost() {
  static ConsoleTaskUiHost host;
  return &host;
}
u32 ConsoleAppHost::initServerClient(CServerClient& client) { return client.Init(); }
void ConsoleAppHost::destroyServerClient(CServerClient& client) { client.Destroy(); }
void ConsoleAppHost::setupResults(CServerClient&, CFoundFiles&) {}
void ConsoleAppHost::selfRegister() { comSelfRegister(); }
u32 ConsoleAppHost::initOle() { return InitOleForQuarn32(); }
void ConsoleAppHost::freeOle() { FreeOleForQuarn32(); }
void ConsoleAppHost::closeSplash() { CloseSplash(); }

BatchWorkers::Body ConsoleAppHost::batchWork() {
  return [](const std::string& file, const std::atomic<bool>& cancel) {
    CConsoleUI::BatchWorker(file, cancel);
  };
}

// ---- idle trim ------------------------------------------------------------------------------

IdleTrim::IdleTrim(Clock clock, std::function<bool()> runBusy, std::function<void()> trim)
    : clock_(std::move(clock)), runBusy_(std::move(runBusy)), trim_(std::move(trim)) {}

// With a period opened at 5000 ms, calls before 15000 answer true and do nothing. The first call
// from then on uses up the period's one attempt, even if a busy run prevents the trim; the next
// attempt needs a new call with count 0.
bool IdleTrim::OnIdle(long count, bool defaultAnswer) {
  if (count == 0) {
    periodStart_ = clock_();
    trimmed_ = false;
    return true;
  }
  if (trimmed_ || clock_() - periodStart_ < kIdleQuietMs) return true;
  trimmed_ = true;
  if (!runBusy_()) trim_();
  return defaultAnswer;
}

bool ConsoleRunBusy() {
  bool busy = false;
  // The task list stays locked for the whole walk, so both lock calls must remain paired; an early
  // return from the loop would leave it locked. A record counts as busy when it has an object and
  // its TASKREC_PREPARED flag is set.
  comLockTasks(1);
  for (_STask* record = comGetFirstTask(); record != nullptr && !busy;
       record = comGetNextTask(record))
    busy = record->object != nullptr && (record->flags & TASKREC_PREPARED) != 0;
  comLockTasks(0);
  return busy;
}

// ---- the application ------------------------------------------------------------------------

CConsoleApp::CConsoleApp(ConsoleAppHost& host)
    : host_(host),
      trim_([] { return static_cast<u64>(plat::tickCount()); }, ConsoleRunBusy,
            [] { plat::trimHeap(); }) {}

CConsoleApp::~CConsoleApp() = default;

u32 CConsoleApp::InitInstance(const std::vector<std::string>& args) {
  u32 code = 0;
  // A thrown code must have exactly the type u32: catch clauses do no integer conversion, so an
  // int would end up as kUnknownFailure. After a normal end of the dialog the code stays 0.
  try {
    startUp(args);
  } catch (const std::bad_alloc&) {
    code = kOutOfMemory;
  } catch (u32 thrown) {
    code = thrown;
  } catch (...) {
    code = kUnknownFailure;
  }
  tearDown(code);
  return code;
}

void CConsoleApp::startUp(const std::vector<std::string>& args) {
  // Each library's bit is set only after its start succeeded, so tearDown() never frees one that
  // failed to start.
  if (u32 rc = host_.comInit()) throw rc;
  libraryBits_ |= kLibCom;
  if (u32 rc = host_.dlgInit()) throw rc;
  libraryBits_ |= kLibDlg;
  host_.useLanguage();
  // The title's pattern is read from the resource chain, so useLanguage() has to come first.
  m_strTitle = plat::formatText(plat::ui::currentChain().string(1), {host_.version()});

  // An old service pack only brings a warning and start-up goes on; any other nonzero result ends
  // it.
  const u32 check = host_.comCheck();
  if (check == kCheckServicePack)
    host_.errorMessage(MB_QN_WARNING, check, kStrOldServicePack);
  else if (check != 0)
    throw check;

  g_pCommandLine = make<CConsoleCommandLine>();
  g_pCommandLine->ParseCommandLine(args);
  // A second start is no failure: code 0 unwinds to tearDown() without an error message. The
  // command line must already be parsed, because its task names are what is passed along.
  if (host_.secondInstance(instance_, g_pCommandLine->taskNames)) throw 0u;

  // Words of later starts reach the main dialog on the UI thread once it exists.
  relay_ = std::make_unique<MainWindowRelay>();
  // The inner lambda copies the words because it may run after this handler has returned. It tests
  // Closing() and mainDlg_ when it runs, since either can have changed in the meantime.
  instance_.SetHandover([this](u32 dataWord, const std::vector<std::string>& words) {
    relay_->WhenWindowExists([this, dataWord, words] {
      if (!relay_->Closing() && mainDlg_) mainDlg_->OnHandover(dataWord, words);
    });
  });

  g_pUI = make<CConsoleUI>(nullptr, nullptr);
  CConsoleTask::SetHost(host_.consoleTaskHost());
  // Everything the server message callback reads exists before the callback goes live.
  g_pFoundFiles = make<CFoundFiles>();
  g_pViruses = make<CViruses>();
  g_pServerClient = make<CServerClient>(relay_.get(), host_.serverClientHost());
  host_.setupResults(*g_pServerClient, *g_pFoundFiles);
  if (u32 rc = host_.initServerClient(*g_pServerClient)) throw rc;

  g_pLog = make<CLog>("Quarn32");
  host_.logEvent(*g_pLog, kEventStarted, m_strTitle);
  host_.selfRegister();
  if (u32 rc = host_.initOle()) throw rc;
  libraryBits_ |= kLibOle;

  g_pToolTip = make<CConsoleToolTip>();
  g_pBatchWorkers = make<BatchWorkers>(host_.batchWork());
  mainDlg_ = host_.makeMainDialog(*this);
  // makeMainDialog() can return null without throwing; that is reported as out of memory.
  if (!g_pFoundFiles || !g_pToolTip || !g_pLog || !mainDlg_) throw kOutOfMemory;
  mainDlg_->RunModal();
}

void CConsoleApp::tearDown(u32 code) {
  // Dropping the handler first keeps the words of later starts from reaching objects that are
  // being destroyed.
  instance_.SetHandover(nullptr);
  host_.closeSplash();
  // A code of 0, as for a second start, and a cancellation end silently. The message has to come
  // before the libraries are freed, as its text is read from the language module.
  if (code != 0 && code != ERROR_QN_CANCELLED) host_.errorMessage(0x10000, code, kStrSeriousError);
  // The log exists only if start-up got that far, so an earlier failure records no stop event.
  if (g_pLog) host_.logEvent(*g_pLog, kEventStopped, m_strTitle);
  // Nothing a batch worker uses may go while one runs.
  destroy(g_pBatchWorkers);  // cancels and joins them, for a bounded time
  // No sends or posts into the windows from here on.
  if (relay_) relay_->Close();
  // This step has its own try block so that an exception while disconnecting does not skip the
  // releases below.
  try {
    if (g_pServerClient) host_.destroyServerClient(*g_pServerClient);
  } catch (...) {
  }
  try {
    destroy(g_pServerClient);
    destroy(g_pFoundFiles);
    destroy(g_pViruses);
    destroy(g_pToolTip);
    destroy(g_pLog);
    destroy(g_pCommandLine);
    // The dialog goes while the UI object and the libraries still exist, but the globals destroyed
    // above are already null when its destructor runs.
    mainDlg_.reset();
    CConsoleTask::SetHost(nullptr);
    CUserInt* ui = g_pUI;
    delete ui;
    // Libraries are freed in the reverse order of their start, after the objects above are gone.
    if (libraryBits_ & kLibOle) host_.freeOle();
    if (libraryBits_ & kLibDlg) host_.dlgFree();
    if (libraryBits_ & kLibCom) host_.comFree();
    libraryBits_ = 0;
  } catch (...) {
  }
}

// The false is what the trimming call returns; every other call answers true.
bool CConsoleApp::OnIdle(long count) { return trim_.OnIdle(count, false); }

void CConsoleApp::OnHelp() {
  if (CConsoleUI* ui = consoleUI()) ui->ShowHelp(static_cast<u32>(-1), 0);
}
