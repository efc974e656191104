// The settings pages of the console's own settings: check boxes and radio buttons over bits of
// settings words (one table-driven page class), the switch lists, the limits and the autologin.
// UI thread only.
#pragma once
#include <string>
#include <vector>

#include "ui/progsetup/check_list.h"
#include "ui/progsetup/config_page.h"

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

// The page of a template among the ones above, or null.
ConfigPage* makeClientPage(u32 templateId, void* server, CConfigInfo* config, QWidget* dialog);

}  // namespace progsetup
