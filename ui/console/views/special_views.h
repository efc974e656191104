// The special panels of the layouts: CSimpleButtons (Help, Start or Stop, Quit below the reduced
// task list), CSpecialViewTask (the selected task's name, state, folder and file),
// CSpecialViewFilter (the virus list's search bar, template 421) and CSpecialViewViruses (the
// selected virus's description). Tab walks their visible controls and then moves on to the next
// pane. UI thread only.
#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <string>

#include "platform/ui/template_dialog.h"
#include "platform/ui/window_message.h"
#include "ui/forms/viruses.h"

class CConsoleTask;

namespace qn::console {

inline constexpr u32 kIdQuit = 30045, kIdStart = 30046, kIdHelp = 32899;
inline constexpr u32 kCmdProgramExit = 32847;

// Tab in a panel: the next enabled, visible control after the focused one (the panel itself
// starts before its first control) takes the focus; after the last one the panel's splitter
// frame (its grandparent) gets WM_NEXT_PANE. True: the key is used.
bool specialTabWalk(QWidget* view);
// The console task of the UI's current item with a reference on its record; null for none.
CConsoleTask* currentConsoleTask();
void releaseTask(CConsoleTask* task);

// The base: a plain child window in the button face colour.
class CSpecialView : public QWidget {
 public:
  explicit CSpecialView(QWidget* parent = nullptr);

 protected:
  bool focusNextPrevChild(bool next) override;
  bool event(QEvent* e) override;
  virtual plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) = 0;
};

class CSimpleButtons : public CSpecialView {
 public:
  explicit CSimpleButtons(QWidget* parent = nullptr);
  ~CSimpleButtons() override;
  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) override;
  void OnCommand(u32 id);
  QPushButton* Button(u32 id) const;
  QSize sizeHint() const override { return QSize(250, 45); }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void UpdateStart();
  QPushButton *quit_, *start_, *help_;
};

class CSpecialViewTask : public CSpecialView {
 public:
  explicit CSpecialViewTask(QWidget* parent = nullptr);
  ~CSpecialViewTask() override;
  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) override;
  void Update(u32 mask);
  QString Line(int index) const;  // 0 title, 1 state, 2 folder, 3 file
  int PreferredHeight() const { return preferredHeight_; }
  QSize sizeHint() const override { return QSize(200, preferredHeight_); }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void LayoutLines();
  QLabel* title_;
  QLineEdit *stateLine_, *folderLine_, *fileLine_;
  int lineHeight_ = 0;
  int preferredHeight_ = 0;
  std::string lastFolder_;
};

class CSpecialViewFilter : public plat::ui::TemplateDialog {
 public:
  explicit CSpecialViewFilter(QWidget* parent = nullptr);
  ~CSpecialViewFilter() override;
  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l);
  void ShowAdvanced(bool show);
  void Search();
  void ShowFilter(u32 value);
  bool Advanced() const { return advanced_; }
  const VirusFilterRecord& OwnFilter() const { return ownFilter_; }

 protected:
  bool event(QEvent* e) override;
  bool onCommand(u32 id) override;
  bool focusNextPrevChild(bool next) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void TrackContextMenu(const QPoint& global);
  VirusFilterRecord ownFilter_{};
  int preferredHeight_ = 0;
  std::string controlName_;
  bool advanced_ = false;
};

class CSpecialViewViruses : public CSpecialView {
 public:
  explicit CSpecialViewViruses(QWidget* parent = nullptr);
  ~CSpecialViewViruses() override;
  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) override;
  QString Text() const { return field_->toPlainText(); }
  int PreferredHeight() const;
  QSize sizeHint() const override { return QSize(200, PreferredHeight()); }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QPlainTextEdit* field_;
};

}  // namespace qn::console
