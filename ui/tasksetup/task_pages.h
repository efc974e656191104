// The pages of a task's identity, kind, engines, file types, virus actions, icons, continuation,
// screen saver and programs. Each is built from its template in QnLangCfg and keeps its choices
// in the controls until Save. UI thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/tasksetup/page_rules.h"
#include "ui/tasksetup/task_page.h"

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace tasksetup {

// The dialogs these pages open that another part of the module makes; an unset one counts as
// cancelled.
struct TaskPageDialogs {
  // Standard engines (10029): the engine bits (0x3) and flagsEngine & 0x50000; true on OK.
  std::function<bool(QWidget* owner, u32* engineBits, u32* engineFlags)> engines;
  // Macro engines (10030): flagsEngine & 0x20000000.
  std::function<bool(QWidget* owner, u32* engineFlags)> macro;
  // Integrity (10031): flagsEngine & 0x7000000 and flagsGui & 0x80.
  std::function<bool(QWidget* owner, u32* engineFlags, u32* guiFlags)> integrity;
  // Icon choice (10054): an icon number from 1 to 33.
  std::function<bool(QWidget* owner, u8* icon)> icon;
};
TaskPageDialogs& taskPageDialogs();

// Registers the makers of the pages below with TaskPageFactory.
void RegisterTaskPages();

// A page of the table whose title, help id and image come from the factory's list.
class RulePage : public PlainTaskPage {
 public:
  RulePage(TaskConfig& config, u32 templateId, QWidget* dialog, QWidget* area);

 protected:
  bool checked(u32 id) const;
  void setChecked(u32 id, bool on);
  void setShown(u32 id, bool on);
  // The information box of a refusal; the control gets the focus with its text selected.
  void refuse(u32 stringId, u32 focusId = 0);
  // Stores a new type word and asks the dialog to rebuild its pages.
  void changeType(u32 type, uintptr_t savePagesFirst);
  static std::string str(u32 id);
};

class GeneralPage : public RulePage {
 public:
  GeneralPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override;
  void Save() override;

 protected:
  bool onNotify(u32 id, int code) override;

 private:
  std::vector<std::pair<std::string, std::string>> owners_;  // user name, its group
};

class KindPage : public RulePage {
 public:
  KindPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override { return true; }
  void Save() override;

 protected:
  bool onNotify(u32 id, int code) override;
};

class EnginesPage : public RulePage {
 public:
  EnginesPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override;
  void Save() override;
  EngineChoice choice() const;

 protected:
  bool onNotify(u32 id, int code) override;
  bool onCommand(u32 id) override;

 private:
  void changed();
  void enableButtons();
  u32 engineBits_ = 0;
  bool touched_ = false;
};

class FileTypesPage : public RulePage {
 public:
  FileTypesPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override;
  void Save() override;
  FileTypesChoice choice() const;
  QTreeWidget* list() const;
  // The types pop-up's commands and buttons.
  bool onCommand(u32 id) override;

 protected:
  bool onNotify(u32 id, int code) override;
  void onShown() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fill();
  void toggleKind(u32 kind);
  QTreeWidgetItem* addPattern(const std::string& pattern);
  void showPopup(const QPoint& at);
};

class VirusActionsPage : public RulePage {
 public:
  VirusActionsPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override { return true; }
  void Save() override;
  void GetToolTipText(u32 controlId, std::string* text) override;
  const VirusActions& actions() const { return actions_; }

 protected:
  bool onNotify(u32 id, int code) override;
  bool onCommand(u32 id) override;
  void onShown() override;

 private:
  QComboBox* combo(int caseIndex) const;
  void showOneAction();
  void enableButtons();
  VirusActions actions_;
  bool filling_ = true;  // the combos' own first selection is no choice
};

class IconsPage : public RulePage {
 public:
  IconsPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override { return true; }
  void Save() override;
  u8 icon(int index) const { return icons_[index]; }

 protected:
  bool onCommand(u32 id) override;

 private:
  u8 icons_[4] = {};
};

class ContinuationPage : public RulePage {
 public:
  ContinuationPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override;
  void Save() override;

 protected:
  bool onCommand(u32 id) override;
};

class ScreenSaverPage : public RulePage {
 public:
  ScreenSaverPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override;
  void Save() override;
  // The folders whose programs are listed as screen savers.
  static std::vector<std::string>& saverFolders();

 protected:
  bool onNotify(u32 id, int code) override;
  bool onCommand(u32 id) override;

 private:
  void fill();
  void refresh();
};

class ProgramsPage : public RulePage {
 public:
  ProgramsPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  bool Validate() override { return true; }
  void Save() override;
};

}  // namespace tasksetup
