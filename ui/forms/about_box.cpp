#include "ui/forms/about_box.h"

#include <QApplication>
#include <QDate>
#include <QLocale>
#include <QResizeEvent>
#include <QTreeWidget>
#include <cctype>
#include <cstdio>

#include "client/sync/qnsynclink.h"
#include "core/ini.h"
#include "outside/shared/qnshared.h"
#include "platform/res/format_text.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/memory_status.h"
#include "platform/win/text.h"
#include "protocol/result_codes.h"
#include "ui/forms/qnforms.h"
#include "ui/forms/viruses.h"

namespace forms {

namespace {

constexpr u32 kTree = 1000, kLine1 = 1013, kLine2 = 1014, kText = 1158, kOk = 1;
constexpr u32 kTemplate = 1655;

// Empty parts are kept: "a||b" gives "a", "" and "b", and an empty text gives one empty part, so
// the result has at least one entry.
std::vector<std::string> splitBar(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return parts;
    start = bar + 1;
  }
}

// An empty text does not count as digits. The cast is needed because isdigit must not be given a
// negative char.
bool digits(std::string_view s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return !s.empty();
}

}  // namespace

// Units are powers of 1024. Gigabytes get one decimal, while MB and KB are cut down to whole
// numbers: 1536 MB reads "1.5 GB" and 1048575 bytes read "1023 KB".
std::string memoryText(u64 bytes) {
  char out[32];
  if (bytes >= (u64{1} << 30)) {
    std::snprintf(out, sizeof out, "%.1f GB", static_cast<double>(bytes) / (1u << 30));
  } else if (bytes >= (u64{1} << 20)) {
    std::snprintf(out, sizeof out, "%llu MB", static_cast<unsigned long long>(bytes >> 20));
  } else {
    std::snprintf(out, sizeof out, "%llu KB", static_cast<unsigned long long>(bytes >> 10));
  }
  return out;
}

std::vector<AboutItem> aboutItems(const AboutFacts& f) {
  // A missing string or settings function acts as one that returns empty text, so the items are
  // still built.
  auto s = [&](u32 id) { return f.string ? f.string(id) : std::string(); };
  auto ini = [&](const std::string& key) { return f.iniCommon ? f.iniCommon(key) : std::string(); };
  std::vector<AboutItem> items;

  AboutItem copyright{s(8309), 2};
  for (u32 id : {8316u, 8317u, 8318u, 30100u, 30104u}) copyright.children.push_back({s(id)});
  items.push_back(copyright);

  char oemKey[32];
  // The address is looked up by language, as four hex digits: 0x0409 gives the key
  // "OEMAddress0409". Its value is split at the bars, one child for each part.
  std::snprintf(oemKey, sizeof oemKey, "OEMAddress%04X", f.language & 0xFFFF);
  AboutItem oem{s(8315), 6};
  for (auto& part : splitBar(ini(oemKey))) oem.children.push_back({part});
  items.push_back(oem);

  AboutItem version{s(8311), 0};
  std::string mainVersion = ini("Version");
  if (mainVersion.empty()) {
    // No edition written by an installation: the build's own major.minor.
    const size_t second = f.buildLabel.find('.', f.buildLabel.find('.') + 1);
    mainVersion = f.buildLabel.substr(0, second);
  }
  version.children.push_back({plat::formatText(s(8335), {mainVersion, f.buildLabel})});
  const struct {
    const char* suffix;
    u32 id;
  } editions[] = {{"EE", 8351}, {"Dom", 8352}, {"CVP", 8353}};
  for (const auto& e : editions) {
    const std::string v = ini(std::string("Version") + e.suffix);
    // An edition with no version in the settings gets no line.
    if (v.empty()) continue;
    AboutItem line{plat::formatText(s(e.id), {v, ini(std::string("Label") + e.suffix)})};
    // An edition whose version differs from the main one, ignoring case, is marked with extra text
    // and bold type.
    if (plat::asciiLower(v) != plat::asciiLower(mainVersion)) {
      line.text += s(8354);
      line.bold = true;
    }
    version.children.push_back(line);
  }
  version.children.push_back({plat::formatText(s(8391), {f.imagingMajor, f.imagingMinor})});
  for (u32 id : {8392u, 8393u, 8394u, 8325u}) version.children.push_back({s(id)});
  items.push_back(version);

  AboutItem system{s(8312), 103};
  system.children.push_back({plat::formatText(s(8363), {f.system})});
  system.children.push_back({plat::formatText(s(8322), {memoryText(f.availablePhysical)})});
  system.children.push_back({plat::formatText(s(8326), {memoryText(f.availablePageFile)})});
  items.push_back(system);

  if (f.viruses) {
    const auto& v = *f.viruses;
    AboutItem qdf{s(8313), 3};
    // The major number holds two parts, one in each byte: 0x060A is shown as 6 and 10. Of the
    // minor number the low byte is shown.
    qdf.children.push_back({plat::formatText(
        s(8384), {unsigned(v.major >> 8), unsigned(v.major & 0xFF), unsigned(v.minor & 0xFF)})});
    std::string date = v.date;
    const std::string_view d(v.date);
    // Expects day, month and year at positions 0, 3 and 6; the separators are not checked.
    // "05.11.2003" becomes shortDate(5, 11, 2003). Any other form is shown as it stands, and the
    // digit tests also keep std::stoi from throwing.
    if (d.size() >= 10 && digits(d.substr(0, 2)) && digits(d.substr(3, 2)) &&
        digits(d.substr(6, 4)) && f.shortDate) {
      date = f.shortDate(std::stoi(v.date.substr(0, 2)), std::stoi(v.date.substr(3, 2)),
                         std::stoi(v.date.substr(6, 4)));
    }
    qdf.children.push_back({plat::formatText(s(8385), {date})});
    qdf.children.push_back({plat::formatText(s(8386), {v.count})});
    items.push_back(qdf);
  } else {
    // With no virus list there is a single bold line without children.
    items.push_back({s(8324), 3, true});
  }
  return items;
}

AboutFacts gatherAboutFacts() {
  AboutFacts f;
  f.string = [](u32 id) { return plat::ui::currentChain().string(id); };
  f.iniCommon = [](const std::string& key) {
    char out[512] = {};
    qnscfgGetProfileString("Common", key.c_str(), "", out, sizeof out);
    return std::string(out);
  };
  f.language = sclGetLanguage();
  f.buildLabel = orxGetVersion();
  f.imagingMajor = QT_VERSION_MAJOR;
  f.imagingMinor = QT_VERSION_MINOR;
  char os[260] = {};
  sclObtainOSString(nullptr, os);
  f.system = os;
  plat::MemoryStatus m;
  plat::globalMemoryStatus(m);
  f.availablePhysical = m.availablePhysical;
  f.availablePageFile = m.availablePageFile;
  CViruses list;
  // The virus facts stay unset when both the major version and the count are 0; aboutItems then
  // shows its line for a missing list.
  if (u16 major = list.GetMajorVersion(); major != 0 || list.GetVirusNumber() != 0) {
    AboutFacts::VirusList v;
    v.major = major;
    v.minor = list.GetMinorVersion();
    // The buffer holds exactly ten characters and no closing zero, so the text is taken by length.
    // Any other returned length leaves the date empty.
    char date[10] = {};
    u32 len = sizeof date;
    list.GetCompilingDate(date, &len);
    v.date.assign(date, len == sizeof date ? sizeof date : 0);
    v.count = list.GetVirusNumber();
    f.viruses = v;
  }
  f.shortDate = [](int day, int month, int year) {
    QDate d(year, month, day);
    // An impossible date such as 31 February gives empty text.
    if (!d.isValid()) return std::string();
    return QLocale().toString(d, QLocale::ShortFormat).toStdString();
  };
  return f;
}

namespace {

// Calls itself for the children. A null parent puts the nodes at the top level of the tree.
void addItems(QTreeWidgetItem* parent, QTreeWidget* tree, const std::vector<AboutItem>& items) {
  for (const auto& it : items) {
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    node->setText(0, QString::fromStdString(it.text));
    node->setData(0, Qt::UserRole, it.image);
    if (it.bold) {
      QFont font = node->font(0);
      font.setBold(true);
      node->setFont(0, font);
    }
    addItems(node, tree, it.children);
  }
}

}  // namespace

AboutDlg::AboutDlg(QWidget* parent) : CQuarnDlg(0x4700, kTemplate, parent) {}

u32 AboutDlg::build(const AboutFacts& facts) {
  // If the template cannot be created, its error code is returned and nothing else is set up.
  if (u32 e = create(kTemplate); e != 0) return e;
  auto s = [&](u32 id) { return facts.string ? facts.string(id) : std::string(); };
  setText(kText, s(8546) + s(8547));
  if (auto* tree = control<QTreeWidget>(kTree)) {
    tree->setHeaderHidden(true);
    addItems(nullptr, tree, aboutItems(facts));
    tree->expandAll();
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this] { toggleEnlarged(); });
    treeHeight_ = tree->height();
  }
  // This height and the positions below are the starting layout from which resizeEvent measures.
  initialHeight_ = height();
  const u32 ids[4] = {kLine1, kLine2, kText, kOk};
  for (int i = 0; i < 4; ++i) {
    if (QWidget* w = control(ids[i])) tops_[i] = w->y();
  }
  // The box grows only in height.
  setMaximumWidth(width());
  OnInitDialog();  // the template is built: only the smallest size is left to it
  return 0;
}

void AboutDlg::resizeEvent(QResizeEvent* e) {
  CQuarnDlg::resizeEvent(e);
  // The height is still 0 while the template is being created, so resizes during that time are
  // ignored.
  if (!initialHeight_) return;
  // Offsets are taken from the starting layout, not from the last size, so they do not add up: 40
  // pixels taller moves the four controls down by 40 and makes the tree 40 higher.
  const int d = height() - initialHeight_;
  const u32 ids[4] = {kLine1, kLine2, kText, kOk};
  for (int i = 0; i < 4; ++i) {
    if (QWidget* w = control(ids[i])) w->move(w->x(), tops_[i] + d);
  }
  if (auto* tree = control(kTree)) {
    // This is the tree's new height. When enlarged, the tree reaches down to where the first line
    // stands, covering the space of the hidden controls; it is kept from going below 0.
    const int bottom = enlarged_ ? tops_[0] + d - tree->y() : treeHeight_ + d;
    tree->resize(tree->width(), std::max(bottom, 0));
  }
}

void AboutDlg::toggleEnlarged() {
  enlarged_ = !enlarged_;
  for (u32 id : {kLine1, kLine2, kText}) {
    if (QWidget* w = control(id)) w->setVisible(!enlarged_);
  }
  // The dialog's size has not changed, so Qt sends no resize event; the handler is called directly
  // to lay out the tree again.
  QResizeEvent e(size(), size());
  resizeEvent(&e);
}

}  // namespace forms

QN_API u32 dlgShowAbout(QWidget* owner) {
  if (!QApplication::instance()) return ERROR_QN_CANCELLED;
  // Declared before the dialog, so it is released after the dialog has been destroyed.
  forms::LibraryScope scope;
  forms::AboutDlg dlg(owner);
  // A failed build is reported with the same code as a cancelled dialog.
  if (dlg.build(forms::gatherAboutFacts()) != 0) return ERROR_QN_CANCELLED;
  if (owner) dlg.move(owner->geometry().center() - dlg.rect().center());
  return dlg.exec() == QDialog::Accepted ? 0 : ERROR_QN_CANCELLED;
}
