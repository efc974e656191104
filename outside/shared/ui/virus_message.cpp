#include "outside/shared/ui/virus_message.h"

#include <QAbstractButton>

#include "client/sync/client_text.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "platform/res/format_text.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace {

constexpr u32 kTemplate = 136;
constexpr u32 kContinue = 1, kRepair = 1005, kMove = 1010, kDelete = 1011, kStop = 1019;
constexpr u32 kNoMore = 1006, kText = 1009, kObject = 1001, kVirus = 1002;
constexpr u32 kCannotRepair = 3920;
constexpr u32 kRepairBoth = 0x10000;

std::string virusName(const FoundItem& item) {
  const auto* data = reinterpret_cast<const char*>(item.data);
  return std::string(data, strnlen(data, sizeof item.data));
}

class VirusDlg : public CQuarnDlg {
 public:
  VirusDlg(VirusWarningRequest& request, FoundItem* item)
      : CQuarnDlg(0, kTemplate, static_cast<QWidget*>(request.owner)),
        request_(request),
        item_(item) {}

  bool OnInitDialog() override {
    if (!CQuarnDlg::OnInitDialog()) return false;
    const FoundItem& item = *item_;
    const std::string object(item.name, strnlen(item.name, sizeof item.name));
    const std::string task = request_.displayName ? *request_.displayName : "";
    if (request_.virusMessage && !request_.virusMessage->empty()) {
      const std::string virus = virusName(item);
      const std::string_view inserts[] = {object, virus, task};
      setText(kText, plat::formatInsertions(*request_.virusMessage, inserts));
    }
    setText(kObject, object);
    setText(kVirus, virusName(item));
    if (!task.empty()) setWindowTitle(windowTitle() + " - " + QString::fromStdString(task));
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
        stopped_ = true;
        break;
      case kRepair:
        rc = sclFileRepair(SCL_MODE_WAIT, item, kRepairBoth);
        if (rc != 0) ErrorMessage(MB_QN_ERROR, rc, kCannotRepair, this, item->name, -1);
        break;
      case kMove: {
        const std::string target =
            CreateMoveName(item->name, request_.moveFolder, MOVE_NAME_UNIQUE);
        rc = sclFileMove(SCL_MODE_WAIT, item, target.c_str(), 0);
        if (rc != 0) ErrorMessage(MB_QN_ERROR, rc, 0, this, item->name, -1);
        break;
      }
      case kDelete:
        rc = sclFileDelete(SCL_MODE_WAIT, item, 0);
        if (rc != 0) ErrorMessage(MB_QN_ERROR, rc, 0, this, item->name, -1);
        break;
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
  VirusWarningRequest& request_;
  FoundItem* item_;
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
  if (request->kind & VWR_NO_MESSAGE) return 0;
  VirusDlg dlg(*request, found);
  if (dlg.DoModal() < 0) return 0;
  return dlg.stopped() ? ERROR_QN_CANCELLED : 0;
}
