// The run options (10034), archives (10051), priority (10043) and report (10041) pages.
#pragma once
#include "ui/tasksetup/page_values.h"
#include "ui/tasksetup/task_page.h"

class QSlider;

namespace tasksetup {

// Beside the flag checks this page handles the count that may follow the server's default.
class RunOptionsPage : public TaskPage {
  Q_OBJECT

 public:
  RunOptionsPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override { return true; }
  void Save() override;
  std::string GetTitle() override;

 protected:
  // Reloads the controls from the config on each showing, so edits not saved before the page was
  // left are lost.
  void onShown() override { fill(); }
  bool onNotify(u32 id, int code) override;

 private:
  void fill();
  void followDefault();
};

// Keeps no list of its own: the rows carry the bits from the constructor to Save.
class ArchivesPage : public TaskPage {
  Q_OBJECT

 public:
  ArchivesPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override { return true; }
  void Save() override;
  std::string GetTitle() override;
};

class PriorityPage : public TaskPage {
  Q_OBJECT

 public:
  PriorityPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override { return true; }
  void Save() override;
  std::string GetTitle() override;
  QSlider* slider() const { return slider_; }

 private:
  // Set once in the constructor and owned by the page through Qt's parent link; it must not be
  // deleted elsewhere.
  QSlider* slider_ = nullptr;
};

class ReportPage : public TaskPage {
  Q_OBJECT

 public:
  ReportPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  // Refuses a named report file without a name.
  bool Validate() override;
  void Save() override;
  std::string GetTitle() override;

 protected:
  bool onNotify(u32 id, int code) override;

 private:
  bool checked(u32 id) const;
};

}  // namespace tasksetup
