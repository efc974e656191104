// The settings pages of the server's computer: its switches and counts, the virus warning, the
// alert recipients, the exclusions, the network access list, the update sources, the proxy and
// the two prefixed texts. Record values go through the page's settings object, keys of the
// settings file through its ReadProfile/WriteProfile (a copy's reach the server). UI thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/progsetup/config_page.h"
#include "ui/progsetup/server_values.h"

class QComboBox;
class QLineEdit;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace qnui {
class AlertTree;
}

namespace progsetup {

// Settings words of the server pages.
inline constexpr u32 kServerWord = 28, kServerFlagsWord = 32, kServerCountWord = 52,
                     kServerSizeWord = 60;

class ServerPage : public ConfigPage {
  Q_OBJECT

 public:
  ServerPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  void MakeThreeState() override;

 protected:
  void initPage() override;
};

class VirusWarningPage : public ConfigPage {
  Q_OBJECT

 public:
  VirusWarningPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  void MakeThreeState() override;

 protected:
  void initPage() override;
  bool onCommand(u32 id) override;

 private:
  void followNotice();
};

class ServerAlertsPage : public ConfigPage {
  Q_OBJECT

 public:
  ServerAlertsPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  qnui::AlertTree* alerts() const { return alerts_; }

 protected:
  void initPage() override;
  bool onCommand(u32 id) override;

 private:
  qnui::AlertTree* alerts_ = nullptr;
};

class ExclusionsPage : public ConfigPage {
  Q_OBJECT

 public:
  // Edits a path outside the list; true when confirmed.
  using TextEditor = std::function<bool(std::string* text, QWidget* owner)>;
  // Chooses files to add.
  using FileChooser = std::function<std::vector<std::string>(QWidget* owner)>;

  ExclusionsPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  QTreeWidget* list() const;
  // The context menu as it would open now.
  QMenu* makeMenu();
  void menuCommand(u32 id);
  std::vector<ExclusionItem> items() const;
  void setTextEditor(TextEditor editor) { editor_ = std::move(editor); }
  void setFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

 protected:
  void initPage() override;
  bool onCommand(u32 id) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTreeWidgetItem* addItem(const ExclusionItem& item, int at);
  bool addPath(const std::string& path, int at);
  void toggleArea(u32 bit);
  void addNew();
  void addFiles();
  void editPath(QTreeWidgetItem* item, bool isNew);
  void deleteSelected();
  void showMenu();
  size_t limit() const;

  TextEditor editor_;
  FileChooser chooser_;
};

// One entry of the network access list: its address text and kind (0 plain, 1 in, 2 out).
struct AccessEntry {
  std::string address;
  int kind = 0;
};

// The IP address dialog (10026): an address and its kind, given back after OK only.
class IpAddressDlg : public plat::ui::TemplateDialog {
  Q_OBJECT

 public:
  IpAddressDlg(AccessEntry entry, QWidget* owner);
  bool setUp();
  const AccessEntry& entry() const { return entry_; }

 protected:
  bool onCommand(u32 id) override;

 private:
  AccessEntry entry_;
};

class NetworkAccessPage : public ConfigPage {
  Q_OBJECT

 public:
  // Edits an entry; true after OK.
  using EntryEditor = std::function<bool(AccessEntry* entry, QWidget* owner)>;

  NetworkAccessPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  QTreeWidget* list() const;
  std::vector<AccessEntry> entries() const;
  void setEntryEditor(EntryEditor editor) { editor_ = std::move(editor); }

 protected:
  void initPage() override;
  bool onCommand(u32 id) override;
  bool onNotify(u32 id, int code) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTreeWidgetItem* addEntry(const AccessEntry& entry);
  void setEntry(QTreeWidgetItem* item, const AccessEntry& entry);
  void add();
  void edit();
  void remove();

  EntryEditor editor_;
};

// The scheme combo of an update address: "file://", the internet schemes when allowed, and an
// empty entry; an address shown as its scheme's entry and the rest in the edit.
void fillSchemes(QComboBox* combo, bool internet);
void showAddress(QComboBox* combo, QLineEdit* edit, const std::string& address);

class UpdatesPage : public ConfigPage {
  Q_OBJECT

 public:
  // The per-type sources; true after OK (the sections are then changed).
  using SourceEditor =
      std::function<bool(UpdateSections* sections, bool internet, QWidget* owner)>;
  // Starts an update now on the server: the dialog's result.
  using UpdateNow = std::function<u32(void* server, QWidget* owner)>;

  UpdatesPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  const UpdateSections& sections() const { return sections_; }
  void setSourceEditor(SourceEditor editor) { editor_ = std::move(editor); }
  void setUpdateNow(UpdateNow updateNow) { updateNow_ = std::move(updateNow); }
  // Whether the server is asked to reload its update settings by Save (tests replace it).
  std::function<u32(void* server)> refresh;

 protected:
  void initPage() override;
  bool onCommand(u32 id) override;

 private:
  void show();
  void takeBack();

  UpdateSections sections_;
  bool internet_ = true;
  SourceEditor editor_;
  UpdateNow updateNow_;
};

class ProxyPage : public ConfigPage {
  Q_OBJECT

 public:
  ProxyPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;

 protected:
  void initPage() override;

 private:
  std::string proxy_, port_;
};

class PrefixedTextsPage : public ConfigPage {
  Q_OBJECT

 public:
  PrefixedTextsPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  void MakeThreeState() override;

 protected:
  void initPage() override;
};

// A prefixed text as stored ('+' or '-' and the text) and back.
struct PrefixedText {
  bool on = false;
  std::string text;
  bool present = false;  // false: nothing stored
};
PrefixedText readPrefixed(const std::string& stored);
std::string writePrefixed(bool on, const std::string& text);

// The page of a server template above, or null.
ConfigPage* makeServerPage(u32 templateId, void* server, CConfigInfo* config, QWidget* dialog);

}  // namespace progsetup
