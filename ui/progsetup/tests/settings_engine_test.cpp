// The settings dialog against a private QnEngine, offscreen: what an administrator saves through
// a copy of the server's settings is what the server's settings file then holds; a guest gets
// no page that changes them, and a guest copy's writes are refused and said so.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "client/link/qnlink.h"
#include "client/sync/qnsynclink.h"
#include "client/sync/tests/wait_for_server.h"
#include "core/folders.h"
#include "engine/tests/server_root.h"
#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "outside/shared/qnshared.h"
#include "protocol/result_codes.h"
#include "ui/progsetup/accounts.h"
#include "ui/progsetup/client_pages.h"
#include "ui/progsetup/config_dlg.h"
#include "ui/progsetup/config_page.h"
#include "ui/progsetup/prog_module.h"
#include "ui/progsetup/qnprogsetup.h"
#include "ui/progsetup/server_pages.h"
#include "ui/progsetup/tests/settings_texts_fixture.h"

// POSIX has the program declare this variable itself. SetUp hands it to posix_spawn, so the engine
// starts with this process's environment as it stands at that moment.
extern char** environ;
namespace fs = std::filesystem;

namespace progsetup {
namespace {

// Global, because the presenter is a plain function pointer without state; it outlives a test, so
// it has to be cleared before boxes are counted.
std::vector<u32> g_boxes;  // string ids (0: an error's own text) of the boxes shown

// Records the id and answers 1 at once, so that a message cannot stall the offscreen run.
int noteBox(const qn::shared::MessageRequest& r) {
  g_boxes.push_back(r.id);
  return 1;
}

u32 programCallback(void* body, u32) {
  comProcessMessage(body, nullptr);
  return 0;
}

// The pages take a server as a pointer, but the value is a widened session number and must not be
// dereferenced.
void* serverOf(u32 session) { return reinterpret_cast<void*>(static_cast<uintptr_t>(session)); }

// Runs cfpDoConfig and acts on the settings dialog once it shows.
u32 runSettings(ConfigRequest* request, std::function<void(ConfigDlg&)> act) {
  // cfpDoConfig blocks while its dialog is up, so act has to run from inside the dialog's event
  // loop. The timer looks for the dialog every 20 ms.
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (auto* d = dynamic_cast<ConfigDlg*>(QApplication::activeModalWidget())) {
      // Stopped before act runs: act may process events itself, and another tick would then enter
      // it a second time.
      timer.stop();
      act(*d);
    }
  });
  timer.start();
  return cfpDoConfig(request);
}

// Selects by the row number stored in the item's data, not by its position in the tree. If no item
// carries that number, the selection stays and the page already shown is returned.
ConfigPage* showRow(ConfigDlg& d, int row) {
  for (QTreeWidgetItemIterator it(d.tree()); *it; ++it)
    if ((*it)->data(0, Qt::UserRole + 1).toInt() == row) d.tree()->setCurrentItem(*it);
  return d.currentPage();
}

class SettingsEngine : public ::testing::Test {
 protected:
  // The root and the folders come before the spawn, and the wait comes before the login, which
  // needs a server that answers. The autologin values are stored before comInitialize, which
  // performs the local login that comGetLocal then reports.
  void SetUp() override {
    root_ = servertest::makeServerRoot("qnsettings", "");
    qn::reloadProcessFolders();
    std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnEngine";
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&server_, program.c_str(), nullptr, nullptr, argv, environ), 0);
    synctest::waitForServerLogin();
    ASSERT_EQ(cfpInitLibrary(), 0u);
    g_pConfigData->SetDWord(kConfigFlags, kConfigAutologin);
    ASSERT_EQ(g_pConfigData->Save(), 0u);
    ASSERT_EQ(comSaveString("AutologinUser", "Administrator"), 0u);
    ASSERT_EQ(comSaveString("AutologinGroup", ""), 0u);
    ASSERT_EQ(comSaveString("AutologinPass", ""), 0u);
    ASSERT_EQ(comInitialize(COM_LOCAL_LOGIN, programCallback), 0u);
    admin_ = comGetLocal();
    ASSERT_NE(admin_, 0u);
    qn::shared::setMessagePresenter(noteBox);
    g_boxes.clear();
  }
  // Runs even when an assertion in SetUp failed, so it copes with a half-built fixture. The
  // session and the library go first, while the server still answers; the folder goes last, once
  // the engine is dead and reaped.
  void TearDown() override {
    qn::shared::setMessagePresenter(nullptr);
    comRelease(0);
    cfpFreeLibrary();
    // With the initial -1, kill would signal every process this user may signal.
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    if (!root_.empty()) fs::remove_all(root_);
  }
  // The value of a key as the server reads it.
  std::string serverValue(const char* section, const char* key) {
    char value[260] = {};
    // The default is empty, so a key that was never written comes back as "". The guest tests rely
    // on that to show that nothing was stored.
    EXPECT_EQ(sclGetProfileString(admin_, section, key, value, sizeof value, "", "Quarn32.ini"),
              0u);
    return value;
  }

  fs::path root_;
  pid_t server_ = -1;
  u32 admin_ = 0;
};

TEST_F(SettingsEngine, AnAdministratorsCopyWritesTheServersSettingsFile) {
  ConfigRequest request;
  request.server = serverOf(admin_);
  request.kind = CFP_KIND_SERVER_COPY;
  // Starts as a value other than 0, so the final check for 0 also proves that the refresh was
  // called.
  u32 refreshed = 0xFFFFFFFF;
  EXPECT_EQ(runSettings(&request,
                        [&](ConfigDlg& d) {
                          EXPECT_EQ(d.rows().front(), 8);  // a copy starts at the server page
                          ConfigPage* server = showRow(d, 8);
                          ASSERT_TRUE(server);
                          EXPECT_EQ(server->GetTemplateId(), 10009u);
                          server->control<QAbstractButton>(1118)->setChecked(true);
                          auto* updates = dynamic_cast<UpdatesPage*>(showRow(d, 13));
                          ASSERT_TRUE(updates);
                          updates->control<QComboBox>(1339)->setCurrentIndex(0);
                          updates->setText(1285, "/srv/updates/");
                          // The original function is copied first, since the next line replaces
                          // it. The wrapper still sends the real request and notes its result.
                          auto send = updates->refresh;
                          updates->refresh = [&, send](void* s) { return refreshed = send(s); };
                          d.dispatchCommand(1);
                        }),
            ERROR_QN_CANCELLED);  // a copy always answers so
  EXPECT_EQ(g_boxes, std::vector<u32>{});
  EXPECT_EQ(serverValue("Server", "ServerInTray"), "1");
  EXPECT_EQ(serverValue("FileUpdate", "Address"), "file:///srv/updates/sp32.tmd");
  EXPECT_EQ(refreshed, 0u);  // the server took the reload request
}

TEST_F(SettingsEngine, AGuestChangesNothingOfTheServer) {
  const u32 guest = sclLogin(nullptr, "Anonymous", "Anonymous", "guest", nullptr);
  ASSERT_NE(guest, 0u);
  ConfigRequest request;
  request.server = serverOf(guest);
  request.kind = CFP_KIND_SERVER_COPY;
  // The return value is left aside here; what counts is the server's value afterwards.
  runSettings(&request, [](ConfigDlg& d) {
    ConfigPage* page = showRow(d, 8);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->IsWarning());  // the no-rights page stands in for the server page
    d.dispatchCommand(1);
  });
  EXPECT_EQ(serverValue("Server", "ServerInTray"), "");

  // Writing through a guest's copy anyway: the server refuses, the page says so once.
  CConfigInfo copy(serverOf(guest));
  EXPECT_EQ(copy.WriteProfile("Server", "ServerInTray", "1"), RC_ACCESS_DENIED);
  // This page is built without the settings dialog, so the test itself puts the module's resources
  // on the current chain, and does so before createPage needs them.
  plat::ui::ChainScope scope(moduleChain());
  ProxyPage proxy(serverOf(guest), &copy, nullptr);
  ASSERT_TRUE(proxy.createPage());
  proxy.setText(1285, "proxy.lan");
  proxy.setText(1286, "3128");
  // Cleared so that the count below covers Save alone: two fields changed, yet one box.
  g_boxes.clear();
  proxy.Save();
  EXPECT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(serverValue("Client", "Proxy"), "");
  sclLogout(guest);
}

// The autologin page offers what QnShared knows: its servers and visible computer groups, copied
// under their locks, and the groups of the local server's accounts; the stored names choose.
TEST_F(SettingsEngine, AutologinOffersTheKnownServersGroupsAndAccounts) {
  AccountRecord staff = AccountRecord::newGroup();
  staff.setGroup("staff");
  ASSERT_EQ(sclSecuritySetObject(admin_, 0xFFFFFFFF, staff.bytes.data()), 0u);
  qn::shared::addServer(0x0200000A, 0, "FAR");
  _GROUP* lab = comNewGroup();
  lab->name = "Lab";
  _GROUP* hidden = comNewGroup();
  hidden->name = "Hidden";
  hidden->flags = GROUP_HIDDEN;
  ASSERT_EQ(comGroupOperation(0, lab, nullptr), 0u);
  ASSERT_EQ(comGroupOperation(0, hidden, nullptr), 0u);
  ASSERT_EQ(comSaveString("AutologinGroup", "staff"), 0u);
  // Both stored names are cut short. "FA" still selects FAR and "La" selects Lab, so the beginning
  // of a name is enough.
  ASSERT_EQ(comSaveString("AutologinCompName", "FA"), 0u);
  ASSERT_EQ(comSaveString("AutologinCompGr", "La"), 0u);

  plat::ui::ChainScope scope(moduleChain());
  CConfigInfo config;
  config.SetDWord(kConfigFlags, kConfigAutologin | 0x200);
  AutologinPage page(nullptr, &config, nullptr);
  ASSERT_TRUE(page.createPage());
  // Nothing stays locked once the page is up.
  auto other = std::async(std::launch::async, [] {
    comLockServers(1);
    comLockServers(0);
    comLockGroups(1);
    comLockGroups(0);
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);

  auto items = [&](u32 id) {
    std::vector<std::string> out;
    auto* combo = page.control<QComboBox>(id);
    for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
    return out;
  };
  EXPECT_EQ(items(1269), (std::vector<std::string>{"", "Anonymous", "staff"}));
  EXPECT_EQ(page.control<QComboBox>(1269)->currentText(), "staff");
  // Hidden was added just like Lab, so its absence shows that GROUP_HIDDEN is honoured.
  EXPECT_EQ(items(1395), std::vector<std::string>{"Lab"});
  EXPECT_EQ(page.control<QComboBox>(1395)->currentText(), "Lab");
  auto* computers = page.control<QComboBox>(1394);
  ASSERT_GE(computers->count(), 2);  // the local server and FAR
  EXPECT_EQ(computers->currentText(), "FAR");
  EXPECT_TRUE(computers->isEnabled());
  saveScreenshot(page, "progsetup_10008_autologin_live");

  page.Save();
  u32 address = 0;
  ASSERT_EQ(comLoadBinary("AutologinComp", &address, sizeof address), 0u);
  EXPECT_EQ(address, 0x0200000Au);
  // Moves the choice from a computer to a computer group, which swaps the enabled state of the two
  // combo boxes.
  page.control<QAbstractButton>(1393)->click();
  EXPECT_TRUE(page.control(1395)->isEnabled());
  EXPECT_FALSE(computers->isEnabled());
  // Emptied so that the "Lab" read back below can come from this Save alone.
  ASSERT_EQ(comSaveString("AutologinCompGr", ""), 0u);
  EXPECT_TRUE(page.Save());
  char group[64] = {};
  comLoadString(group, sizeof group, "AutologinCompGr");
  EXPECT_STREQ(group, "Lab");
  // The mask covers 0x400, 0x200, 0x40 and 0x20. The result 0x420 means that 0x400 and 0x20 are
  // set, while the 0x200 given at the start has been cleared.
  EXPECT_EQ(config.GetDWord(kConfigFlags) & 0x660, 0x420u);

  ASSERT_EQ(comGroupOperation(1, lab, nullptr), 0u);
  ASSERT_EQ(comGroupOperation(1, hidden, nullptr), 0u);
}

}  // namespace
}  // namespace progsetup
