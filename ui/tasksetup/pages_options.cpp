/*
 * Copies task settings between the shared TaskConfig and the controls of four dialog templates.
 * Each constructor picks its template by number, hides what the task type does not use and loads
 * the fields; Save reads the controls back and sets modified. The pages keep no copy of the
 * settings, so an edit lives only in the controls until Save runs. Packing into flag words is left
 * to paired helpers such as readReport and writeReport, and both halves of a pair must agree on
 * the same bits.
 */
#include "ui/tasksetup/pages_options.h"

#include <QAbstractButton>
#include <QSlider>
#include <QTreeWidget>

#include "outside/shared/ui/qnshared_ui.h"
#include "ui/tasksetup/page_server.h"
#include "ui/tasksetup/page_strings.h"

namespace tasksetup {

namespace {

QString optionsQs(const std::string& s) { return QString::fromStdString(s); }

// An id for which control gives no button is skipped, so callers pass ids without testing that the
// template has them.
void check(plat::ui::TemplateDialog& d, u32 id, bool on) {
  if (auto* b = d.control<QAbstractButton>(id)) b->setChecked(on);
}
// A missing button reads as unchecked. A hidden one still reports its state, and the Save methods
// rely on that to write back settings the user cannot see.
bool isChecked(const plat::ui::TemplateDialog& d, u32 id) {
  auto* b = d.control<QAbstractButton>(id);
  return b && b->isChecked();
}
// Hiding does not clear a control: fill still loads it and Save still reads it, so the stored
// value survives.
void hideControls(plat::ui::TemplateDialog& d, std::initializer_list<u32> ids) {
  for (u32 id : ids)
    if (QWidget* w = d.control(id)) w->hide();
}

constexpr u32 kUseDefault = 1139, kCount = 1084;
// The count the server uses for a task without one of its own.
constexpr i32 kServerStatCount = 10;

}  // namespace

RunOptionsPage::RunOptionsPage(TaskConfig& config, QWidget* dialog, QWidget* area)
    : TaskPage(config, 10034, dialog, area) {
  helpId_ = 4100;
  image_ = 32;
  const u32 type = config.taskType;
  hideControls(*this, {1053});
  // The tests are independent and their effects add up: a type with both TT_FAST_SCANNER and
  // TT_BATCH loses 1003 and 1000.
  if (type & TT_SCREEN_SAVER) hideControls(*this, {1000, 1001, 1003});
  if (type & TT_FAST_SCANNER) hideControls(*this, {1003});
  if (type & TT_BATCH) hideControls(*this, {1000});
  if (type & TT_SIMPLE_UI) hideControls(*this, {1000, 1001});
  fill();
}

std::string RunOptionsPage::GetTitle() { return pageString(41544); }

void RunOptionsPage::fill() {
  const TaskConfig& c = config();
  // Save walks the same table with setRunCheck, so a new row in kRunChecks is both loaded and
  // stored without further code here.
  for (const RunCheck& r : kRunChecks) check(*this, r.controlId, runCheckValue(r, c.flagsEngine, c.flagsGui));
  // kDefaultStatCount is a marker, not a count to show. With it stored the field reads 10 and is
  // disabled; with 25 stored it reads 25 and can be edited.
  const bool useDefault = c.statSendCount == kDefaultStatCount;
  check(*this, kUseDefault, useDefault);
  setText(kCount, std::to_string(useDefault ? kServerStatCount : c.statSendCount));
  enable(kCount, !useDefault);
}

// Checking the box replaces a typed number with 10. Unchecking leaves that 10 in the field as the
// starting value for an edit.
void RunOptionsPage::followDefault() {
  const bool useDefault = isChecked(*this, kUseDefault);
  if (useDefault) setText(kCount, std::to_string(kServerStatCount));
  enable(kCount, !useDefault);
}

// The result is false even for the click that is acted on here.
bool RunOptionsPage::onNotify(u32 id, int code) {
  if (id == kUseDefault && code == plat::ui::kClicked) followDefault();
  return false;
}

void RunOptionsPage::Save() {
  TaskConfig& c = config();
  for (const RunCheck& r : kRunChecks) setRunCheck(r, isChecked(*this, r.controlId), &c.flagsEngine, &c.flagsGui);
  // The box is passed along with the text because the field shows 10 in both cases: the text alone
  // cannot tell the server's default from a typed 10.
  c.statSendCount = statCountOfText(isChecked(*this, kUseDefault), text(kCount));
  c.modified = true;
}

ArchivesPage::ArchivesPage(TaskConfig& config, QWidget* dialog, QWidget* area)
    : TaskPage(config, 10051, dialog, area) {
  helpId_ = 4114;
  image_ = 100;
  auto* list = control<QTreeWidget>(1140);
  // Save returns early in the same case, so without the list the stored flags stay untouched.
  if (!list) return;
  list->setHeaderHidden(true);
  const u32 packs = pageServer().packs(config.session);
  for (const ArchiveKind& kind : kArchiveKinds) {
    // Only the kinds the server reports for this session get a row, so the list may cover just
    // part of the archive bits in flagsFile.
    if (!(packs & kind.packBit)) continue;
    auto* item = new QTreeWidgetItem(list, {optionsQs(pageString(kind.nameId))});
    // The bit travels with the row, so Save does not depend on the row order or on asking the
    // server again.
    item->setData(0, Qt::UserRole, kind.fileBit);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, (config.flagsFile & kind.fileBit) ? Qt::Checked : Qt::Unchecked);
  }
}

std::string ArchivesPage::GetTitle() { return pageString(41554); }

void ArchivesPage::Save() {
  auto* list = control<QTreeWidget>(1140);
  if (!list) return;
  // Two masks are needed to tell an unchecked kind from one that had no row. With rows for 0x1 and
  // 0x4 and only the first checked, shown is 0x5 and checked is 0x1.
  u32 shown = 0, checked = 0;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list->topLevelItem(i);
    const u32 bit = item->data(0, Qt::UserRole).toUInt();
    shown |= bit;
    if (item->checkState(0) == Qt::Checked) checked |= bit;
  }
  config().flagsFile = writeArchives(config().flagsFile, shown, checked);
  config().modified = true;
}

PriorityPage::PriorityPage(TaskConfig& config, QWidget* dialog, QWidget* area)
    : TaskPage(config, 10043, dialog, area) {
  helpId_ = 4101;
  image_ = 63;
  // The slider takes the place of its frame in the template.
  QWidget* frame = control(1046);
  // The slider is made even when the frame is missing, since Save reads it without a null test.
  // The page is its parent and deletes it.
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName("PrioritySlider");
  // The five positions are 0 to 4; priorityPosition and priorityOfPosition translate between them
  // and the stored priority.
  slider_->setRange(0, 4);
  slider_->setPageStep(1);
  slider_->setTickPosition(QSlider::TicksBelow);
  slider_->setTickInterval(1);
  if (frame) {
    slider_->setGeometry(frame->geometry());
    frame->hide();
  }
  slider_->setValue(priorityPosition(config.priority));
}

std::string PriorityPage::GetTitle() { return pageString(41550); }

void PriorityPage::Save() {
  config().priority = priorityOfPosition(slider_->value());
  config().modified = true;
}

namespace {
constexpr u32 kWrite = 1030, kOverwrite = 1051, kLevelClean = 1021, kLevelFindings = 1020,
              kLevelAll = 1024, kErrors = 1103, kResidentA = 1104, kResidentB = 1105,
              kDefaultFile = 1101, kNamedFile = 1102, kFileName = 1032;
}  // namespace

ReportPage::ReportPage(TaskConfig& config, QWidget* dialog, QWidget* area)
    : TaskPage(config, 10041, dialog, area) {
  helpId_ = 4102;
  image_ = 45;
  // These controls are only hidden, so their values are still loaded below and written back by
  // Save.
  if (!(config.taskType & TT_RESIDENT)) hideControls(*this, {kResidentA, kResidentB, 1004, 1247});
  const ReportValues v = readReport(config.flagsGui, config.reportFile);
  check(*this, kWrite, v.write);
  check(*this, kOverwrite, v.overwrite);
  // Every level other than 1 and 2 selects kLevelAll, and Save stores 0 when neither of the first
  // two buttons is checked.
  check(*this, v.level == 1 ? kLevelClean : v.level == 2 ? kLevelFindings : kLevelAll, true);
  check(*this, kErrors, v.everything);
  check(*this, kResidentA, v.residentA);
  check(*this, kResidentB, v.residentB);
  check(*this, v.defaultFile ? kDefaultFile : kNamedFile, true);
  setText(kFileName, v.file);
  enable(kFileName, !v.defaultFile);
}

std::string ReportPage::GetTitle() { return pageString(41548); }

bool ReportPage::checked(u32 id) const { return isChecked(*this, id); }

bool ReportPage::onNotify(u32 id, int code) {
  if ((id == kDefaultFile || id == kNamedFile) && code == plat::ui::kClicked)
    enable(kFileName, checked(kNamedFile));
  return false;
}

// An empty name is refused only if a report is written to a named file; with kWrite off or the
// default file chosen it passes.
bool ReportPage::Validate() {
  if (checked(kWrite) && checked(kNamedFile) && text(kFileName).empty()) {
    InfoWindow(2050, this, "");
    if (QWidget* edit = control(kFileName)) edit->setFocus();
    return false;
  }
  return true;
}

void ReportPage::Save() {
  ReportValues v;
  v.write = checked(kWrite);
  v.overwrite = checked(kOverwrite);
  v.level = checked(kLevelClean) ? 1 : checked(kLevelFindings) ? 2 : 0;
  v.everything = checked(kErrors);
  v.residentA = checked(kResidentA);
  v.residentB = checked(kResidentB);
  // Derived from kNamedFile alone, so having neither button checked counts as the default file.
  v.defaultFile = !checked(kNamedFile);
  v.file = text(kFileName);
  writeReport(v, &config().flagsGui, &config().reportFile);
  config().modified = true;
}

}  // namespace tasksetup
