#include "outside/shared/ui/virus_message.h"

#include <QAbstractButton>
#include <memory>
#include <mutex>

#include "client/sync/client_text.h"
#include "core/folders.h"
#include "core/system_info.h"
#include "outside/shared/file_actions.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "platform/res/format_text.h"
#include "platform/win/module.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace {

constexpr u32 kVirusMessageTemplate = 136;
constexpr u32 kContinue = 1, kRepair = 1005, kMove = 1010, kDelete = 1011, kStop = 1019;
constexpr u32 kNoMore = 1006, kText = 1009, kObject = 1001, kVirus = 1002;
constexpr u32 kCannotRepair = 3920;
constexpr u32 kRepairBoth = 0x10000;

// The (action, flags) pair of the task's virus actions that a finding takes: boot sectors, files,
// document macros, in this order.
int actionCase(const FoundItem& item) {
  if (item.name[0] == '*') return 0;
  return (item.value316 & 0x800) ? 2 : 1;
}

struct TaskAction {
  u32 kind;   // FA_KIND_*
  u32 flags;  // the action word's options
};

// Without the task's actions the warning asks, offering every choice.
TaskAction taskAction(const VirusWarningRequest& request, const FoundItem& item) {
  if (!request.virusAction) return {FA_KIND_QUERY, 0xF00000};
  const int c = actionCase(item);
  u32 kind = request.virusAction[2 * c];
  const u32 flags = request.virusAction[2 * c + 1];
  if ((kind & ~FA_KIND_NONE) > 7) kind = FA_KIND_QUERY;
  if ((kind & FA_KIND_NONE) || kind == 0) return {FA_KIND_NONE, flags};
  // 6 and 7 name no action of their own.
  if (kind > FA_KIND_QUERY) kind = FA_KIND_QUERY;
  return {kind, flags};
}

// QnForms' file action dialog (delete, rename or move) for the warning's choices; false when the
// user cancelled or the library cannot be had. The library stays loaded once it was: its dialogs
// leave Qt classes registered that an unload would pull from under the program.
bool askFileAction(u32 kind, u32* action, std::string* folder, QWidget* owner, FoundItem* item) {
  using Fn = u32 (*)(u32, u32*, char*, u32, QWidget*, FoundItem*);
  static std::mutex lock;
  static std::unique_ptr<plat::Module> forms;
  Fn ask = nullptr;
  {
    std::lock_guard hold(lock);
    if (!forms) {
      std::string path = orxGetROFolder();
      if (!path.empty() && path.back() != '/') path += '/';
      auto loaded = std::make_unique<plat::Module>(path + "QnForms.so");
      if (!loaded->loaded()) return false;
      forms = std::move(loaded);
    }
    ask = reinterpret_cast<Fn>(forms->symbol("_dlgSetFileAction@24"));
  }
  auto init = reinterpret_cast<u32 (*)()>(forms->symbol("_dlgInitLibrary@0"));
  auto release = reinterpret_cast<u32 (*)()>(forms->symbol("_dlgFreeLibrary@0"));
  if (!ask || !init || !release || init() != 0) return false;
  char text[260] = {};
  if (folder) plat::copyTruncated(text, sizeof text, *folder);
  const bool ok = (ask(kind, action, text, sizeof text, owner, item) & 0xFF) == 1;
  release();
  if (ok && folder) *folder = text;
  return ok;
}

std::string expandedFolder(const std::string& folder) {
  char out[260] = {};
  const u32 n = aExpandSymbolicPath(out, folder.c_str());
  return n >= sizeof out ? folder : std::string(out);
}

std::string virusName(const FoundItem& item) {
  const auto* data = reinterpret_cast<const char*>(item.data);
  return std::string(data, strnlen(data, sizeof item.data));
}

class VirusDlg : public CQuarnDlg {
 public:
  VirusDlg(VirusWarningRequest& request, FoundItem* item, TaskAction action)
      : CQuarnDlg(0, kVirusMessageTemplate, static_cast<QWidget*>(request.owner)),
        request_(request),
        item_(item),
        action_(action) {}

  bool OnInitDialog() override {
    if (!CQuarnDlg::OnInitDialog()) return false;
    const FoundItem& item = *item_;
    // The name as the user reads it: a member of an archive as a path goes on ("a.zip/x.com").
    const std::string object = qn::friendFileName(
        std::string_view(item.name, strnlen(item.name, sizeof item.name)), nullptr);
    const std::string task = request_.displayName ? *request_.displayName : "";
    if (request_.virusMessage && !request_.virusMessage->empty()) {
      const std::string virus = virusName(item);
      const std::string_view inserts[] = {object, virus, task};
      setText(kText, plat::formatInsertions(*request_.virusMessage, inserts));
    }
    setText(kObject, object);
    setText(kVirus, virusName(item));
    // A message only tells; the query offers what the task's options allow.
    const bool query = action_.kind == FA_KIND_QUERY;
    const struct {
      u32 id;
      bool offered;
    } choices[] = {{kRepair, query && (action_.flags & FA_OFFER_REPAIR)},
                   {kMove, query && (action_.flags & FA_OFFER_MOVE)},
                   {kDelete, query && (action_.flags & FA_VIRUS_MACRO_ONLY)},
                   {kStop, (action_.flags & FA_OFFER_STOP) != 0}};
    for (const auto& c : choices) {
      if (QWidget* w = control(c.id)) w->setVisible(c.offered);
    }
    // A special task's name ("*Simple") is the program's own, not the user's.
    if (!task.empty() && task[0] != '*')
      setWindowTitle(windowTitle() + " - " + QString::fromStdString(task));
    CenterWindow();
    return true;
  }
  bool stopped() const { return stopped_; }

 protected:
  bool onCommand(u32 id) override {
    FoundItem* item = item_;
    u32 rc = 0;
    switch (id) {
      case kContinue:
        break;
      case kStop:
        if (!isShown(kStop)) return true;
        stopped_ = true;
        break;
      case kRepair:
        if (!isShown(kRepair)) return true;
        rc = sclFileRepair(SCL_MODE_WAIT, item, kRepairBoth);
        if (rc != 0) ErrorMessage(MB_QN_ERROR, rc, kCannotRepair, this, item->name, -1);
        break;
      case kMove: {
        if (!isShown(kMove)) return true;
        // One object: the dialog has no "all" button.
        u32 word = FA_MOVE | FA_NO_ALL_BUTTON;
        std::string folder = request_.moveFolder;
        if (!askFileAction(FA_KIND_MOVE, &word, &folder, this, item)) return true;
        const u32 mode = qn::shared::moveMode(word);
        const std::string target = CreateMoveName(item->name, expandedFolder(folder), mode);
        rc = sclFileMove(SCL_MODE_WAIT, item, target.c_str(), mode);
        // A missing folder is the folder's fault, not the found file's: the folder is named.
        if (rc != 0)
          ErrorMessage(MB_QN_ERROR, rc, 0, this,
                       rc == plat::kErrPathNotFound ? folder.c_str() : item->name, -1);
        break;
      }
      case kDelete: {
        if (!isShown(kDelete)) return true;
        u32 word = FA_DELETE_PERMANENT | FA_DELETE_AT_START | FA_NO_ALL_BUTTON;
        if (!askFileAction(FA_KIND_DELETE, &word, nullptr, this, item)) return true;
        rc = sclFileDelete(SCL_MODE_WAIT, item, qn::shared::deleteMode(word));
        if (rc != 0) ErrorMessage(MB_QN_ERROR, rc, 0, this, item->name, -1);
        break;
      }
      default:
        return false;
    }
    // A failed operation keeps the warning up for another choice.
    if (rc != 0) return true;
    if (auto* noMore = control<QAbstractButton>(kNoMore); noMore && noMore->isChecked())
      request_.kind |= VWR_NO_MESSAGE;
    accept();
    return true;
  }

 private:
  // A choice the warning does not offer cannot be made by its key either.
  bool isShown(u32 id) const {
    QWidget* w = control(id);
    return w && !w->isHidden();
  }

  VirusWarningRequest& request_;
  FoundItem* item_;
  TaskAction action_;
  bool stopped_ = false;
};

}  // namespace

QN_API u32 comVirusMessage(VirusWarningRequest* request) {
  if (request == nullptr || (request->item == nullptr && request->finding == nullptr))
    return plat::kErrInvalidParameter;
  FoundItem own{};
  FoundItem* found = request->item;
  if (found == nullptr) {
    // The finding points 16 bytes into its message body.
    if (sclInitResult(&own, request->finding - 16) != 0) return plat::kErrInvalidParameter;
    found = &own;
  }
  FoundItem& item = *found;
  const std::string object(item.name, strnlen(item.name, sizeof item.name));
  const std::string task = request->displayName ? *request->displayName : "";
  Quarn32PlaySound("VirusFound", false);
  if (request->runVirus && !request->runVirus->empty())
    comRunCmdLines(*request->runVirus, object.c_str(), virusName(item).c_str(), task.c_str());
  if (request->netAlert && !request->netAlert->empty()) {
    const std::string text = object + ": " + virusName(item);
    NetAlertMessage(*request->netAlert, request->userName ? *request->userName : "", text);
  }
  const TaskAction action = taskAction(*request, item);
  const ReportFile report = request->reportHandle;
  if (report != kNoReportFile) sclProcessReport(report, &item, nullptr);
  u32 rc = 0;
  switch (action.kind) {
    case FA_KIND_NONE:
      return 0;
    case FA_KIND_DELETE:
      sclFileDelete(SCL_MODE_WAIT, &item, qn::shared::deleteMode(action.flags));
      break;
    case FA_KIND_MOVE: {
      const u32 mode = qn::shared::moveMode(action.flags);
      const std::string target = CreateMoveName(object, request->moveFolder, mode);
      sclFileMove(SCL_MODE_WAIT, &item, target.c_str(), mode);
      break;
    }
    case FA_KIND_REPAIR:
      sclFileRepair(SCL_MODE_WAIT, &item, qn::shared::repairMode(action.flags));
      break;
    default: {  // the message and the query
      if (request->kind & VWR_NO_MESSAGE) return 0;
      VirusDlg dlg(*request, found, action);
      if (dlg.DoModal() < 0) return 0;
      if (dlg.stopped()) rc = ERROR_QN_CANCELLED;
      break;
    }
  }
  // What was done to the finding (a failure too: the item keeps its status).
  if (report != kNoReportFile && (item.flags >> FOUND_OP_SHIFT) != 0) sclProcessOper(report, &item);
  return rc;
}
