/*
 * Builds the client settings pages and moves their state between the controls and the words of a
 * CConfigInfo. Five pages share one class fed by a table of controls, words and bits; the switch
 * lists and the limits have classes of their own. In these classes initPage reads the words into
 * the controls, and Save merges the controls back under fixed masks and tells whether a word
 * changed. Bits outside a mask stay as they were, which lets several pages share a word.
 * makeClientPage picks the class by template number.
 */
#include "ui/progsetup/client_pages.h"
#include "ui/progsetup/sound_pages.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QSpinBox>
#include <QTreeWidget>
#include <algorithm>

#include "core/system_info.h"
#include "outside/shared/config_info.h"
#include "platform/ui/resource_chain.h"
#include "ui/progsetup/prog_module.h"

namespace progsetup {

namespace {

constexpr u32 kGeneral = 10007, kAppearance = 10001, kBehaviour = 10002, kTaskStyle = 10005,
              kSwitches = 10006, kOptions = 10020, kLimits = 10052;

// Settings words.
constexpr u32 kWord16 = 16, kWord20 = 20, kWord24 = 24, kWord40 = 40, kWord44 = 44, kWord48 = 48,
              kWord64 = 64, kWord68 = 68, kWord72 = 72;

std::string chainString(u32 id) { return plat::ui::currentChain().string(id); }

// Merges value under mask; true when the word changed.
bool merge(CConfigInfo& c, u32 word, u32 mask, u32 value) {
  // The word is read before and after, so writing the same bits again is no change. With word
  // 0x85, mask 0x180 and value 0x100 the result is 0x105 and true.
  const u32 before = c.GetDWord(word);
  c.MergeDWord(word, mask, value);
  return c.GetDWord(word) != before;
}

}  // namespace

// Sampled when makeClientPage builds a check-box page; the page keeps this copy for its lifetime.
PageEnvironment PageEnvironment::current() { return {tcpipUp(), aIsOrx(), aIsWin4()}; }

const std::vector<CheckPageSpec>& checkPageSpecs() {
  // The pages hold references into this table, so it is static and must not be changed after the
  // first call. Save writes only words named in a spec's masks, and only the bits in them: a new
  // check box or radio button needs its bit in the mask too. General's seven bits, for instance,
  // add up to 0x19F. In the pairs of controls the dependent one comes first, then the check box it
  // follows.
  static const std::vector<CheckPageSpec> kSpecs = {
      {kGeneral, 8193, 41006,
       {{1117, kWord16, 0x1}, {1118, kWord16, 0x80}, {1210, kWord16, 0x2}, {1209, kWord16, 0x4},
        {1114, kWord16, 0x8}, {1140, kWord16, 0x10}, {1115, kWord16, 0x100}},
       {},
       {{kWord16, 0x19F}},
       {{1118, 1117}},
       {1117, 1118}},
      {kAppearance, 8194, 41000,
       {{1111, kWord20, 0x1}, {1139, kWord20, 0x8}},
       {{{1296, kWord20, 0x22}, {1295, kWord20, 0x20}, {1294, kWord20, 0}}},
       // Bit 4 is always written clear.
       {{kWord20, 0x3B}, {kWord40, 0x1}},
       {},
       {},
       {1223, kWord40, 0x1}},
      {kBehaviour, 8196, 41001,
       {{1108, kWord24, 0x1}, {1140, kWord24, 0x2}, {1141, kWord24, 0x4}, {1113, kWord24, 0x8},
        {1114, kWord24, 0x10}, {1115, kWord24, 0x20}, {1142, kWord20, 0x40}},
       {},
       {{kWord24, 0x3F}, {kWord20, 0x40}},
       {},
       {},
       {},
       1113},
      {kTaskStyle, 8199, 41004,
       {{1112, kWord24, 0x40}},
       {{{1184, kWord24, 0x4000}, {1185, kWord24, 0x8000}, {1183, kWord24, 0}},
        {{1187, kWord24, 0x1000}, {1188, kWord24, 0x2000}, {1186, kWord24, 0}}},
       {{kWord24, 0xF040}}},
      {kOptions, 8206, 41020,
       {{1237, kWord64, 0x1}, {1238, kWord64, 0x2}, {1239, kWord64, 0x10}, {1240, kWord64, 0x20},
        {1241, kWord64, 0x40}, {1242, kWord64, 0x200}},
       {},
       {{kWord64, 0x273}},
       {{1238, 1237}}},
  };
  return kSpecs;
}

// ---- check-box pages ----

CheckBoxPage::CheckBoxPage(const CheckPageSpec& spec, PageEnvironment env, void* server,
                           CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, spec.templateId, dialog), spec_(spec), env_(env) {
  helpId_ = spec.helpId;
}

std::string CheckBoxPage::GetTitle() { return chainString(spec_.titleId); }

bool CheckBoxPage::checked(u32 id) const {
  // Check boxes go through isOn; a radio button is no QCheckBox and is read directly. A control
  // the template lacks counts as unchecked.
  if (control<QCheckBox>(id)) return isOn(id);
  auto* b = control<QAbstractButton>(id);
  return b && b->isChecked();
}

void CheckBoxPage::MakeThreeState() {
  // Only the check boxes take part; the radio groups keep their two states.
  for (const auto& b : spec_.checks) makeThreeState({b.id});
  if (spec_.orxOnly.id) makeThreeState({spec_.orxOnly.id});
}

void CheckBoxPage::setChecked(u32 id, bool on) {
  if (auto* b = control<QAbstractButton>(id)) b->setChecked(on);
}

// The word of the control that only the maker's domain shows is left alone elsewhere.
bool CheckBoxPage::stored(u32 word) const {
  // On the Appearance page this concerns word 40; word 20 is written on every machine.
  return !spec_.orxOnly.id || env_.orx || word != spec_.orxOnly.word;
}

void CheckBoxPage::initPage() {
  const CConfigInfo& c = config();
  for (const auto& b : spec_.checks) setChecked(b.id, c.GetDWord(b.word) & b.bit);
  if (spec_.orxOnly.id) {
    setChecked(spec_.orxOnly.id, c.GetDWord(spec_.orxOnly.word) & spec_.orxOnly.bit);
    if (QWidget* w = control(spec_.orxOnly.id)) w->setHidden(!env_.orx);
  }
  for (const auto& group : spec_.radios) {
    const RadioBits* on = nullptr;
    for (const auto& r : group) {
      const u32 w = c.GetDWord(r.word);
      // A later match never replaces an earlier one, so the entry with more bits must come first
      // and the one with 0 bits last. On the Appearance page 0x22 gives 1296 although 0x20 would
      // match as well, 0x20 gives 1295, and 0x02 alone matches neither and falls to 1294.
      if (r.bits ? (w & r.bits) == r.bits : !on) on = on ? on : &r;
    }
    if (on) setChecked(on->id, true);
  }
  // Without the network its controls leave no empty band at the page's top.
  if (!env_.tcpip) hideClosingBand(spec_.tcpipOnly);
  if (spec_.win4Only) enable(spec_.win4Only, env_.win4);
  updateEnabling();
}

void CheckBoxPage::updateEnabling() {
  for (const auto& [dependent, master] : spec_.enabledWhile) enable(dependent, checked(master));
}

bool CheckBoxPage::onNotify(u32 id, int code) {
  if (code == plat::ui::kClicked) updateEnabling();
  return ConfigPage::onNotify(id, code);
}

bool CheckBoxPage::Save() {
  CConfigInfo& c = config();
  // One word can be fed by several controls, so their bits are collected per word before anything
  // is merged. On the Appearance page 1111 and 1295 together give 0x1 | 0x20 = 0x21 for word 20.
  std::vector<std::pair<u32, u32>> values;  // word, value
  auto add = [&](u32 word, u32 bits) {
    for (auto& v : values)
      if (v.first == word) {
        v.second |= bits;
        return;
      }
    values.push_back({word, bits});
  };
  for (const auto& b : spec_.checks)
    if (checked(b.id)) add(b.word, b.bit);
  if (spec_.orxOnly.id && checked(spec_.orxOnly.id)) add(spec_.orxOnly.word, spec_.orxOnly.bit);
  for (const auto& group : spec_.radios)
    for (const auto& r : group)
      if (checked(r.id)) add(r.word, r.bits);
  bool changed = false;
  for (const auto& m : spec_.masks) {
    if (!stored(m.word)) continue;
    // A word with none of its controls checked has no entry in values. It is still merged, as 0,
    // because that is what clears its bits.
    u32 value = 0;
    for (const auto& v : values)
      if (v.first == m.word) value = v.second;
    changed = merge(c, m.word, m.mask, value) || changed;
  }
  return changed;
}

// ---- switches ----

SwitchesPage::SwitchesPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, kSwitches, dialog) {
  helpId_ = 8195;
}

std::string SwitchesPage::GetTitle() { return chainString(41005); }

// The rows stand in display order, not bit order. Both lists have a 0x10000 row, but these belong
// to different words.
const std::vector<BitRow>& SwitchesPage::rows(int list) {
  static const std::vector<BitRow> kConsole = {
      {41702, 0x1},    {41701, 0x2},    {41700, 0x4},    {41703, 0x8},    {41706, 0x10},
      {41704, 0x20},   {41705, 0x40},   {41707, 0x80},   {41708, 0x100},  {41709, 0x200},
      {41710, 0x400},  {41711, 0x800},  {41712, 0x1000}, {41713, 0x2000}, {41714, 0x4000},
      {41715, 0x8000}, {41716, 0x10000}};
  static const std::vector<BitRow> kServer = {
      {41740, 0x10000},  {41744, 0x20000},  {41741, 0x40000},   {41742, 0x80000},
      {41743, 0x100000}, {41745, 0x200000}, {41746, 0x400000},  {41747, 0x800000},
      {41748, 0x1000000}, {41749, 0x2000000}, {41750, 0x4000000}, {41751, 0x8000000}};
  return list == 0 ? kConsole : kServer;
}

namespace {
constexpr u32 kSwitchLists[2] = {1287, 1288};
// Each mask is the sum of its list's bits: bits 0 to 16 for the first, 16 to 27 for the second. A
// row added to rows() needs its bit here, or Save would not write it.
constexpr WordMask kSwitchWords[2] = {{kWord44, 0x1FFFF}, {kWord48, 0xFFF0000}};
}  // namespace

void SwitchesPage::initPage() {
  for (int i = 0; i < 2; ++i) {
    auto* list = control<QTreeWidget>(kSwitchLists[i]);
    if (!list) continue;
    list->setHeaderHidden(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    fillBitList(list, rows(i), config().GetDWord(kSwitchWords[i].word));
    list->setColumnWidth(0, bitListWidth(list, rows(i), 10));
  }
}

bool SwitchesPage::Save() {
  bool changed = false;
  for (int i = 0; i < 2; ++i) {
    auto* list = control<QTreeWidget>(kSwitchLists[i]);
    // A missing list leaves its word alone instead of merging it as all unchecked.
    if (!list) continue;
    changed = merge(config(), kSwitchWords[i].word, kSwitchWords[i].mask, checkedBits(list)) ||
              changed;
  }
  return changed;
}

// ---- limits ----

namespace {
constexpr u32 kNoLimit = 1001, kLimitBit = 1002, kFirstEdit = 1242, kFirstSpin = 1243,
              kSecondEdit = 1244, kSecondSpin = 1245;
constexpr int kFirstTop = 20, kSecondTop = 100;
}  // namespace

LimitsPage::LimitsPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, kLimits, dialog) {
  helpId_ = 8206;
}

std::string LimitsPage::GetTitle() { return chainString(41022); }

void LimitsPage::initPage() {
  const CConfigInfo& c = config();
  const u32 w = c.GetDWord(kWord64);
  if (auto* b = control<QAbstractButton>(kNoLimit)) b->setChecked(w & 0x100);
  if (auto* b = control<QAbstractButton>(kLimitBit)) b->setChecked(w & 0x80);
  for (auto [spin, word, top] : {std::tuple{kFirstSpin, kWord68, kFirstTop},
                                 std::tuple{kSecondSpin, kWord72, kSecondTop}}) {
    auto* s = control<QSpinBox>(spin);
    if (!s) continue;
    // Any number may be typed; leaving the edit brings it into the range.
    s->setRange(0, 999999);
    // The cap comes before the cast: a stored 0xFFFFFFFF would otherwise turn negative as an int.
    // The value is not yet brought under top, so the page first shows what is stored.
    s->setValue(static_cast<int>(std::min<u32>(c.GetDWord(word), 999999)));
    // Copies of the bindings: clang 14 (the sanitizer tree's compiler) cannot capture them.
    QObject::connect(s, &QSpinBox::editingFinished, this,
                     [this, id = spin, max = top] { clamp(id, max); });
  }
  updateEnabling();
}

void LimitsPage::clamp(u32 spin, int top) {
  // Both counts start at 1; the upper end is 20 for the first and 100 for the second.
  if (auto* s = control<QSpinBox>(spin)) s->setValue(std::clamp(s->value(), 1, top));
}

void LimitsPage::updateEnabling() {
  const bool free = isOn(kNoLimit);
  // This only disables the controls. Save still writes both counts, so they are kept while
  // kNoLimit is on.
  for (u32 id : {kLimitBit, kFirstEdit, kFirstSpin, kSecondEdit, kSecondSpin}) enable(id, !free);
}

void LimitsPage::MakeThreeState() { makeThreeState({kNoLimit, kLimitBit}); }

bool LimitsPage::onNotify(u32 id, int code) {
  if (id == kNoLimit && code == plat::ui::kClicked) updateEnabling();
  return ConfigPage::onNotify(id, code);
}

bool LimitsPage::Save() {
  CConfigInfo& c = config();
  u32 bits = 0;
  if (isOn(kNoLimit)) bits |= 0x100;
  if (isOn(kLimitBit)) bits |= 0x80;
  // The mask covers just the two bits of this page, since the Options page keeps 0x273 in the same
  // word.
  bool changed = merge(c, kWord64, 0x180, bits);
  for (auto [spin, word, top] : {std::tuple{kFirstSpin, kWord68, kFirstTop},
                                 std::tuple{kSecondSpin, kWord72, kSecondTop}}) {
    auto* s = control<QSpinBox>(spin);
    if (!s) continue;
    // Repeated here because a typed number may not have passed through editingFinished yet. It
    // also applies to untouched values: a stored 0 is written as 1, a stored 500 in the first
    // count as 20, and the page then reports a change.
    clamp(spin, top);
    // The whole word is the count, hence the full mask.
    changed = merge(c, word, 0xFFFFFFFF, static_cast<u32>(s->value())) || changed;
  }
  return changed;
}

// ---- the factory's part ----

ConfigPage* makeClientPage(u32 templateId, void* server, CConfigInfo* config, QWidget* dialog) {
  // spec has to be a reference: CheckBoxPage keeps one to it, and a copy would be gone when the
  // loop step ends.
  for (const auto& spec : checkPageSpecs())
    if (spec.templateId == templateId)
      return new CheckBoxPage(spec, PageEnvironment::current(), server, config, dialog);
  if (templateId == kSwitches) return new SwitchesPage(server, config, dialog);
  if (templateId == kLimits) return new LimitsPage(server, config, dialog);
  if (templateId == 10008) return new AutologinPage(server, config, dialog);
  if (templateId == 10003) return new LanguagePage(server, config, dialog);
  if (templateId == 10017) return new RestrictionsPage(server, config, dialog);
  if (templateId == 10018) return new ButtonAreasPage(server, config, dialog);
  if (templateId == 10019) return new CustomAreasPage(server, config, dialog);
  if (templateId == 10004) return new SoundsPage(server, config, dialog);
  if (templateId == 10016) return new ResidentTaskPage(server, config, dialog);
  return nullptr;
}

}  // namespace progsetup
