// The scheduled scans of the user: timers of the user's service manager that start QnConsole
// with a task, listed, added, rescheduled and deleted from dialog 10023. UI thread only.
#pragma once
#include <functional>
#include <string>

#include "outside/shared/ui/quarn_dlg.h"
#include "platform/scheduler/scheduler.h"

class QTreeWidget;
class ProportionalListCtrl;

class SchedulerInterface {
 public:
  virtual ~SchedulerInterface() = default;
  virtual int InitColumns(QTreeWidget* list) = 0;  // the number of columns made
  virtual void Fill(QTreeWidget* list) = 0;
  virtual bool Add(QTreeWidget* list, QWidget* dialog) = 0;
  virtual void Delete(QTreeWidget* list, int row) = 0;
  virtual void Properties(QTreeWidget* list, int row) = 0;
  virtual void Clear(QTreeWidget* list) = 0;
};

class SchedulerLink : public SchedulerInterface {
 public:
  // The task to scan: 0 with the task, anything else when none was chosen.
  using ChooseTask = std::function<u32(std::string* task, QWidget* owner)>;
  // The schedule, edited in place: true on OK.
  using EditSchedule = std::function<bool(plat::sched::Schedule* s, QWidget* owner)>;

  // Units in folder; new ones run program. The first name tried comes from nameStart.
  SchedulerLink(std::string folder, std::string program, ChooseTask choose, EditSchedule edit,
                std::function<unsigned()> nameStart);

  int InitColumns(QTreeWidget* list) override;
  void Fill(QTreeWidget* list) override;
  bool Add(QTreeWidget* list, QWidget* dialog) override;
  void Delete(QTreeWidget* list, int row) override;
  void Properties(QTreeWidget* list, int row) override;
  void Clear(QTreeWidget* list) override;

 private:
  std::string folder_, program_;
  ChooseTask choose_;
  EditSchedule edit_;
  std::function<unsigned()> nameStart_;
};

// 2 when the user's service manager answers (scans are its timers); 0 otherwise.
int GetSchedulerMethod();

// Dialog 10023 over a scheduler.
class ScheduledScansDlg : public CQuarnDlg {
 public:
  explicit ScheduledScansDlg(SchedulerInterface& link, QWidget* parent = nullptr);
  bool OnInitDialog() override;
  QTreeWidget* list() const { return list_; }

 protected:
  bool onCommand(u32 id) override;
  bool onNotify(u32 id, int code) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int selectedRow() const;
  bool onKey(int key);

  SchedulerInterface& link_;
  QTreeWidget* list_ = nullptr;
  ProportionalListCtrl* columns_ = nullptr;
};

// The schedule of one scan (template 10060): once, daily, weekly or monthly. True on OK.
bool ScheduleDialog(plat::sched::Schedule* s, QWidget* owner);

// The program settings' scheduled scans: 0, or -1 without a user service manager (after a message).
int ScheduledScansDialog(QWidget* owner);
