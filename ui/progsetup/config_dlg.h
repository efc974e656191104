// The program settings dialog: a tree of the settings pages of a row range, a caption band over
// the shown page, the dialog's place and last page in the user's settings. UI thread only.
#pragma once
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/template_dialog.h"
#include "ui/progsetup/config_table.h"

class CConfigInfo;
class CGradientStatic;
class QTreeWidget;
class QTreeWidgetItem;

namespace progsetup {

class ConfigPage;

inline constexpr u32 kConfigDlgTemplate = 10000;
inline constexpr u32 kConfigTree = 1098;
inline constexpr u32 kConfigCaption = 1293;
// Creation flags.
inline constexpr u32 kDlgAdministrator = 0x1;
inline constexpr u32 kDlgRightsGiven = 0x1000;  // bit 0 decides the rights
// Values of the user's settings key.
inline constexpr char kPlaceValue[] = "ConfProg";
inline constexpr char kLastRowValue[] = "ConfProgLast";
// Settings record word and bit that show the caption band.
inline constexpr u32 kAppearanceWord = 20;
inline constexpr u32 kShowCaption = 0x20;

// What the dialog learns of the server's connection.
struct ConnectionView {
  bool exists = false;
  bool administrator = false;
  bool noLocalPages = false;
  std::string displayName;
};

class ConfigDlg : public plat::ui::TemplateDialog {
  Q_OBJECT

 public:
  // `config` null edits the program's own settings.
  ConfigDlg(void* server, int startRow, CConfigInfo* config, QWidget* owner, u32 flags);
  ~ConfigDlg() override;

  // Builds the template and the pages. 0 or the template's error.
  u32 setUp(const ConnectionView& connection, bool tcpip);

  bool administrator() const { return administrator_; }
  // The number of pages whose Save changed the settings (after the dialog has closed).
  u32 changeCount() const { return changeCount_; }
  ConfigPage* currentPage() const { return current_; }
  int currentRow() const;
  // The row of the selected tree item (also one without a page), -1 for none.
  int selectedRow() const;
  QTreeWidget* tree() const;
  CGradientStatic* caption() const { return caption_.get(); }
  // The rows that have a tree item, in tree order.
  const std::vector<int>& rows() const { return rows_; }
  // Saves and destroys the pages (OK pressed) and stores the place; done once.
  void finishPages();

 protected:
  bool onCommand(u32 id) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

 private:
  void buildTree(const ConnectionView& connection, bool tcpip, int selectRow);
  void onCurrentChanged(QTreeWidgetItem* now);
  void movePage(bool forward);
  void showHelp();
  void storePlace();

  void* server_;
  int startRow_;
  CConfigInfo* config_;
  u32 flags_;
  bool administrator_ = false;
  bool okPressed_ = false;
  bool finished_ = false;
  bool built_ = false;
  u32 changeCount_ = 0;
  int lastRow_ = 0;
  QPoint pageOrigin_;
  std::unique_ptr<CGradientStatic> caption_;
  ConfigPage* current_ = nullptr;
  std::vector<int> rows_;
  std::vector<ConfigPage*> pages_;
};

}  // namespace progsetup
