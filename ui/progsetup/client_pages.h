// The settings pages of the console's own settings: check boxes and radio buttons over bits of
// settings words (one table-driven page class), the switch lists, the limits and the autologin.
// UI thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/drives.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "ui/progsetup/check_list.h"
#include "ui/progsetup/config_page.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace progsetup {

// Facts of the machine that decide what the pages show.
struct PageEnvironment {
  bool tcpip = false;  // the network layer is up
  bool orx = false;    // the maker's own network domain
  bool win4 = true;    // list label editing exists
  static PageEnvironment current();
};

// A check box on a bit of a settings word.
struct CheckBit {
  u32 id, word, bit;
};
// A radio button standing for bits of a settings word; a group's choices are in reading order:
// the first whose bits are all set is on, else the one without bits.
struct RadioBits {
  u32 id, word, bits;
};
struct WordMask {
  u32 word, mask;
};
struct CheckPageSpec {
  u32 templateId, helpId, titleId;
  std::vector<CheckBit> checks;
  std::vector<std::vector<RadioBits>> radios;
  std::vector<WordMask> masks;
  std::vector<std::pair<u32, u32>> enabledWhile;  // control, the check box it follows
  std::vector<u32> tcpipOnly;                     // hidden without the network layer
  CheckBit orxOnly{};   // shown and stored only on the maker's domain (id 0: none)
  u32 win4Only = 0;     // disabled without list label editing
};

// General, Appearance, Behaviour, Task dialog style and Options.
const std::vector<CheckPageSpec>& checkPageSpecs();

class CheckBoxPage : public ConfigPage {
  Q_OBJECT

 public:
  CheckBoxPage(const CheckPageSpec& spec, PageEnvironment env, void* server, CConfigInfo* config,
               QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  void MakeThreeState() override;

 protected:
  void initPage() override;
  bool onNotify(u32 id, int code) override;

 private:
  bool checked(u32 id) const;
  void setChecked(u32 id, bool on);
  void updateEnabling();
  bool stored(u32 word) const;

  const CheckPageSpec& spec_;
  PageEnvironment env_;
};

// Two lists of named switches over settings words +44 and +48.
class SwitchesPage : public ConfigPage {
  Q_OBJECT

 public:
  SwitchesPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  static const std::vector<BitRow>& rows(int list);  // 0: +44, 1: +48

 protected:
  void initPage() override;
};

// The result limits: bits 7 and 8 of +64 and the two counts +68 and +72.
class LimitsPage : public ConfigPage {
  Q_OBJECT

 public:
  LimitsPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  void MakeThreeState() override;

 protected:
  void initPage() override;
  bool onNotify(u32 id, int code) override;

 private:
  void updateEnabling();
  void clamp(u32 spin, int top);
};

// Who logs in by itself, where: bits 5, 6, 9 and 10 of +16 and the Autologin values of the
// user's settings key; the password lives in QnShared's private credentials file.
class AutologinPage : public ConfigPage {
  Q_OBJECT

 public:
  // The computers and computer groups offered (copied from QnShared's lists).
  struct Computer {
    std::string name;
    u32 address;
  };
  AutologinPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;

  // A password an older version left in the settings key moves to the credentials file; the
  // key's copy goes only once the file holds it. 0 or the file's error.
  static u32 movePasswordFromHive();

 protected:
  void initPage() override;
  bool onNotify(u32 id, int code) override;

 private:
  void updateEnabling();
  bool on(u32 id) const;

  std::vector<Computer> computers_;
  std::vector<std::string> computerGroups_;
};

// What the simple console allows: [Client] SB_* keys, a check box on while its key is 0.
class RestrictionsPage : public ConfigPage {
  Q_OBJECT

 public:
  RestrictionsPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  void MakeThreeState() override;

 protected:
  void initPage() override;
};

// The areas behind the simple console's area buttons: [Client] SA_* keys.
class ButtonAreasPage : public ConfigPage {
  Q_OBJECT

 public:
  ButtonAreasPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;

 protected:
  void initPage() override;
};

// The simple console's own areas: [Client] SA_Custom, parts ended by ';'.
class CustomAreasPage : public ConfigPage {
  Q_OBJECT

 public:
  // Edits a row's text outside the list; true when confirmed.
  using TextEditor = std::function<bool(std::string* text, QWidget* owner)>;
  // Chooses a connected folder; true with its path.
  using FolderChooser = std::function<bool(std::string* path, QWidget* owner)>;

  CustomAreasPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  QTreeWidget* list() const;
  void setTextEditor(TextEditor editor) { editor_ = std::move(editor); }
  void setFolderChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }

 protected:
  void initPage() override;
  bool onCommand(u32 id) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void addNew();
  void editRow(QTreeWidgetItem* item, bool isNew);
  void deleteSelected();
  void addFolder();
  QTreeWidgetItem* insertRow(int at, const std::string& text);

  TextEditor editor_;
  FolderChooser chooser_;
};

// A row of the folder choice: its text, image and path.
struct FolderRow {
  std::string text, path;
  int image;
};
// The rows for the drives and network folders found; volumeName reads a drive's label.
std::vector<FolderRow> folderRows(const std::vector<ConnectedFolder>& folders,
                                  const std::function<std::string(const std::string&)>& volumeName);

// The choice of a connected folder (10028).
class NetFolderDlg : public CQuarnDlg {
 public:
  NetFolderDlg(std::vector<FolderRow> rows, QWidget* parent);
  bool OnInitDialog() override;
  const std::string& path() const { return path_; }
  QTreeWidget* list() const { return list_; }
  // The drives and network folders of this machine.
  static std::vector<FolderRow> currentRows();

 protected:
  bool onCommand(u32 id) override;
  bool onNotify(u32 id, int code) override;

 private:
  std::vector<FolderRow> rows_;
  std::string path_;
  QTreeWidget* list_ = nullptr;
};

// The product language: a row per language module that loads, with whether its help exists.
class LanguagePage : public ConfigPage {
  Q_OBJECT

 public:
  LanguagePage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  QTreeWidget* list() const;
  u32 chosen() const { return chosen_; }

 protected:
  void initPage() override;
  bool onNotify(u32 id, int code) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void choose();

  u32 current_ = 0, chosen_ = 0;
};

// The page of a template among the ones above, or null.
ConfigPage* makeClientPage(u32 templateId, void* server, CConfigInfo* config, QWidget* dialog);

}  // namespace progsetup
