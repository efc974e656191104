// The schedule of one scan: the kind by radio buttons, the date, time, week days and month day.
#include <QCheckBox>
#include <cstdio>

#include "outside/shared/qnshared.h"
#include "platform/ui/template_dialog.h"
#include "ui/schedule/scheduled_scans.h"

namespace {

using plat::sched::Schedule;

constexpr u32 kScheduleDialogTemplate = 10060;
// kFirstKind and kMonday each begin a run of ids: the week days take 1320 to 1326.
constexpr u32 kFirstKind = 1300, kDate = 1310, kTime = 1311, kMonday = 1320, kMonthDay = 1330;
constexpr u32 kInvalid = 41524;

class ScheduleDlg : public plat::ui::TemplateDialog {
 public:
  explicit ScheduleDlg(Schedule& s, QWidget* parent) : TemplateDialog(parent), s_(s) {}

  // Fills the members, ties each to its control, and then updateData(false) copies them to the
  // screen.
  bool init() {
    if (create(kScheduleDialogTemplate) != 0) return false;
    kind_ = static_cast<int>(s_.kind);
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", s_.year, s_.month, s_.day);
    date_ = b;
    std::snprintf(b, sizeof b, "%02d:%02d", s_.hour, s_.minute);
    time_ = b;
    monthDay_ = std::to_string(s_.day);
    exchangeRadio(kFirstKind, &kind_);
    exchangeText(kDate, &date_);
    exchangeText(kTime, &time_);
    exchangeText(kMonthDay, &monthDay_);
    for (int i = 0; i < 7; ++i) {
      // Bit 0 belongs to kMonday, so weekdays 0x11 checks the first and the fifth box.
      days_[i] = (s_.weekdays >> i) & 1;
      exchangeCheck(kMonday + i, &days_[i]);
    }
    updateData(false);
    return true;
  }

 protected:
  bool onCommand(u32 id) override {
    if (id != 1) return TemplateDialog::onCommand(id);
    updateData(true);
    // Read into a fresh object, so refused input leaves the caller's schedule untouched and the
    // dialog open.
    Schedule s;
    if (!read(s)) {
      ErrorMessage(MB_QN_ERROR, 0, kInvalid, this, nullptr, 0);
      return true;
    }
    s_ = s;
    accept();
    return true;
  }

 private:
  bool read(Schedule& s) const {
    if (kind_ < 0 || kind_ > 3) return false;
    s.kind = static_cast<Schedule::Kind>(kind_);
    // The trailing %c catches leftover text: "08:30" converts two items, "08:30x" three and "08"
    // one, so comparing the count exactly refuses the last two. The date and the month day are
    // read the same way.
    char end = 0;
    if (std::sscanf(time_.c_str(), "%d:%d%c", &s.hour, &s.minute, &end) != 2) return false;
    switch (s.kind) {
      case Schedule::Kind::Once:
        if (std::sscanf(date_.c_str(), "%d-%d-%d%c", &s.year, &s.month, &s.day, &end) != 3)
          return false;
        break;
      case Schedule::Kind::Weekly:
        s.weekdays = 0;
        for (int i = 0; i < 7; ++i)
          if (days_[i] == 1) s.weekdays |= 1u << i;
        break;
      case Schedule::Kind::Monthly:
        if (std::sscanf(monthDay_.c_str(), "%d%c", &s.day, &end) != 1) return false;
        break;
      case Schedule::Kind::Daily:
        break;
    }
    // sscanf checks the form but not the ranges; a schedule for which calendarText has no text is
    // refused here.
    return !plat::sched::calendarText(s).empty();
  }

  Schedule& s_;
  int kind_ = 0;
  std::string date_, time_, monthDay_;
  int days_[7] = {};
};

}  // namespace

// Returns false both on cancel and when the dialog cannot be created. *s changes only after OK
// with valid input, and s must not be null.
bool ScheduleDialog(Schedule* s, QWidget* owner) {
  ScheduleDlg dialog(*s, owner);
  if (!dialog.init()) return false;
  return dialog.exec() == QDialog::Accepted;
}
