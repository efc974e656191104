// The update source dialog: the address, interval and switches of each update type, over the
// sections the Updates page read. UI thread only.
#pragma once
#include "outside/shared/ui/quarn_dlg.h"
#include "ui/progsetup/server_values.h"

namespace progsetup {

class UpdateSourceDlg : public CQuarnDlg {
  Q_OBJECT

 public:
  // `internet`: the http and ftp schemes are offered.
  UpdateSourceDlg(const UpdateSections& sections, bool internet, QWidget* owner);
  bool OnInitDialog() override;
  // The sections after OK (as given until then).
  const UpdateSections& sections() const { return sections_; }
  // The section shown now.
  int shown() const { return shown_; }

 protected:
  bool onCommand(u32 id) override;
  bool onNotify(u32 id, int code) override;

 private:
  void show(int section);
  void keepShown();
  void followScheme();
  void browse();

  UpdateSections sections_;
  bool internet_;
  int shown_ = -1;
};

// Runs the dialog; true after OK with the sections changed.
bool editUpdateSources(UpdateSections* sections, bool internet, QWidget* owner);

}  // namespace progsetup
