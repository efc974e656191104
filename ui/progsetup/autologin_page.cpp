// The autologin page: the choice of who logs in by itself and on which computers.
#include <QAbstractButton>
#include <QComboBox>

#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "outside/shared/qnshared.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/registry.h"
#include "ui/progsetup/accounts.h"
#include "ui/progsetup/client_pages.h"

namespace progsetup {

namespace {

constexpr u32 kTemplate = 10008;
constexpr u32 kNone = 1288, kLast = 1289, kStored = 1290, kUser = 1261,
              kAutologinPagePassword = 1262, kGroup = 1269, kAnyComputer = 1303, kComputer = 1392,
              kComputerGroup = 1393, kComputers = 1394, kComputerGroups = 1395;
// kMask is the four flags together: 0x20 + 0x40 + 0x200 + 0x400 = 0x660. A new flag has to join
// it, or Save would merge without writing that bit.
constexpr u32 kFlagsWord = 16, kAutologin = 0x20, kLastLogin = 0x40, kOneComputer = 0x200,
              kOneGroup = 0x400, kMask = 0x660;
constexpr u32 kGroupHidden = 0x4;  // a computer group flag: not offered
constexpr u32 kAutologinPageValueSize = 260;
constexpr char kUserKey[] = "Software\\Orlex Software\\Quarn32\\3.0";
constexpr char kPassValue[] = "AutologinPass";

std::string loadValue(const char* name) {
  // The result of comLoadString is not looked at: the buffer starts as zeroes, so a load that
  // writes nothing reads as an empty value.
  char buf[kAutologinPageValueSize] = {};
  comLoadString(buf, sizeof buf, name);
  std::string v = buf;
  // The buffer may have held the password. The returned string is a second copy, which the caller
  // wipes when it matters, as initPage does.
  std::fill(std::begin(buf), std::end(buf), '\0');
  return v;
}

// Stores a value when it differs; true when it did.
bool storeValue(const char* name, const std::string& value, u32* error) {
  if (loadValue(name) == value) return false;
  // A nonzero code goes to *error and the value counts as unchanged. A later failure overwrites an
  // earlier code, so Save reports the last one.
  if (u32 rc = comSaveString(name, value.c_str())) {
    *error = rc;
    return false;
  }
  return true;
}

QString autologinQs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

AutologinPage::AutologinPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, kTemplate, dialog) {
  helpId_ = 8208;
}

std::string AutologinPage::GetTitle() { return plat::ui::currentChain().string(41007); }

u32 AutologinPage::movePasswordFromHive() {
  std::string coded;
  // A failed read, such as a value that does not exist, means there is nothing to move and is not
  // an error.
  if (plat::regGetString(plat::kHKeyCurrentUser, kUserKey, kPassValue, coded) != 0) return 0;
  std::vector<char> plain(coded.begin(), coded.end());
  plain.push_back('\0');
  // CodeStringPassword works on the buffer in place, hence the writable copy with its own
  // terminator.
  CodeStringPassword(plain.data());
  u32 rc = qn::shared::saveCredential(kPassValue, plain.data());
  std::fill(plain.begin(), plain.end(), '\0');
  std::fill(coded.begin(), coded.end(), '\0');
  // On failure the registry value stays, so the next opening of the page tries the move again.
  if (rc != 0) return rc;
  plat::HKEY key{};
  rc = plat::regOpenKey(plat::kHKeyCurrentUser, kUserKey, &key);
  if (rc != 0) return rc;
  rc = plat::regDeleteValue(key, kPassValue);
  plat::regCloseKey(key);
  return rc;
}

bool AutologinPage::on(u32 id) const {
  auto* b = control<QAbstractButton>(id);
  return b && b->isChecked();
}

void AutologinPage::initPage() {
  if (u32 rc = movePasswordFromHive()) ErrorMessage(MB_QN_ERROR, rc, 0, this, nullptr, 0);
  // The lists are copied under their locks; the combos are filled after.
  comLockServers(1);
  for (_SComputer* c = comGetFirstServer(); c; c = comGetNextServer(c))
    computers_.push_back({c->name, c->address});
  comLockServers(0);
  comLockGroups(1);
  for (_GROUP* g = comGetFirstGroup(); g; g = comGetNextGroup(g))
    if (!(g->flags & kGroupHidden)) computerGroups_.push_back(g->name);
  comLockGroups(0);

  const u32 flags = config().GetDWord(kFlagsWord);
  // kLastLogin counts only together with kAutologin: 0x40 alone gives kNone, 0x60 gives kLast and
  // 0x20 gives kStored. For the place, kOneComputer wins if both place bits are set.
  const u32 who = !(flags & kAutologin) ? kNone : (flags & kLastLogin) ? kLast : kStored;
  const u32 where = (flags & kOneComputer) ? kComputer : (flags & kOneGroup) ? kComputerGroup
                                                                              : kAnyComputer;
  for (u32 id : {who, where})
    if (auto* b = control<QAbstractButton>(id)) b->setChecked(true);

  setText(kUser, loadValue("AutologinUser"));
  std::string password = loadValue(kPassValue);
  setText(kAutologinPagePassword, password);
  std::fill(password.begin(), password.end(), '\0');
  if (auto* combo = control<QComboBox>(kGroup)) {
    // The blank entry at index 0 stands for no group and is the fallback when nothing is found.
    combo->addItem(QString());
    for (const auto& a : readAccounts(comGetLocal()))
      if (a.record.isGroup()) combo->addItem(autologinQs(a.record.group()));
    const QString group = autologinQs(loadValue("AutologinGroup"));
    int at = combo->findText(group, Qt::MatchFixedString);
    // A stored group that no account record names is added to the list, so Save writes the same
    // name back rather than the blank entry.
    if (at < 0 && !group.isEmpty()) {
      combo->addItem(group);
      at = combo->count() - 1;
    }
    combo->setCurrentIndex(std::max(at, 0));
  }
  if (auto* combo = control<QComboBox>(kComputers)) {
    for (const auto& c : computers_) combo->addItem(autologinQs(c.name), c.address);
    const QString name = autologinQs(loadValue("AutologinCompName"));
    // An empty prefix would match the first computer, so an empty name selects nothing. Save then
    // leaves the stored computer alone until one is picked.
    int at = name.isEmpty() ? -1 : combo->findText(name, Qt::MatchStartsWith);
    combo->setCurrentIndex(at);
  }
  if (auto* combo = control<QComboBox>(kComputerGroups)) {
    for (const auto& g : computerGroups_) combo->addItem(autologinQs(g));
    const QString name = autologinQs(loadValue("AutologinCompGr"));
    combo->setCurrentIndex(name.isEmpty() ? -1 : combo->findText(name, Qt::MatchStartsWith));
  }
  updateEnabling();
}

void AutologinPage::updateEnabling() {
  // The reset comes before the enable calls because they read the buttons' state.
  if (on(kNone)) {
    if (auto* b = control<QAbstractButton>(kAnyComputer)) b->setChecked(true);
  }
  for (u32 id : {kUser, kAutologinPagePassword, kGroup}) enable(id, on(kStored));
  enable(kComputers, on(kComputer));
  enable(kComputerGroups, on(kComputerGroup));
  for (u32 id : {kComputer, kComputerGroup}) enable(id, !on(kNone));
}

bool AutologinPage::onNotify(u32 id, int code) {
  if (code == plat::ui::kClicked) updateEnabling();
  return ConfigPage::onNotify(id, code);
}

bool AutologinPage::Save() {
  bool changed = false;
  u32 error = 0;
  // Name, password and group are written only for kStored; under another choice the old values
  // stay and are shown again at the next opening.
  if (on(kStored)) {
    // The store call stands left of ||, so it runs even when changed is already true.
    changed = storeValue("AutologinUser", text(kUser), &error) || changed;
    std::string password = text(kAutologinPagePassword);
    changed = storeValue(kPassValue, password, &error) || changed;
    std::fill(password.begin(), password.end(), '\0');
    if (auto* combo = control<QComboBox>(kGroup))
      changed = storeValue("AutologinGroup", combo->currentText().toStdString(), &error) || changed;
  }
  auto* computers = control<QComboBox>(kComputers);
  if (on(kComputer) && computers && computers->currentIndex() >= 0) {
    const u32 address = computers->currentData().toUInt();
    u32 stored = 0;
    // A failed load counts as different, so a first choice is written even when its address is 0,
    // the value stored starts with.
    if (comLoadBinary("AutologinComp", &stored, sizeof stored) != 0 || stored != address) {
      if (u32 rc = comSaveBinary("AutologinComp", &address, sizeof address)) error = rc;
      changed = true;
    }
    changed = storeValue("AutologinCompName", computers->currentText().toStdString(), &error) ||
              changed;
  }
  auto* groups = control<QComboBox>(kComputerGroups);
  if (on(kComputerGroup) && groups)
    changed = storeValue("AutologinCompGr", groups->currentText().toStdString(), &error) || changed;
  if (error) ErrorMessage(MB_QN_ERROR, error, 0, this, nullptr, 0);
  u32 bits = 0;
  if (!on(kNone)) bits |= kAutologin;
  if (on(kLast)) bits |= kLastLogin;
  if (on(kComputer)) bits |= kOneComputer;
  if (on(kComputerGroup)) bits |= kOneGroup;
  const u32 before = config().GetDWord(kFlagsWord);
  // Bits outside 0x660 stay: the General page keeps its own 0x19F in the same word.
  config().MergeDWord(kFlagsWord, kMask, bits);
  return changed || config().GetDWord(kFlagsWord) != before;
}

}  // namespace progsetup
