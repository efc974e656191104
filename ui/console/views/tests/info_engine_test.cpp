// The virus views and the task list on a private QnEngine. The views read the list the server
// published at start: EICAR-Test-File is found under its letter from a result's virus name and
// under a user filter "EICAR*", and the panel describes it. The task list follows, through the
// server message client, the new and renamed tasks of a second client in a process of its own,
// and the explorer with them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/folders.h"
#include "core/tests/poll_until.h"
#include "engine/tests/server_root.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/tests/engine_autologin.h"
#include "outside/uikit/user_int.h"
#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "ui/console/explorer/task_tree.h"
#include "ui/console/results/result_list_view.h"
#include "ui/console/server/server_client.h"
#include "ui/console/views/special_views.h"
#include "ui/console/views/view_task.h"
#include "ui/console/views/virus_views.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qn::console;

namespace {

class QuietUI : public CUserInt {
 public:
  QuietUI() : CUserInt("_Enhanced30") {}

 protected:
  int ShowBox(u32, const std::string&, const std::string&) override { return 6; }
};

// Serves posted window messages until pred holds, for at most a minute.
template <class Pred>
bool serveUntil(Pred pred) {
  return qn::test::pollUntil(
      [&] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return pred();
      },
      60s, 10ms);
}

// Runs the second client; its printed task handle, or 0 when it failed.
u32 secondClient(const std::string& arguments) {
  const std::string command = std::string(QN_SECOND_CLIENT) + " " + arguments;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return 0;
  unsigned handle = 0;
  const bool read = std::fscanf(out, "%u", &handle) == 1;
  const int status = ::pclose(out);
  return read && status == 0 ? handle : 0;
}

class InfoEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = servertest::makeServerRoot("qninfo", "");
    qn::reloadProcessFolders();
    ASSERT_NO_FATAL_FAILURE(sharedtest::startEngineWithAdminAutologin(server_));
    ASSERT_EQ(plat::ResourceModule::load(std::string(std::getenv("QN_BIN_DIR")) + "/QnLangEn.so",
                                         plat::ModuleTrust::standard(), module_),
              0u);
    chain_.setPrimary(&module_->image());
    scope_ = std::make_unique<plat::ui::ChainScope>(chain_);
  }
  void TearDown() override {
    if (client_) {
      client_->Destroy();
      client_.reset();
      g_pServerClient = nullptr;
    }
    relay_.reset();
    scope_.reset();
    chain_.clear();
    module_.reset();
    comFreeLibrary();
    sclFreeLibrary();
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  fs::path root_;
  pid_t server_ = -1;
  std::unique_ptr<plat::ResourceModule> module_;
  plat::ui::ResourceChain chain_;
  std::unique_ptr<plat::ui::ChainScope> scope_;
  QuietUI ui_;
  std::unique_ptr<MainWindowRelay> relay_;
  std::unique_ptr<CServerClient> client_;
};

std::string currentRow(const QTreeWidget& view) {
  const QTreeWidgetItem* row = view.currentItem();
  return row ? row->text(0).toStdString() : std::string();
}

TEST_F(InfoEngine, PublishedVirusFoundByLetterAndUserFilter) {
  {
    VirusFilterStore store;
    ASSERT_EQ(store.Open(), 0u);
    VirusFilterRecord eicars{};
    copyField(eicars.name, sizeof eicars.name, "Eicars", 259);
    copyField(eicars.pattern, sizeof eicars.pattern, "EICAR*", 31);
    ASSERT_EQ(store.Save(eicars), 0u);
  }
  QWidget page;
  auto* tree = new CViewVirusesTree(&page);
  auto* list = new CViewVirusesList(&page);
  auto* panel = new CSpecialViewViruses(&page);

  // A result's virus information: the letter E, the virus selected and described.
  console::resultViewsHost().showVirus("EICAR-Test-File");
  EXPECT_EQ(tree->currentItem(), tree->FixedItem(letterFilter('E')));
  EXPECT_EQ(list->Filter(), letterFilter('E'));
  EXPECT_EQ(currentRow(*list), "EICAR-Test-File");
  const auto& shown = list->Rows();
  const int row = list->indexOfTopLevelItem(list->currentItem());
  ASSERT_TRUE(row >= 0 && row < static_cast<int>(shown.size()));
  const u32 attributes = virusAttributeWord(shown[row]);
  const QString description =
      attributes ? QString::fromStdString(CreateVirusDescription(attributes)) : QString();
  EXPECT_TRUE(serveUntil([&] { return panel->Text() == description; }))
      << std::hex << attributes << " " << panel->Text().toStdString();

  // The user filter lists it too, and only names it matches.
  QTreeWidgetItem* filter = tree->FilterItem("Eicars");
  ASSERT_NE(filter, nullptr);
  tree->setCurrentItem(filter);
  serveUntil([] { return true; });
  bool eicar = false;
  for (const _SVirusInfo& v : list->Rows()) {
    EXPECT_EQ(std::string(v.name).rfind("EICAR", 0), 0u) << v.name;
    eicar |= std::string(v.name) == "EICAR-Test-File";
  }
  EXPECT_TRUE(eicar);
}

TEST_F(InfoEngine, TaskListFollowsASecondClientsTasks) {
  relay_ = std::make_unique<MainWindowRelay>();
  client_ = std::make_unique<CServerClient>(relay_.get());
  g_pServerClient = client_.get();
  ASSERT_EQ(client_->Init(), 0u);
  ASSERT_TRUE(serveUntil([&] { return !(client_->clientFlags & CLIENT_FIRST_LISTING); }));
  QWidget window;
  relay_->SetWindow(&window);
  auto* list = new CViewTask(&window);
  // The explorer follows as well, keeping the item chosen in it.
  auto* explorer = new CTaskTree(&window);
  ASSERT_EQ(explorer->Create(), 0);
  QTreeWidgetItem* computer = explorer->FindItemDeep(TI_COMPUTER, comGetLocalServer());
  ASSERT_NE(computer, nullptr);
  explorer->setCurrentItem(computer);
  auto explored = [&](const std::string& name) {
    for (int i = 0; i < computer->childCount(); ++i)
      if (computer->child(i)->text(0).toStdString() == name) return true;
    return false;
  };
  auto rows = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      out.push_back(list->topLevelItem(i)->text(0).toStdString());
    return out;
  };
  auto shows = [&](const std::string& name) {
    const std::vector<std::string> r = rows();
    return std::find(r.begin(), r.end(), name) != r.end();
  };

  const u32 handle = secondClient("new Visitor");
  ASSERT_NE(handle, 0u);
  EXPECT_TRUE(serveUntil([&] { return shows("Visitor") && explored("Visitor"); }));
  EXPECT_EQ(explorer->currentItem(), computer);
  EXPECT_TRUE(computer->isExpanded());
  const size_t count = rows().size();
  ASSERT_NE(secondClient("rename " + std::to_string(handle) + " Renamed"), 0u);
  EXPECT_TRUE(serveUntil([&] { return shows("Renamed") && !shows("Visitor"); }));
  EXPECT_TRUE(serveUntil([&] { return explored("Renamed") && !explored("Visitor"); }));
  EXPECT_EQ(explorer->currentItem(), computer);
  EXPECT_EQ(rows().size(), count);
  delete explorer;
  delete list;
  relay_->SetWindow(nullptr);
}

}  // namespace
