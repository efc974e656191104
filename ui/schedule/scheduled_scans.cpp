/*
 * Shows a unit folder's timers in a tree and lets the user add, reschedule and delete them.
 * ScheduledScansDlg turns buttons, keys and row activation into calls on a SchedulerInterface, and
 * SchedulerLink carries them out through plat::sched. The folder is the source of truth: after a
 * successful change the tree is cleared and filled again, so item pointers and row numbers do not
 * survive one. Each row keeps its unit name and first calendar text as item data, which Delete and
 * Properties read back. ScheduledScansDialog checks for the service manager before it wires these
 * parts together.
 */
#include "ui/schedule/scheduled_scans.h"

#include <QKeyEvent>
#include <QTreeWidget>
#include <ctime>
#include <random>

#include "core/folders.h"
#include "outside/shared/qnshared.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/module.h"
#include "platform/win/win_error.h"
#include "ui/common/proportional_list.h"

namespace {

constexpr u32 kTemplate = 10023;
constexpr u32 kHelpId = 24579;
constexpr u32 kDialogFlags = 0x2300;
constexpr u32 kList = 1140, kHeader = 1141;
constexpr u32 kAdd = 1022, kDelete = 1023, kProperties = 1160, kRule = 1227, kOk = 1;
constexpr u32 kNoScheduler = 22080, kTaskRefused = 41522, kNamesTaken = 41523,
              kNotScheduled = 41525;
constexpr int kNameRole = Qt::UserRole;
constexpr int kCalendarRole = Qt::UserRole + 1;
const char* const kConsole = "QnConsole";

std::string programFolder() {
  std::string path = orxGetROFolder();
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// QnForms's task choice, bound by name from the program folder.
u32 chooseWithForms(std::string* task, QWidget* owner) {
  // Constructed on the first call and kept until the program ends, so later choices reuse the same
  // module.
  static plat::Module forms(programFolder() + "QnForms.so");
  if (!forms.loaded()) return plat::kErrAccessDenied;
  auto fn = reinterpret_cast<u32 (*)(std::string*, QWidget*)>(forms.symbol("_dlgContinueTree@8"));
  return fn ? fn(task, owner) : plat::kErrAccessDenied;
}

plat::sched::Schedule nowOnce() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  plat::sched::Schedule s;
  // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 becomes year 2024,
  // month 1.
  s.year = local.tm_year + 1900;
  s.month = local.tm_mon + 1;
  s.day = local.tm_mday;
  s.hour = local.tm_hour;
  s.minute = local.tm_min;
  return s;
}

}  // namespace

SchedulerLink::SchedulerLink(std::string folder, std::string program, ChooseTask choose,
                             EditSchedule edit, std::function<unsigned()> nameStart)
    : folder_(std::move(folder)),
      program_(std::move(program)),
      choose_(std::move(choose)),
      edit_(std::move(edit)),
      nameStart_(std::move(nameStart)) {}

int SchedulerLink::InitColumns(QTreeWidget* list) {
  const auto& chain = plat::ui::currentChain();
  list->setColumnCount(2);
  list->setHeaderLabels({QString::fromStdString(chain.string(41520)),
                         QString::fromStdString(chain.string(41521))});
  // The frame takes its width on both sides: a list 302 wide with a frame of 1 gives two columns
  // of 150.
  const int half = (list->width() - 2 * list->frameWidth()) / 2;
  list->setColumnWidth(0, half);
  list->setColumnWidth(1, half);
  return 2;
}

void SchedulerLink::Fill(QTreeWidget* list) {
  for (const auto& run : plat::sched::listRuns(folder_, kConsole)) {
    std::string when;
    for (const auto& c : run.calendars) when += (when.empty() ? "" : ", ") + c;
    auto* item = new QTreeWidgetItem(
        {QString::fromStdString(run.argument), QString::fromStdString(when)});
    item->setData(0, kNameRole, QString::fromStdString(run.name));
    // Column 1 shows every calendar of the run, but just the first is kept for editing, so
    // Properties starts from that one and passes back a single calendar.
    item->setData(0, kCalendarRole,
                  run.calendars.empty() ? QString() : QString::fromStdString(run.calendars[0]));
    list->addTopLevelItem(item);
  }
}

bool SchedulerLink::Add(QTreeWidget* list, QWidget* dialog) {
  std::string task;
  // Any nonzero result ends the call without a message, whether the user cancelled or the chooser
  // could not be reached.
  if (!choose_ || choose_(&task, dialog) != 0) return false;
  // Checked before the schedule is asked for, so that nobody fills in a schedule for a task that
  // is then refused.
  if (plat::sched::checkArgument(task) != 0) {
    ErrorMessage(MB_QN_ERROR, 0, kTaskRefused, dialog, task.c_str(), 0);
    return false;
  }
  plat::sched::Schedule s = nowOnce();
  if (!edit_ || !edit_(&s, dialog)) return false;
  plat::sched::TimedRun run;
  run.program = program_;
  run.argument = task;
  run.calendars = {plat::sched::calendarText(s)};
  if (run.calendars[0].empty()) return false;
  // The number is where the search for a free unit name starts; without nameStart_ it starts at 0.
  u32 rc = plat::sched::installRun(folder_, "Quarn", nameStart_ ? nameStart_() : 0, run);
  if (rc != 0) {
    ErrorMessage(MB_QN_ERROR, rc, rc == plat::kErrAlreadyExists ? kNamesTaken : kNotScheduled,
                 dialog, nullptr, 0);
    return false;
  }
  Clear(list);
  Fill(list);
  return true;
}

void SchedulerLink::Delete(QTreeWidget* list, int row) {
  QTreeWidgetItem* item = list->topLevelItem(row);
  if (!item) return;
  // When removal fails the list is left as it was, with the row still in it.
  if (plat::sched::uninstallRun(folder_, item->data(0, kNameRole).toString().toStdString()) != 0)
    return;
  Clear(list);
  Fill(list);
}

void SchedulerLink::Properties(QTreeWidget* list, int row) {
  QTreeWidgetItem* item = list->topLevelItem(row);
  if (!item) return;
  // The current time fills every date and time field first, and the row's calendar text is then
  // read over it.
  plat::sched::Schedule s = nowOnce();
  plat::sched::parseCalendar(item->data(0, kCalendarRole).toString().toStdString(), s);
  if (!edit_ || !edit_(&s, list->window())) return;
  plat::sched::TimedRun run;
  // The unit is identified by its name alone; program and argument stay at their defaults in this
  // request.
  run.name = item->data(0, kNameRole).toString().toStdString();
  run.calendars = {plat::sched::calendarText(s)};
  if (run.calendars[0].empty() || plat::sched::rescheduleRun(folder_, run) != 0) return;
  Clear(list);
  Fill(list);
}

void SchedulerLink::Clear(QTreeWidget* list) { list->clear(); }

int GetSchedulerMethod() { return plat::sched::userManagerRuns() ? 2 : 0; }

ScheduledScansDlg::ScheduledScansDlg(SchedulerInterface& link, QWidget* parent)
    : CQuarnDlg(kDialogFlags, kTemplate, parent), link_(link) {
  SetHelpId(kHelpId);
}

bool ScheduledScansDlg::OnInitDialog() {
  if (!CQuarnDlg::OnInitDialog()) return false;
  list_ = control<QTreeWidget>(kList);
  if (!list_) return false;
  // The size the dialog opens with becomes the smallest it can be given.
  setMinimumSize(size());
  setAnchor(kList, plat::ui::kAnchorLeft | plat::ui::kAnchorTop | plat::ui::kAnchorRight |
                       plat::ui::kAnchorBottom);
  for (u32 id : {kAdd, kProperties, kDelete}) setAnchor(id, plat::ui::kAnchorRight | plat::ui::kAnchorTop);
  for (u32 id : {kRule, kOk}) setAnchor(id, plat::ui::kAnchorRight | plat::ui::kAnchorBottom);
  list_->installEventFilter(this);
  // The order matters: the columns are made first, their count goes to Setup, and the rows come
  // last.
  const int columns = link_.InitColumns(list_);
  columns_ = new ProportionalListCtrl(list_);
  columns_->Setup(columns, kHeader);
  link_.Fill(list_);
  return true;
}

// Gives -1 when there is no list, no current item, or the current item is not at the top level.
int ScheduledScansDlg::selectedRow() const {
  QTreeWidgetItem* item = list_ ? list_->currentItem() : nullptr;
  return item ? list_->indexOfTopLevelItem(item) : -1;
}

bool ScheduledScansDlg::onCommand(u32 id) {
  if (!list_) return CQuarnDlg::onCommand(id);
  if (id == kAdd) {
    link_.Add(list_, this);
    return true;
  }
  // With no row selected the command is still consumed, and nothing happens.
  if (id == kDelete || id == kProperties) {
    const int row = selectedRow();
    if (row >= 0) {
      if (id == kDelete) link_.Delete(list_, row);
      else link_.Properties(list_, row);
    }
    return true;
  }
  return CQuarnDlg::onCommand(id);
}

bool ScheduledScansDlg::onNotify(u32 id, int code) {
  if (id == kList && code == plat::ui::kActivated) {
    onCommand(kProperties);
    return true;
  }
  return CQuarnDlg::onNotify(id, code);
}

bool ScheduledScansDlg::onKey(int key) {
  switch (key) {
    case Qt::Key_Insert:
      onCommand(kAdd);
      return true;
    case Qt::Key_Delete:
      onCommand(kDelete);
      return true;
    case Qt::Key_Space:
    case Qt::Key_F2:
      onCommand(kProperties);
      return true;
    default:
      return false;
  }
}

// Keys get here when the focused widget leaves them unhandled. With the focus in the list,
// eventFilter sees them first and stops those that onKey takes, so one press does not act twice.
void ScheduledScansDlg::keyPressEvent(QKeyEvent* event) {
  if (!onKey(event->key())) CQuarnDlg::keyPressEvent(event);
}

// The list would take Space and F2 for itself.
bool ScheduledScansDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress &&
      onKey(static_cast<QKeyEvent*>(event)->key()))
    return true;
  return CQuarnDlg::eventFilter(watched, event);
}

int ScheduledScansDialog(QWidget* owner) {
  if (GetSchedulerMethod() != 2) {
    ErrorMessage(MB_QN_ERROR, 0, kNoScheduler, owner, nullptr, 0);
    return -1;
  }
  // The lambda below holds seed by reference and the dialog holds link by reference, so they must
  // be declared in this order: locals are destroyed in reverse, and each user goes before what it
  // uses.
  std::random_device seed;
  SchedulerLink link(plat::sched::userUnitFolder(), programFolder() + kConsole, chooseWithForms,
                     ScheduleDialog, [&seed] { return static_cast<unsigned>(seed() % 1000); });
  ScheduledScansDlg dialog(link, nullptr);
  dialog.DoModal();
  return 0;
}
