// QnrxStdUi: the settings library of the standard resident provider ("STANDARD"). One page over
// its configuration block: which objects are checked when opened and the scanned extensions; the
// same page stands in the provider's own properties dialog.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <cstring>
#include <string>

#include "core/export.h"
#include "outside/Qnrx32/provider_ui.h"
#include "platform/win/byte_order.h"
#include "protocol/qnrx_config.h"
#include "protocol/qnrx_config_codec.h"

namespace {

using qnrx::ui::PageContext;

// One check box and the offset of its 32-bit little-endian word in the configuration block; the &
// in the text marks the keyboard shortcut.
struct Switch {
  u32 offset;
  const char* text;
};
// The order here is the order on the page, and save() pairs entry i with boxes_[i].
constexpr Switch kSwitches[] = {
    {qnrx::kCfgScanPrograms, "Check &programs when they are opened"},
    {qnrx::kCfgScanOleDocuments, "Check &documents when they are opened"},
    {qnrx::kCfgScanBootSector, "Check &boot sectors of diskettes"},
    {qnrx::kCfgScanCreatedChanged, "Check files when they are &created or changed"},
    {qnrx::kCfgScanAll, "Check &all files, not only the extensions below"},
};

// The list of a field: items separated by one zero, ended by two or by the field's end.
std::string readList(const u8* block, u32 offset, u32 width) {
  std::string out;
  const char* text = reinterpret_cast<const char*>(block + offset);
  size_t at = 0;
  // The field's last byte is never read as text, and strnlen stops short of it, so a field without
  // zeros stays in bounds. "EXE", zero, "COM", zero, zero is read at 0 and 4, ends at 8 and gives
  // "EXE,COM".
  while (at < width - 1) {
    const size_t len = strnlen(text + at, width - 1 - at);
    if (len == 0) break;
    if (!out.empty()) out += ',';
    out.append(text + at, len);
    at += len + 1;
  }
  return out;
}

// The reverse of readList(): "EXE,COM" is stored as EXE, zero, COM. Text is cut to width - 1 bytes
// and the field cleared first, so at least one zero ends it and no rest of a longer old list
// remains.
void writeList(u8* block, u32 offset, u32 width, std::string text) {
  if (text.size() > width - 1) text.resize(width - 1);
  std::memset(block + offset, 0, width);
  for (size_t i = 0; i < text.size(); ++i) block[offset + i] = text[i] == ',' ? 0 : text[i];
}

class StandardPage : public QWidget {
 public:
  // The block is borrowed and must outlive the last save(); without one the page shows empty and
  // saves nothing. The widgets belong to the page through their Qt parent.
  StandardPage(u8* block, QWidget* parent) : QWidget(parent), block_(block) {
    auto* layout = new QVBoxLayout(this);
    for (const Switch& s : kSwitches) {
      auto* box = new QCheckBox(QString::fromUtf8(s.text), this);
      // Any nonzero word shows as checked, and save() writes it back as 1.
      box->setChecked(block_ && plat::loadLe32(block_ + s.offset) != 0);
      layout->addWidget(box);
      boxes_.push_back(box);
    }
    layout->addWidget(new QLabel(QStringLiteral("Scanned &extensions:"), this));
    extensions_ = new QLineEdit(this);
    extensions_->setObjectName(QStringLiteral("extensions"));
    // This limits characters, while the field holds bytes; valid() therefore measures the UTF-8
    // form, in which "é" takes two.
    extensions_->setMaxLength(qnrx::kCfgShortListSize - 1);
    if (block_)
      extensions_->setText(QString::fromStdString(
          readList(block_, qnrx::kCfgScannedExtensions, qnrx::kCfgShortListSize)));
    layout->addWidget(extensions_);
    layout->addStretch();
  }

  bool valid() const { return extensions_->text().toUtf8().size() < qnrx::kCfgShortListSize; }

  // Edits reach the block only here, and only the switches' words and the extension field change.
  // Call valid() first, as writeList() cuts an overlong list without telling.
  void save() {
    if (!block_) return;
    for (size_t i = 0; i < std::size(kSwitches); ++i)
      plat::storeLe32(block_ + kSwitches[i].offset, boxes_[i]->isChecked() ? 1 : 0);
    writeList(block_, qnrx::kCfgScannedExtensions, qnrx::kCfgShortListSize,
              extensions_->text().toStdString());
  }

 private:
  u8* block_;
  std::vector<QCheckBox*> boxes_;
  QLineEdit* extensions_;
};

// Keys of an empty task section: every value its default.
class DefaultKeys : public qnrx::ConfigKeys {
 public:
  int number(const char*, int def) const override { return def; }
  // def must not be null, as a std::string is built from it.
  std::string text(const char*, const char* def, u32) const override { return def; }
};

int openPages = 0;

}  // namespace

QN_API void resInitPages(PageContext*) { ++openPages; }
QN_API void resClosePages(PageContext*) { --openPages; }
QN_API int resGetPageCount() { return 1; }

// The page keeps the pointer to the context's configuration, not a copy. The host, when given,
// owns the page as its Qt parent.
QN_API QWidget* resCreatePage(int index, PageContext* context, QWidget* host) {
  if (index != 0 || !context) return nullptr;
  return new StandardPage(context->configuration, host);
}

// A null or foreign widget is ignored. The class has no Q_OBJECT, so dynamic_cast does the check
// rather than qobject_cast.
QN_API void resUpdatePage(QWidget* page) {
  if (auto* p = dynamic_cast<StandardPage*>(page)) p->save();
}

// A widget that is not this page counts as valid, so it holds nobody up.
QN_API bool resValidatePage(QWidget* page) {
  auto* p = dynamic_cast<StandardPage*>(page);
  return !p || p->valid();
}

QN_API void resGetTextPage(std::string* text, QWidget*) {
  if (text) *text = "File protection";
}

QN_API int resGetBitmapPage(QWidget*) { return 67; }
QN_API u32 resGetHelpIdPage(QWidget*) { return 4103; }

QN_API void resGetInformation(char* text, u32 size) {
  static const char kText[] =
      "The standard provider checks programs, documents and diskettes when they are opened, "
      "and refuses access to infected ones.";
  if (!text || size == 0) return;
  // strncpy leaves a cut text without its end, hence the zero below: with size 5 the caller gets
  // "The " and the zero. Size 0 is turned away earlier because size - 1 would wrap.
  std::strncpy(text, kText, size - 1);
  text[size - 1] = 0;
}

QN_API int resGetInfoBitmap() { return 67; }
QN_API u32 QnRuiGetConfigDataLength() { return qnrx::kStandardConfigSize; }

// No size is passed, so the caller must provide room for the whole standard block; what it held is
// overwritten.
QN_API void QnRuiInitializeData(u8* block) {
  if (!block) return;
  const qnrx::StandardConfigBlock defaults = qnrx::buildStandardConfig(DefaultKeys());
  std::memcpy(block, defaults.data(), defaults.size());
}

QN_API bool QnRuiShowProperties(u8* block, u32, const char*, QWidget* owner) {
  if (!block) return false;
  QDialog dialog(owner);
  dialog.setWindowTitle(QStringLiteral("File protection"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* page = new StandardPage(block, &dialog);
  layout->addWidget(page);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  // OK with a list too long for its field leaves the dialog open for correction.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    if (page->valid()) dialog.accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  // Cancelling or closing returns before save(), so the caller's block is unchanged whenever the
  // result is false.
  if (dialog.exec() != QDialog::Accepted) return false;
  page->save();
  return true;
}
