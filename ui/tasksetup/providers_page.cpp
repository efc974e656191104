/*
 * Lists the providers that the Qnrx32 library reports for the task's computer, turns checked ones
 * into entries of the TaskConfig, and hosts the pages their settings libraries create.
 * ProvidersPage owns the provider records and page contexts; config entries hold only raw pointers
 * to those contexts, but share the libraries. CreateProviderPages later builds an information page
 * and host pages from entries that have both. The contexts must outlive their use by those pages,
 * because ProvidersPage clears them when it is destroyed.
 */
#include "ui/tasksetup/providers_page.h"

#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>

#include "core/folders.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/res/trusted_library.h"
#include "platform/win/win_error.h"

namespace tasksetup {

namespace {

constexpr u32 kStrNoProvider = 41600;
constexpr u32 kStrDamagedProvider = 41605;
constexpr u32 kStrChooseProvider = 2059;
constexpr u32 kStrNoLibrary = 22041;
constexpr u32 kWizardTemplate = 10035;
constexpr int kIndexRole = Qt::UserRole;
constexpr u32 kErrProcNotFound = 127;

// Strips trailing slashes, so "/a/b//" becomes "/a/b", but keeps a lone "/".
std::string programFolder() {
  std::string folder = orxGetROFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

// Built on the first call and then shared. As the reference can be written, both paths may be
// changed before a page is constructed.
ProviderSources& providerSources() {
  static ProviderSources s = [] {
    const std::string folder = programFolder();
    return ProviderSources{folder + "/Qnrx32.so", folder};
  }();
  return s;
}

ProvidersPage::ProvidersPage(TaskConfig& c, QWidget* dialog, QWidget* area)
    : RulePage(c, 10046, dialog, area) {
  // The settings button is shown only in the dialog whose userData property is 10035. It stays
  // disabled until a provider with a library is selected.
  const bool wizard = dialog && dialog->property("userData").toUInt() == kWizardTemplate;
  setShown(1215, wizard);
  enable(1215, false);
  if (QTreeWidget* l = list()) {
    l->setHeaderHidden(true);
    connect(l, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { itemChanged(item); });
  }
  if (!fill()) {
    // Undoes whatever part of fill succeeded. providers_ is empty afterwards, and the other
    // methods take that as the sign that the notice is the only row.
    release();
    if (QTreeWidget* l = list()) {
      l->clear();
      auto* notice = new QTreeWidgetItem({QString::fromStdString(str(kStrNoProvider))});
      notice->setFlags(Qt::ItemIsEnabled);  // nothing to check or choose
      l->addTopLevelItem(notice);
    }
    enable(1215, false);
    filling_ = false;
    return;
  }
  // Handled once, then the flag is cleared. If none of the listed providers is active in the
  // config, the first one is activated.
  if (c.madeResident) {
    bool any = false;
    for (const auto& p : providers_)
      for (const auto& e : c.providers)
        if (!e.removed && e.id == p.id) any = true;
    if (!any) {
      Provider& first = providers_.front();
      u32 error = 0;
      // Called directly because filling_ is still set: the check mark set below does not make
      // itemChanged add the provider.
      c.AddProvider(first.id, first.name, first.library, first.context.get(), &error);
      if (QTreeWidget* l = list()) l->topLevelItem(0)->setCheckState(0, Qt::Checked);
      c.modified = true;
    }
    c.madeResident = false;
  }
  if (QTreeWidget* l = list()) {
    // fill succeeds only with at least one record, so there is a last row to select.
    QTreeWidgetItem* last = l->topLevelItem(l->topLevelItemCount() - 1);
    l->setCurrentItem(last);
    l->setFocus();
  }
  filling_ = false;
  if (Provider* p = selected()) enable(1215, p->library != nullptr);
  updateType();
}

ProvidersPage::~ProvidersPage() { release(); }

QTreeWidget* ProvidersPage::list() const { return control<QTreeWidget>(1140); }

bool ProvidersPage::fill() {
  const ProviderSources& sources = providerSources();
  // Kept in a member because release still needs the library for QnrxStop.
  qnrx_ = plat::Module(sources.qnrx);
  if (!qnrx_.loaded()) return false;
  auto start = reinterpret_cast<qnrx::ui::StartFn>(qnrx_.symbol("QnrxStart"));
  auto getList = reinterpret_cast<qnrx::ui::GetProviderListFn>(qnrx_.symbol("QnrxGetProviderList"));
  auto toPath =
      reinterpret_cast<qnrx::ui::RuiPathFromResPathFn>(qnrx_.symbol("QnrxRuiPathFromResPath"));
  auto freeList = reinterpret_cast<qnrx::ui::FreeFn>(qnrx_.symbol("QnrxFree"));
  // Only these two functions are required. Without QnrxRuiPathFromResPath the providers are
  // listed, but none gets a settings library.
  if (!start || !getList) return false;
  TaskConfig& c = config();
  const std::string computer = c.hasConnection ? c.connection.computer : std::string();
  u8* records = nullptr;
  u32 count = 0;
  try {
    u32 context = 0;
    // Without a connection the page asks this computer's running monitor: a null name with no
    // session would start a whole monitor inside the settings program.
    if (static_cast<i32>(
            start(c.hasConnection ? computer.c_str() : "localhost", c.session, &context)) < 0)
      return false;
    // Set as soon as the start succeeds, so release stops the library even when reading the list
    // fails.
    qnrxStarted_ = true;
    if (getList(&records, &count) != 0 || !records || count == 0) {
      if (records && freeList) freeList(records);
      return false;
    }
  } catch (...) {
    return false;
  }
  // The records are copied out at once: nothing keeps pointing into Qnrx32's memory.
  QTreeWidget* l = list();
  for (u32 i = 0; i < count; ++i) {
    const u8* r = records + static_cast<size_t>(i) * qnrx::ui::kRecordSize;
    const ProviderRecord record = readProviderRecord(r);
    Provider p;
    p.name = record.name;
    p.id = record.id;
    p.ownActions = record.ownActions;
    // Allocated separately so that its address stays the same when the Provider is moved into
    // providers_ or that vector grows; the library and the config entries keep the raw pointer.
    p.context = std::make_unique<qnrx::ui::PageContext>();
    std::memset(p.context.get(), 0, sizeof(qnrx::ui::PageContext));
    std::strncpy(p.context->computer, computer.c_str(), sizeof p.context->computer - 1);
    const std::string& resPath = record.resPath;
    if (toPath && !resPath.empty()) {
      char path[qnrx::ui::kRuiPathSize + 1] = {};
      try {
        toPath(path, resPath.c_str());
      } catch (...) {
        path[0] = 0;
      }
      // The buffer has one byte more than the library's path size, and that byte is zeroed after
      // the call to end the string.
      path[qnrx::ui::kRuiPathSize] = 0;
      // A settings library is code: only a trusted file of the program folder is loaded.
      std::unique_ptr<plat::TrustedLibrary> lib;
      // If a load fails, p.library stays empty: the provider is still listed, but its settings
      // button is disabled.
      if (path[0] && plat::TrustedLibrary::load(path, sources.folder,
                                                plat::ModuleTrust::standard(), lib) == 0)
        p.library = std::make_shared<LoadedProviderLibrary>(std::move(lib));
    }
    if (p.library) {
      if (auto init = reinterpret_cast<qnrx::ui::InitPagesFn>(p.library->symbol("resInitPages")))
        init(p.context.get());
    }
    c.SetProviderModule(p.id, p.name, p.library, p.context.get());
    bool used = false;
    // An entry marked as removed remains in the config, so matching the id alone is not enough.
    for (const auto& e : c.providers)
      if (!e.removed && e.id == p.id) used = true;
    if (l) {
      auto* item = new QTreeWidgetItem({QString::fromStdString(p.name)});
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(0, used ? Qt::Checked : Qt::Unchecked);
      // The size before the push_back below is the index this provider will get; selected and
      // itemChanged find it through this number.
      item->setData(0, kIndexRole, static_cast<int>(providers_.size()));
      l->addTopLevelItem(item);
    }
    providers_.push_back(std::move(p));
  }
  if (freeList) freeList(records);
  return true;
}

// The order matters: entries drop their references, resClosePages runs while library and context
// still exist, then both are released, and Qnrx32 is stopped before it is unloaded. A host page
// holding the library keeps it loaded longer.
void ProvidersPage::release() {
  TaskConfig& c = config();
  for (auto& p : providers_) {
    // The entries let go of the library and of the context that goes with this page.
    for (auto& e : c.providers) {
      if (e.id != p.id) continue;
      e.library.reset();
      e.pageContext = nullptr;
    }
    if (p.library) {
      if (auto close = reinterpret_cast<qnrx::ui::ClosePagesFn>(p.library->symbol("resClosePages")))
        close(p.context.get());
    }
    p.library.reset();
  }
  providers_.clear();
  if (qnrx_.loaded()) {
    auto stop = reinterpret_cast<qnrx::ui::StopFn>(qnrx_.symbol("QnrxStop"));
    if (stop && qnrxStarted_) stop();
    qnrxStarted_ = false;
    qnrx_.free();
  }
}

// Returns a pointer into providers_, valid until release clears the vector. The test for an empty
// vector covers the notice row, whose unset index would read as 0.
ProvidersPage::Provider* ProvidersPage::selected() {
  QTreeWidget* l = list();
  QTreeWidgetItem* item = l ? l->currentItem() : nullptr;
  if (!item || providers_.empty()) return nullptr;
  const int index = item->data(0, kIndexRole).toInt();
  return index >= 0 && index < static_cast<int>(providers_.size()) ? &providers_[index] : nullptr;
}

void ProvidersPage::itemChanged(QTreeWidgetItem* item) {
  if (filling_ || providers_.empty()) return;
  const int index = item->data(0, kIndexRole).toInt();
  if (index < 0 || index >= static_cast<int>(providers_.size())) return;
  Provider& p = providers_[index];
  TaskConfig& c = config();
  const bool on = item->checkState(0) == Qt::Checked;
  if (on) {
    // A provider without its settings library gets no entry, so it is not stored.
    u32 error = 0;
    c.AddProvider(p.id, p.name, p.library, p.context.get(), &error);
  } else {
    c.RemoveProvider(p.id);
  }
  c.modified = true;
  // updateType posts the message itself when the type changes, so the dialog gets one message
  // either way.
  if (!updateType()) postMessage(dialog(), WM_TASK_TYPE_CHANGED, 1);
}

bool ProvidersPage::onNotify(u32 id, int code) {
  if (id == 1140 && code == plat::ui::kSelectionChanged) {
    Provider* p = selected();
    enable(1215, p && p->library);
    return true;
  }
  return false;
}

bool ProvidersPage::onCommand(u32 id) {
  if (id != 1215) return false;
  Provider* p = selected();
  if (!p || !p->library) return true;
  TaskConfig& c = config();
  u32 error = 0;
  // The settings are edited in the entry's block, so an entry is needed even for an unchecked
  // provider. A null result means there is nothing to edit.
  std::vector<u8>* block = c.AddProvider(p->id, p->name, p->library, p->context.get(), &error);
  if (!block) return true;
  auto show = reinterpret_cast<qnrx::ui::ShowPropertiesFn>(p->library->symbol("QnRuiShowProperties"));
  QTreeWidget* l = list();
  // Read before the dialog opens, because both ways out below depend on whether the provider was
  // chosen beforehand.
  const bool wasChecked = l && l->currentItem() && l->currentItem()->checkState(0) == Qt::Checked;
  if (!show) {
    c.host().errorMessage(0x20000, kErrProcNotFound, kStrNoLibrary, this, std::string());
    // Nothing was edited: a provider that was not chosen stays unchosen.
    if (!wasChecked) c.RemoveProvider(p->id);
    c.modified = true;
    return true;
  }
  // The provider edits a copy one byte longer than the block; what it leaves is the block.
  std::vector<u8> copy(*block);
  copy.push_back(0);
  try {
    // The computer name is passed only with a connection, otherwise null. An exception ends the
    // call quietly, and the copy is stored as it stands then.
    show(copy.data(), 0, c.hasConnection ? p->context->computer : nullptr, this);
  } catch (...) {
  }
  copy.pop_back();
  *block = std::move(copy);
  c.modified = true;
  if (l && l->currentItem() && !wasChecked) {
    // Checking adds nothing more (the provider is active already) and asks for the rebuild.
    l->currentItem()->setCheckState(0, Qt::Checked);
  }
  return true;
}

// Builds the type anew from TT_RESIDENT, so other bits are dropped. TT_PROVIDER_ACTIONS is added
// when an active provider has no actions of its own. Returns true only if the type changed and the
// message was posted.
bool ProvidersPage::updateType() {
  u32 type = TT_RESIDENT;
  const TaskConfig& c = config();
  for (const auto& p : providers_) {
    if (p.ownActions) continue;
    for (const auto& e : c.providers)
      if (!e.removed && e.id == p.id) type |= TT_PROVIDER_ACTIONS;
  }
  if (type == config().taskType) return false;
  config().taskType = type;
  config().modified = true;
  postMessage(dialog(), WM_TASK_TYPE_CHANGED, 1);
  return true;
}

void ProvidersPage::onShown() {
  const auto& damaged = config().damagedProviders;
  // The warning appears once per page object, not on every showing.
  if (damagedShown_ || damaged.empty()) return;
  damagedShown_ = true;
  std::string names;
  for (const auto& id : damaged) names += (names.empty() ? "" : ", ") + id;
  InfoWindow(kStrDamagedProvider, this, names.c_str());
}

bool ProvidersPage::Validate() {
  // With no providers there is nothing to choose, so the notice does not block the dialog.
  if (providers_.empty()) return true;
  if (QTreeWidget* l = list()) {
    for (int i = 0; i < l->topLevelItemCount(); ++i)
      if (l->topLevelItem(i)->checkState(0) == Qt::Checked) return true;
  }
  refuse(kStrChooseProvider);
  return false;
}

// --- Information page ---

ProviderInfoPage::ProviderInfoPage(TaskConfig& config, const ProviderEntry& entry,
                                   QWidget* dialog, QWidget* area)
    : TaskPage(config, 10049, dialog, area), title_(entry.displayName), library_(entry.library) {
  // Defaults come first, so they remain when there is no library, a function is missing or a call
  // throws.
  helpId_ = kDefaultHelpId;
  image_ = kDefaultImage;
  if (!library_) return;
  try {
    if (auto bitmap = reinterpret_cast<qnrx::ui::GetInfoBitmapFn>(
            library_->symbol("resGetInfoBitmap")))
      image_ = bitmap();
    if (auto info = reinterpret_cast<qnrx::ui::GetInformationFn>(
            library_->symbol("resGetInformation"))) {
      char text[1024] = {};
      info(text, sizeof text);
      // The last byte is forced to zero in case the library filled the whole buffer.
      text[sizeof text - 1] = 0;
      setText(1203, std::string(text, strnlen(text, sizeof text)));
    }
  } catch (...) {
    // What the provider raises is its own affair: the page shows what it has.
  }
}

// --- Page host ---

ProviderHostPage::ProviderHostPage(TaskConfig& config, std::shared_ptr<ProviderLibrary> library,
                                   int index, qnrx::ui::PageContext* context, QWidget* dialog,
                                   QWidget* area)
    : TaskPage(config, 10048, dialog, area), library_(std::move(library)) {
  auto create = entry<qnrx::ui::CreatePageFn>("resCreatePage");
  // Without the function or the page this stays an empty host; the methods below test page_ and
  // fall back to defaults.
  if (!create) return;
  page_ = create(index, context, this);
  if (!page_) return;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page_);
  page_->show();
}

// Left to Qt, the child would be deleted by the base class destructor, after library_ has been
// released and its code perhaps unloaded. If the page is already gone, the pointer is null and
// delete does nothing.
ProviderHostPage::~ProviderHostPage() {
  // The provider's page goes before its library can.
  delete page_.data();
}

// A library without the function, or a host without a page, counts as valid.
bool ProviderHostPage::Validate() {
  auto fn = entry<qnrx::ui::ValidatePageFn>("resValidatePage");
  return !fn || !page_ || fn(page_);
}

void ProviderHostPage::Save() {
  if (auto fn = entry<qnrx::ui::UpdatePageFn>("resUpdatePage"); fn && page_) fn(page_);
  config().modified = true;
}

std::string ProviderHostPage::GetTitle() {
  auto fn = entry<qnrx::ui::GetTextPageFn>("resGetTextPage");
  // Without the function or the page a placeholder serves as the title.
  if (!fn || !page_) return "???";
  std::string text;
  fn(&text, page_);
  return text;
}

int ProviderHostPage::GetImage() {
  auto fn = entry<qnrx::ui::GetBitmapPageFn>("resGetBitmapPage");
  return fn && page_ ? fn(page_) : kDefaultImage;
}

u32 ProviderHostPage::GetHelpId() {
  auto fn = entry<qnrx::ui::GetHelpIdPageFn>("resGetHelpIdPage");
  return fn && page_ ? fn(page_) : kDefaultHelpId;
}

// Only active entries with both a library and a context take part, so ProvidersPage must have
// filled them in first.
void CreateProviderPages(TaskConfig& config, QWidget* dialog, QWidget* area,
                         const TaskPageFactory::Insert& insert) {
  for (auto& e : config.providers) {
    if (e.removed || !e.library || !e.pageContext) continue;
    auto count = reinterpret_cast<qnrx::ui::GetPageCountFn>(e.library->symbol("resGetPageCount"));
    const int pages = count ? count() : 0;
    // A provider that offers no pages gets no information page either.
    if (pages <= 0) continue;
    auto* info = new ProviderInfoPage(config, e, dialog, area);
    // Inserted before the provider's own pages because it is passed as the second argument for
    // each of them.
    insert(info, nullptr);
    auto* context = static_cast<qnrx::ui::PageContext*>(e.pageContext);
    for (int i = 0; i < pages; ++i) {
      // Set before the host page is built, since its constructor hands the context to
      // resCreatePage. It points into the entry's vector and goes stale if that block is replaced
      // or grows.
      context->configuration = e.block.data();
      insert(new ProviderHostPage(config, e.library, i, context, dialog, area), info);
    }
  }
}

}  // namespace tasksetup
