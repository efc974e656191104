/*
 * Implements the base behaviour of the UI manager, which a subclass refines by overriding Create,
 * EnableUI and ShowBox. Confirm turns a kind into text through the question table, splits off the
 * title and hands both to ShowBox. The settings dialogs share callSettingsModule, which loads a
 * module on first use and keeps it until Destroy. Posted messages go through the view registry
 * together with the change collector, so that bits and pending notices stay in step.
 */
#include "outside/uikit/user_int.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/folders.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/res/format_text.h"
#include "platform/win/module.h"
#include "protocol/result_codes.h"

CUserInt* g_pUI = nullptr;

namespace {

constexpr u32 kBoxNotice = 0, kBoxQuestion = 1;
// Kinds from here up only inform, so Confirm shows them with an OK button and ignores the box's
// result.
constexpr u32 kFirstNotice = 0x100;
constexpr u32 kNoModule = 5;

struct Question {
  u32 kind;
  const char* text;  // "title TAB text", %s the caller's text
};

// The framework's own questions and notices.
constexpr Question kQuestions[] = {
    {0, "Delete task\tDo you really want to delete the task \"%s\"?"},
    {1, "Stop task\tDo you really want to stop the task \"%s\"?"},
    {2, "Task results\tThe task \"%s\" has results that were not processed. Discard them?"},
    {3, "Task results\tThe task \"%s\" has found something. Do you want to see the results?"},
    {4, "Log out\tTasks of \"%s\" are running or have results. Log out anyway?"},
    {6, "Switch interface\tA task is running. Switch to the %s anyway?"},
    {7, "Switch interface\tResults that were not processed will be lost. Switch to the %s anyway?"},
    {10, "Stop resident task\tDo you really want to stop the resident task \"%s\"?"},
    {16,
     "Factory settings\tDo you really want to replace your settings with the factory settings?"},
    {18, "Results file\tThe results file \"%s\" was processed. Delete it?"},
    {20, "Replace task\tA task named \"%s\" exists already. Replace it?"},
    {21, "Repair boot sector\tDo you really want to repair the boot sector of the diskette %s?"},
    {0x103, "Logged in\t%s"},
    {0x104, "Disconnected\tThe server of \"%s\" asked its clients to log out."},
    {0x105, "Virus definitions\tThe virus definitions of \"%s\" are out of date."},
    {0x106, "Virus definitions\tThe virus definitions of this computer (%s) are out of date."},
    {0x10A, "Virus definitions\tThe computer \"%s\" has no virus definitions."},
    {0x10B, "Virus definitions\tThis computer has no virus definitions."},
    {0x10C, "Virus list\tNo virus matches the filter."},
};

// Splits at the first tab only. The table's titles hold no %s, so a tab inside the caller's text
// stays in the body.
std::pair<std::string, std::string> splitTitle(const std::string& message) {
  auto tab = message.find('\t');
  if (tab == std::string::npos) return {"Quarn32", message};
  return {message.substr(0, tab), message.substr(tab + 1)};
}

}  // namespace

// One loaded settings module with its entry points. The function pointers lead into the module's
// code, so they must not be used after module is gone.
struct CUserInt::SettingsModule {
  plat::Module module;
  std::string prefix;
  u32 (*doConfig)(void*) = nullptr;
  u32 (*freeLibrary)() = nullptr;
};

// The first object wins; a second one alive at the same time neither replaces it nor takes over
// when it goes.
CUserInt::CUserInt(std::string uiKind) : values_(std::move(uiKind)) {
  if (g_pUI == nullptr) g_pUI = this;
}

CUserInt::~CUserInt() {
  // Runs while g_pUI is still set, so the modules are freed before the pointer is cleared.
  Destroy();
  if (g_pUI == this) g_pUI = nullptr;
}

// The stream is a reference, so the caller's position moves too. Just one word is skipped; an
// override whose element has further words must step past those itself.
QWidget* CUserInt::Create(LayoutStream& stream, QWidget*, CTask*) {
  if (stream != nullptr) ++stream;
  return nullptr;
}

ViewClass CUserInt::Create(LayoutStream& stream) {
  if (stream != nullptr) ++stream;
  return nullptr;
}

void CUserInt::EnableUI(bool) {}

int CUserInt::MyPostMessage(int kind, u32 message, qn::uikit::WPARAM wParam,
                            qn::uikit::LPARAM lParam, CTask*) {
  return views_.post(kind, message, wParam, lParam, &changes_);
}

int CUserInt::MyPostMessageFirst(int kind, u32 message, qn::uikit::WPARAM wParam,
                                 qn::uikit::LPARAM lParam, CTask*) {
  return views_.post(kind, message, wParam, lParam, &changes_, true);
}

// A null text fills %s with nothing, and kinds without %s, such as 16, ignore the text.
std::string CUserInt::QuestionText(u32 kind, const char* text) {
  for (const Question& q : kQuestions) {
    if (q.kind == kind) return plat::formatText(q.text, {text ? text : ""});
  }
  return std::string();
}

int CUserInt::Confirm(u32 kind, const char* text) {
  std::string message = QuestionText(kind, text);
  // A kind outside the table still gets a box, titled Quarn32 and showing the caller's text.
  if (message.empty()) message = std::string("Quarn32\t") + (text ? text : "");
  auto [title, body] = splitTitle(message);
  if (kind >= kFirstNotice) {
    ShowBox(kBoxNotice, title, body);
    return 6;
  }
  // Only an explicit yes (6) goes on; any other result of the box counts as no.
  return ShowBox(kBoxQuestion, title, body) == 6 ? 6 : 7;
}

int CUserInt::ErrorMessage(u32 flags, u32 code, u32 stringId, const char* text) {
  return ::ErrorMessage(flags, code, stringId, mainWindow_, text, 0);
}

int CUserInt::Message(u32 flags, const char* text) { return ::Message(flags, text, mainWindow_); }

int CUserInt::ShowBox(u32 type, const std::string& title, const std::string& text) {
  static constexpr u32 kFlags[] = {MB_OK | MB_ICONINFORMATION, MB_YESNO | MB_ICONQUESTION,
                                   MB_OK | MB_ICONERROR, MB_OK | MB_ICONWARNING};
  const std::string message = title + "\t" + text;
  // A type beyond the table falls back to the plain notice, which keeps the index in range.
  return ::Message(kFlags[type < 4 ? type : 0], message.c_str(), mainWindow_);
}

// Fills the slot only after the module, its three entry points and init have all succeeded. On any
// earlier return the slot stays empty, so the next call tries to load again, and freeLibrary is
// never called for a module that was not initialised.
u32 CUserInt::callSettingsModule(const char* file, const char* prefix, void* request) {
  std::unique_ptr<SettingsModule>& slot = std::string(prefix) == "cft" ? taskSetup_ : progSetup_;
  if (!slot) {
    auto module = std::make_unique<SettingsModule>();
    module->prefix = prefix;
    module->module = plat::Module((std::filesystem::path(orxGetROFolder()) / file).string());
    if (!module->module.loaded()) return kNoModule;
    auto init = reinterpret_cast<u32 (*)()>(module->module.symbol(module->prefix + "InitLibrary"));
    module->doConfig =
        reinterpret_cast<u32 (*)(void*)>(module->module.symbol(module->prefix + "DoConfig"));
    module->freeLibrary =
        reinterpret_cast<u32 (*)()>(module->module.symbol(module->prefix + "FreeLibrary"));
    if (init == nullptr || module->doConfig == nullptr || module->freeLibrary == nullptr)
      return kNoModule;
    if (u32 rc = init()) return rc;
    slot = std::move(module);
  }
  // Load failures have returned by now, so the interface is disabled only around a dialog that
  // really opens.
  EnableUI(false);
  u32 rc = slot->doConfig(request);
  EnableUI(true);
  return rc;
}

u32 CUserInt::DoTaskConfig(SConfigurationData* data) {
  if (data == nullptr) return 87;
  // Writes into the caller's structure: an owner left null is set to the main window and stays set
  // afterwards.
  if (data->owner == nullptr) data->owner = mainWindow_;
  return callSettingsModule("QnTaskSetup.so", "cft", data);
}

u32 CUserInt::DoProgConf(u32 kind, u32 session) {
  ConfigRequest request;
  // The session number travels in the pointer field as a plain value; it is not an address here.
  request.server = reinterpret_cast<void*>(static_cast<std::uintptr_t>(session));
  request.kind = kind;
  request.owner = mainWindow_;
  return callSettingsModule("QnProgSetup.so", "cfp", &request);
}

// A failed login does not stop the others. With results 0, 5, 0 the answer is 5; a group with
// nothing to log in to gives 0.
u32 CUserInt::Login(_GROUP* group, bool anonymous, QWidget*, const char* user,
                    const char* groupName, const char* password) {
  // Server records stay until comRelease, so the logins run without the list's lock: they wait
  // for servers, and the callback thread needs the lock meanwhile.
  std::vector<_SComputer*> computers;
  comLockServers(1);
  for (_SComputer* c = comGetFirstServer(); c != nullptr; c = comGetNextServer(c)) {
    if (c->owner == group && c->connection == 0) computers.push_back(c);
  }
  comLockServers(0);
  u32 last = 0;
  for (_SComputer* computer : computers) {
    u32 connection = 0, result = 0;
    u32 rc = anonymous ? comLogin(&connection, computer, &result, nullptr, nullptr, nullptr)
                       : comLogin(&connection, computer, &result, user, groupName, password);
    if (rc != 0) last = rc;
  }
  return last;
}

// May be called repeatedly, since emptied slots are skipped. freeLibrary has to run before reset,
// because its code lives in the module that reset lets go.
void CUserInt::Destroy() {
  views_.clear();
  for (auto* slot : {&taskSetup_, &progSetup_}) {
    if (*slot) (*slot)->freeLibrary();
    slot->reset();
  }
}
