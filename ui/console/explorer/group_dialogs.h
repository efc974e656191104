// The explorer's dialogs on QnShared's computers and groups: the group dialog (423) that makes or
// edits a group, the group-computers dialog (424) with the members as a check list, and the
// server popup (161) of the status bar that logs a computer in or out. UI thread only.
#pragma once
#include <QPointer>
#include <map>
#include <string>

#include "outside/shared/qnshared.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "ui/console/ui_messages.h"

class QTreeWidget;

namespace qn::console {

using MemberMap = std::map<std::string, _SComputer*, NoCaseLess>;

// Shows the group dialog modally: 0 confirmed, ERROR_QN_CANCELLED, 8 out of memory, 0xFFFFFFFF
// for another failure. With create the record is initialised first and gains GROUP_CHANGED when
// confirmed.
u32 GroupDialog(_GROUP* group, bool create, QWidget* parent = nullptr);

class CNewGroupDlg : public CQuarnDlg {
 public:
  CNewGroupDlg(_GROUP* group, bool create, QWidget* parent);
  bool OnInitDialog() override;
  // OK: false while the dialog stays open (a name already in use).
  bool OnOK();
  void OnComputers();
  const MemberMap& Working() const { return working_; }

 protected:
  bool onCommand(u32 id) override;
  bool onNotify(u32 id, int code) override;

 private:
  void byName(bool on);
  void readFilter(_GROUP* into) const;
  void collectComputers();

  _GROUP* group_;
  bool create_;
  bool computersEdited_ = false;
  MemberMap working_;
};

class CGroupComputersDlg : public CQuarnDlg {
 public:
  CGroupComputersDlg(std::string groupName, MemberMap* members, QWidget* parent);
  bool OnInitDialog() override;
  void Fill(bool all);
  void OnOK();
  QTreeWidget* List() const;

 protected:
  bool onCommand(u32 id) override;
  bool onNotify(u32 id, int code) override;

 private:
  void addRow(const std::string& text, int image, _SComputer* record, bool checked);

  std::string groupName_;
  MemberMap* members_;
};

// The popup posts WM_CLOSE_SERVER_POPUP to its owner when it loses activation; a double click on
// a computer posts WM_SERVER_POPUP_PICK (lParam the computer) to the owner and closes: the owner
// logs it in or out, so nothing modal runs while the popup is being torn down.

class CServerPopupDlg : public plat::ui::TemplateDialog {
 public:
  explicit CServerPopupDlg(QWidget* owner);
  bool OnInitDialog();
  QTreeWidget* List() const;
  // The double click at a point of the list's viewport.
  void OnDblclk(const QPoint& at);
  // What the owner does with a picked computer: logs it out when it has a session, else in;
  // nothing when the library no longer lists it.
  static void LoginOrLogout(_SComputer* computer);

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QPointer<QWidget> owner_;
};

}  // namespace qn::console
