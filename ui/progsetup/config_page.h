// The page framework of the program settings dialog: the page base every settings page derives
// from and the factory that makes a page for a template. UI thread only.
#pragma once
#include <QPointer>
#include <functional>
#include <initializer_list>
#include <string>

#include "platform/ui/template_dialog.h"
#include "platform/ui/window_message.h"

class CConfigInfo;

namespace progsetup {

inline constexpr u32 WM_SHOW_HELP = 0x565;  // wParam 1, lParam the help id
inline constexpr u32 WM_COMMAND = 0x111;    // wParam the command id
inline constexpr u32 kDefaultHelpId = 8192;
inline constexpr u32 kCmdNextPage = 32844;
inline constexpr u32 kCmdPreviousPage = 32845;
inline constexpr u32 kAcceleratorTable = 253;
// Bits of the settings object's mode word.
inline constexpr u32 kModeAdministrator = 0x1;
inline constexpr u32 kModeThreeState = 0x2;

u32 configMode(const CConfigInfo* config);
void setConfigMode(CConfigInfo* config, u32 mode);

class ConfigPage : public plat::ui::TemplateDialog {
  Q_OBJECT

 public:
  // `config` null edits the program's own settings.
  ConfigPage(void* server, CConfigInfo* config, u32 templateId, QWidget* dialog);

  // Builds the page from its template and runs its set-up; false when the template is missing.
  bool createPage();

  // True when the page changed the settings object.
  virtual bool Save() = 0;
  virtual std::string GetTitle() { return {}; }
  virtual u32 GetTemplateId() { return templateId_; }
  virtual void AttachTooltips(QObject* /*tooltips*/, QWidget* /*dialog*/) {}
  virtual void GetTooltipText(u32 /*toolId*/, std::string* /*text*/) {}
  virtual void SetHelpId(u32 id) { helpId_ = id; }
  virtual bool IsWarning() { return false; }
  virtual void MakeThreeState();
  // 1 when the control's value is marked in the settings object.
  virtual int IsMarkedControl(QWidget* /*control*/) { return 0; }

  u32 helpId() const { return helpId_; }
  int row() const { return row_; }
  void setRow(int row) { row_ = row; }
  void* server() const { return server_; }
  CConfigInfo& config() const { return *config_; }
  QWidget* dialog() const { return dialog_; }
  // Paints the marked controls in the palette's Midlight (call after the set-up marked them).
  void paintMarks();
  // A key of the settings file through the settings object (empty when it cannot be read).
  std::string readKey(const char* section, const char* key) const;
  // Writes a key through the settings object; the first failure of the page is shown. False
  // when it failed.
  bool writeKey(const char* section, const char* key, const std::string& value);
  // A check box counts as on only when fully checked (a three-state one may be undecided).
  bool isOn(u32 id) const;
  // Turns those check boxes into three-state ones.
  void makeThreeState(std::initializer_list<u32> ids);

 protected:
  // The page's own set-up after its controls exist.
  virtual void initPage() {}
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

  u32 helpId_ = kDefaultHelpId;

 private:
  void* server_;
  CConfigInfo* config_;
  u32 templateId_;
  int row_ = -1;
  bool writeErrorShown_ = false;
  QPointer<QWidget> dialog_;
};

// A row whose page has no settings built here: its template under its row's title.
class PlainConfigPage : public ConfigPage {
  Q_OBJECT

 public:
  PlainConfigPage(void* server, CConfigInfo* config, u32 templateId, QWidget* dialog,
                  u32 titleId);
  bool Save() override { return false; }
  std::string GetTitle() override;

 private:
  u32 titleId_;
};

// The page of a row that needs rights the editor lacks: its caption is a warning.
class NoRightsPage : public ConfigPage {
  Q_OBJECT

 public:
  NoRightsPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override { return false; }
  std::string GetTitle() override;
  bool IsWarning() override { return true; }
};

class ConfigPageFactory {
 public:
  using Maker = std::function<ConfigPage*(void* server, CConfigInfo* config, QWidget* dialog)>;
  // The page of a template, created from it, or null (unknown template, or one that cannot be
  // built). `titleId` names plain pages.
  static ConfigPage* Create(u32 templateId, u32 titleId, void* server, CConfigInfo* config,
                            QWidget* dialog);
  // Replaces the maker of a template (null: back to the plain page).
  static void Register(u32 templateId, Maker maker);
};

}  // namespace progsetup
