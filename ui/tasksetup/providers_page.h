// The resident providers page of a resident task, a provider's information page and the host of
// a provider's own pages. The providers page loads Qnrx32 and the providers' settings libraries
// and owns them until it goes; the dialog destroys the provider pages first. UI thread only.
#pragma once
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "outside/Qnrx32/provider_ui.h"
#include "platform/res/trusted_library.h"
#include "platform/win/module.h"
#include "ui/tasksetup/task_pages.h"

class QTreeWidgetItem;

namespace tasksetup {

// Where Qnrx32 is loaded from and the only folder settings libraries are taken from (the program
// folder unless a test sets them).
struct ProviderSources {
  std::string qnrx;
  std::string folder;
};
ProviderSources& providerSources();

// A settings library loaded by the providers page.
class LoadedProviderLibrary : public ProviderLibrary {
 public:
  explicit LoadedProviderLibrary(std::unique_ptr<plat::TrustedLibrary> library)
      : library_(std::move(library)) {}
  void* symbol(const char* name) override { return library_->symbol(name); }

 private:
  std::unique_ptr<plat::TrustedLibrary> library_;
};

class ProvidersPage : public RulePage {
 public:
  ProvidersPage(TaskConfig& config, QWidget* dialog, QWidget* area);
  ~ProvidersPage() override;
  bool Validate() override;
  void Save() override {}
  QTreeWidget* list() const;
  // Whether Qnrx32 gave a provider list (else the page shows the one notice).
  bool listed() const { return !providers_.empty(); }

 protected:
  bool onNotify(u32 id, int code) override;
  bool onCommand(u32 id) override;
  void onShown() override;

 private:
  struct Provider {
    std::string id, name;
    bool ownActions = true;
    std::shared_ptr<LoadedProviderLibrary> library;
    std::unique_ptr<qnrx::ui::PageContext> context;
  };
  bool fill();
  void release();
  void itemChanged(QTreeWidgetItem* item);
  Provider* selected();
  // Stores the type word the checked providers give; true when it changed (a rebuild is asked).
  bool updateType();

  plat::Module qnrx_;
  bool qnrxStarted_ = false;
  std::vector<Provider> providers_;
  bool filling_ = true;
  bool damagedShown_ = false;
};

// The text a provider tells about itself (10049).
class ProviderInfoPage : public TaskPage {
 public:
  ProviderInfoPage(TaskConfig& config, const ProviderEntry& entry, QWidget* dialog, QWidget* area);
  bool Validate() override { return true; }
  void Save() override {}
  std::string GetTitle() override { return title_; }

 private:
  std::string title_;
  std::shared_ptr<ProviderLibrary> library_;
};

// One page of a provider's settings library inside the dialog (10048).
class ProviderHostPage : public TaskPage {
 public:
  ProviderHostPage(TaskConfig& config, std::shared_ptr<ProviderLibrary> library, int index,
                   qnrx::ui::PageContext* context, QWidget* dialog, QWidget* area);
  ~ProviderHostPage() override;
  bool Validate() override;
  void Save() override;
  std::string GetTitle() override;
  int GetImage() override;
  u32 GetHelpId() override;
  QWidget* providerPage() const { return page_; }

 private:
  template <class Fn>
  Fn entry(const char* name) const {
    return reinterpret_cast<Fn>(library_->symbol(name));
  }
  std::shared_ptr<ProviderLibrary> library_;
  QPointer<QWidget> page_;
};

// The information page and page hosts of the task's active providers, for the dialog.
void CreateProviderPages(TaskConfig& config, QWidget* dialog, QWidget* area,
                         const TaskPageFactory::Insert& insert);

}  // namespace tasksetup
