/*
 * Supplies the pages of the settings dialogs: a table matches templates to type words, a second
 * list gives each template its title, help id and image, and a registry holds the makers of the
 * pages. Creation asks the list first, then takes the registered maker or falls back to a plain
 * page. Pages pass help, OK and Cancel to the dialog as posted messages, so the dialog acts after
 * the page's own event handler has returned. The registry is static, shared by all dialogs and has
 * no lock.
 */
#include "ui/tasksetup/task_page.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <map>

#include "platform/ui/resource_chain.h"

namespace tasksetup {

// Row order matters, because a level 2 row belongs under the nearest level 1 row before it. By
// mask alone a type word of 0x4 meets just row 1, template 10038. Template 10037 stands in rows 2
// and 6 under masks that share no bit, so it can appear at either level.
const TaskPageEntry TaskPageTable[kPageRows] = {
    {10033, 0x23, 1},    {10038, 0x4, 1},     {10037, 0x18, 1},    {10045, 0x23, 2},
    {10046, 0x2, 2},     {10032, 0x10021, 2}, {10037, 0x10021, 2}, {10042, 0x10039, 2},
    {10053, 0x23, 1},    {10034, 0x10039, 1}, {10047, 0x10039, 1}, {10040, 0x15018, 1},
    {10041, 0x1b, 1},    {10050, 0x1001b, 1}, {10051, 0x1001b, 1}, {10039, 0x23, 1},
    {10043, 0x10039, 1}, {10055, 0x11, 1},
};

namespace {

// Every template in TaskPageTable needs an entry here; without one Create returns null for its
// row.
constexpr TaskPageFactory::PageInfo kPages[] = {
    {10032, 41543, 4097, 8},   {10033, 41540, 4106, 21},  {10034, 41544, 4100, 32},
    {10037, 41542, 4110, 44},  {10038, 41541, 4105, 37},  {10039, 41546, 4104, 46},
    {10040, 41547, 4109, 25},  {10041, 41548, 4102, 45},  {10042, 41549, 4108, 9},
    {10043, 41550, 4101, 63},  {10045, 41551, 4107, 68},  {10046, 41552, 4103, 67},
    {10047, 41553, 4098, 62},  {10050, 41545, 4099, 29},  {10051, 41554, 4114, 100},
    {10053, 41555, 4115, 102}, {10055, 41556, 4116, 104},
};

// The map is built on first use, so makers can be registered during static initialisation whatever
// the order of the source files.
std::map<u32, TaskPageFactory::Maker>& makers() {
  static std::map<u32, TaskPageFactory::Maker> m;
  return m;
}

TaskPageFactory::ProviderMaker& providerMaker() {
  static TaskPageFactory::ProviderMaker m;
  return m;
}

}  // namespace

TaskPage::TaskPage(TaskConfig& config, u32 templateId, QWidget* dialog, QWidget* area)
    : plat::ui::TemplateDialog(area), config_(config), templateId_(templateId), dialog_(dialog) {
  setWindowFlags(Qt::Widget);
  if (create(templateId) == 0) setWindowFlags(Qt::Widget);
  // The information icon wherever the template keeps a place for it.
  const QIcon info = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
  // A template without one of these controls yields a null label and is skipped; the icon is
  // scaled to the label's own size.
  for (u32 id : {1002u, 1003u, 1004u, 1005u}) {
    if (auto* label = control<QLabel>(id)) label->setPixmap(info.pixmap(label->size()));
  }
}

TaskPage::~TaskPage() = default;

int TaskPage::SetToolTipWindow(QObject* tooltips, QWidget*) {
  tooltips_ = tooltips;
  return 0;
}

void TaskPage::GetToolTipText(u32, std::string* text) { text->clear(); }

bool TaskPage::event(QEvent* event) {
  if (event->type() == WindowMessage::eventType()) {
    auto* m = static_cast<WindowMessage*>(event);
    if (m->message == WM_SHOW_HELP) {
      // The page passes the request on with its parameters unchanged, and returning true ends its
      // handling here.
      postMessage(dialog_, m->message, m->wParam, m->lParam);
      return true;
    }
    if (m->message == WM_PAGE_SHOWN) {
      onShown();
      return true;
    }
  }
  return plat::ui::TemplateDialog::event(event);
}

void TaskPage::keyPressEvent(QKeyEvent* event) {
  // Qt reports the keypad's Enter with KeypadModifier set; masking that out lets it count as an
  // unmodified key below.
  const auto mods = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_F1 && mods == Qt::NoModifier) {
    postMessage(dialog_, WM_SHOW_HELP, 1, GetHelpId());
    return;
  }
  // Enter and Escape end the dialog, not the page.
  if (mods == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    // The 1 is IDOK; Escape below sends 2, IDCANCEL.
    postMessage(dialog_, WM_COMMAND, 1);
    return;
  }
  if (mods == Qt::NoModifier && event->key() == Qt::Key_Escape) {
    postMessage(dialog_, WM_COMMAND, 2);
    return;
  }
  plat::ui::TemplateDialog::keyPressEvent(event);
}

TaskPage* TaskPageFactory::Create(u32 templateId, TaskConfig& config, QWidget* dialog,
                                  QWidget* area) {
  // Asked before the registry, so a maker registered for a template outside kPages is never
  // reached.
  const PageInfo* info = Info(templateId);
  if (!info) return nullptr;
  auto it = makers().find(templateId);
  if (it != makers().end() && it->second) return it->second(config, dialog, area);
  return new PlainTaskPage(config, *info, dialog, area);
}

const TaskPageFactory::PageInfo* TaskPageFactory::Info(u32 templateId) {
  for (const PageInfo& p : kPages)
    if (p.templateId == templateId) return &p;
  return nullptr;
}

void TaskPageFactory::Register(u32 templateId, Maker maker) {
  if (maker)
    makers()[templateId] = std::move(maker);
  else
    makers().erase(templateId);
}

void TaskPageFactory::CreateProviderPages(TaskConfig& config, QWidget* dialog, QWidget* area,
                                          const Insert& insert) {
  // Inserts nothing unless the type word has the resident bit and a provider maker is registered.
  if ((config.taskType & TT_RESIDENT) && providerMaker())
    providerMaker()(config, dialog, area, insert);
}

void TaskPageFactory::RegisterProviderPages(ProviderMaker maker) {
  providerMaker() = std::move(maker);
}

PlainTaskPage::PlainTaskPage(TaskConfig& config, const TaskPageFactory::PageInfo& info,
                             QWidget* dialog, QWidget* area)
    : TaskPage(config, info.templateId, dialog, area), titleId_(info.titleId) {
  // Replaces the base class defaults, which GetHelpId and GetImage would otherwise return.
  helpId_ = info.helpId;
  image_ = info.image;
}

// The text is looked up on each call rather than stored, so it follows the language chain current
// at that moment.
std::string PlainTaskPage::GetTitle() { return plat::ui::currentChain().string(titleId_); }

}  // namespace tasksetup
