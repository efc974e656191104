// The resident providers page over a stand-in Qnrx32 and the real standard provider's settings
// library: checking a provider brings its pages into the dialog and unchecking takes them away,
// the wizard's properties button, every Qnrx32 failure, the trust rule for settings libraries, and
// a saved block that the monitor's decoder reads back.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "core/tests/poll_until.h"
#include "outside/shared/ui/tests/settings_test_env.h"
#include "platform/res/trusted_library.h"
#include "platform/rpc/server.h"
#include "platform/rpc/socket.h"
#include "protocol/qnrx_config_codec.h"
#include "rxrpc/qnrx_stubs.h"
#include "ui/tasksetup/providers_page.h"
#include "ui/tasksetup/task_module.h"
#include "ui/tasksetup/task_values.h"
#include "ui/tasksetup/tests/fake_task_host.h"
#include "ui/tasksetup/tests/page_test_util.h"

namespace tasksetup {
namespace {

using testing::answerBox;
using testing::FakeTaskHost;
using testing::screenshot;
using Owner = qn::test::MessageOwner;
// Row of the dialog's page list where these tests expect the providers page. The lookup casts
// dynamically, so another page in that row gives null and not a wrongly typed pointer.
constexpr int kProvidersRow = 4;

// The library handle, the resource chain and the temporary folder are shared by the whole suite,
// while each test gets its own host and configuration. Tests change the fake's mode and the
// provider sources, which are process-wide, so SetUp puts both back.
class ProvidersPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An ASSERT inside a helper only returns from that helper. This wrapper also ends the suite's
    // setup when the helper fails.
    ASSERT_NO_FATAL_FAILURE(
        qn::test::setUpSettingsEnv("/tmp/qnproviderspageXXXXXX", dir_, modules_, chain_));
    // The environment has to name the folder with the built libraries: both the fake and the
    // settings libraries are taken from it.
    bin_ = std::getenv("QN_BIN_DIR");
    // RTLD_NOW resolves the functions the library needs at load time, so an unresolved one shows
    // as a null handle here and not as a crash in the middle of a test.
    fake_ = ::dlopen((bin_ + "/FakeQnrx32Ui.so").c_str(), RTLD_NOW);
    ASSERT_NE(fake_, nullptr);
    // dlsym returns an untyped pointer and the cast checks nothing, so these signatures must be
    // kept equal to the functions the fake exports.
    setup_ = reinterpret_cast<void (*)(int, const char*)>(::dlsym(fake_, "fakeQnrxSetup"));
    started_ = reinterpret_cast<int (*)()>(::dlsym(fake_, "fakeQnrxStarted"));
    ASSERT_TRUE(setup_ && started_);
    RegisterTaskPages();
  }
  static void TearDownTestSuite() {
    // A null factory undoes the registration for each id, so later suites in the same process do
    // not build pages through it.
    for (u32 id : {10033u, 10045u, 10037u, 10042u, 10040u, 10053u, 10039u, 10038u, 10055u, 10046u})
      TaskPageFactory::Register(id, nullptr);
    TaskPageFactory::RegisterProviderPages(nullptr);
    ::dlclose(fake_);
    comFreeLibrary();
    chain_.clear();
    modules_.clear();
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    // The sources are one shared setting that several tests redirect. Without this reset, the
    // folder or library of the previous test would leak into the next.
    providerSources() = {bin_ + "/FakeQnrx32Ui.so", bin_};
    // Mode 0 is the working one. The failure test leaves the fake in its last failing mode.
    setup_(0, bin_.c_str());
    cfg.ResetDefaults();
    cfg.taskName = "Resident";
    cfg.taskType = TT_RESIDENT;
  }

  // The dialog edits the test's own cfg, so results can be read there while it is open and after
  // it closes. EXPECT is used because ASSERT cannot return from a function that yields a value.
  std::unique_ptr<TaskDialog> open(DialogStyle style) {
    auto d = makeDialog(style, cfg, nullptr);
    EXPECT_EQ(d->setUp(), 0u);
    d->show();
    return d;
  }
  // Call this again after each drain that follows a check change: the rebuild replaces the page,
  // and an older pointer may no longer be valid.
  static ProvidersPage* providersPage(const TaskDialog& d) {
    return dynamic_cast<ProvidersPage*>(d.rowPages()[kProvidersRow]);
  }
  // Lets the dialog take its posted messages (a rebuild makes a new providers page).
  static void drain() {
    // Several passes, because handling one message can post another that a single pass might leave
    // in the queue.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // Lists the tree depth first and puts two spaces before a text for each level. "  File
  // protection" therefore matches only a direct child of a top-level row, not a row of the same
  // name elsewhere.
  static std::vector<std::string> treeTexts(QTreeWidget* tree) {
    std::vector<std::string> out;
    std::function<void(QTreeWidgetItem*, std::string)> walk = [&](QTreeWidgetItem* item,
                                                                   std::string prefix) {
      out.push_back(prefix + item->text(0).toStdString());
      for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), prefix + "  ");
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), "");
    return out;
  }
  static bool has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  // Must stay declared before cfg, which works on it: members are destroyed in reverse order, so
  // the host outlives the configuration.
  FakeTaskHost host;
  TaskConfig cfg{host, 7};
  plat::ui::ChainScope scope_{chain_};
  static inline std::string dir_, bin_;
  static inline void* fake_ = nullptr;
  static inline void (*setup_)(int, const char*) = nullptr;
  static inline int (*started_)() = nullptr;
  static inline std::vector<std::unique_ptr<plat::ResourceModule>> modules_;
  static inline plat::ui::ResourceChain chain_;
};

TEST_F(ProvidersPageTest, CheckingBringsThePagesAndUncheckingTakesThem) {
  auto d = open(DialogStyle::kTree);
  auto* tree = static_cast<TaskConfigDlg*>(d.get())->tree();
  ProvidersPage* page = providersPage(*d);
  ASSERT_NE(page, nullptr);
  // Row 0 is the standard provider, row 1 has a library that gives no page and row 2 has no
  // library at all. Other tests rely on these positions.
  ASSERT_EQ(page->list()->topLevelItemCount(), 3);
  EXPECT_EQ(started_(), 1);
  bool ok = true;
  // The box is modal, so Validate returns only once answerBox has closed it. Its result comes out
  // through ok while the text is the return value.
  EXPECT_EQ(answerBox([&] { ok = page->Validate(); }), "You must choose at least one provider.");
  EXPECT_FALSE(ok);

  // The check only posts the rebuild. Until drain has run, the old page and tree are still there.
  page->list()->topLevelItem(0)->setCheckState(0, Qt::Checked);
  drain();
  page = providersPage(*d);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->list()->topLevelItem(0)->checkState(0), Qt::Checked);
  auto texts = treeTexts(tree);
  EXPECT_TRUE(has(texts, "Standard file protection")) << texts.size();
  EXPECT_TRUE(has(texts, "  File protection"));
  EXPECT_EQ(cfg.taskType, TT_RESIDENT | TT_PROVIDER_ACTIONS);  // the task's virus actions apply
  ASSERT_EQ(cfg.providers.size(), 1u);
  // Checking alone creates the entry with a full-size block, before the user has edited anything.
  EXPECT_EQ(cfg.providers[0].block.size(), size_t{qnrx::kStandardConfigSize});
  EXPECT_EQ(started_(), 1);  // the page of the old set let Qnrx32 go
  screenshot(*page, "tasksetup_10046");

  // The provider's own page edits the block through the host.
  QCheckBox* all = nullptr;
  for (auto* box : d->findChildren<QCheckBox*>())
    if (box->text().contains("all files")) all = box;
  ASSERT_NE(all, nullptr);
  all->setChecked(!all->isChecked());
  // The flipped state is remembered rather than assumed, so the final check does not depend on the
  // provider's default.
  const bool allOn = all->isChecked();

  page->list()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  drain();
  texts = treeTexts(tree);
  EXPECT_FALSE(has(texts, "Standard file protection"));
  EXPECT_EQ(cfg.taskType, TT_RESIDENT);

  // Checking again has to bring back the edited block. The box was flipped from its starting
  // value, so a block made anew with that starting value would fail the last comparison.
  providersPage(*d)->list()->topLevelItem(0)->setCheckState(0, Qt::Checked);
  drain();
  EXPECT_TRUE(has(treeTexts(tree), "  File protection"));
  // Copied before the dialog goes, so the comparison below looks at the block as it was while the
  // pages were open.
  const auto block = cfg.providers[0].block;
  d.reset();
  // Destroying the dialog must give back the page's start of Qnrx32. A count above zero would mean
  // a leaked start.
  EXPECT_EQ(started_(), 0);
  EXPECT_EQ(block[qnrx::kCfgScanAll] != 0, allOn);
}

// The tab style removes and rebuilds every tab but the first: the provider's tabs come and go
// with the check, and none outlives the library it came from.
TEST_F(ProvidersPageTest, TabsGainAndLoseTheProviderPages) {
  auto d = open(DialogStyle::kTabs);
  QTabWidget* tabs = static_cast<TaskTabDlg*>(d.get())->tabs();
  auto titles = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < tabs->count(); ++i) out.push_back(tabs->tabText(i).toStdString());
    return out;
  };
  // Counted at run time, so the test holds whatever number of fixed tabs the dialog has. The
  // provider then adds two: its own title tab and its one page.
  const size_t before = titles().size();
  ASSERT_NE(providersPage(*d), nullptr);
  providersPage(*d)->list()->topLevelItem(0)->setCheckState(0, Qt::Checked);
  drain();
  auto shown = titles();
  EXPECT_TRUE(has(shown, "Standard file protection"));
  EXPECT_TRUE(has(shown, "File protection"));
  EXPECT_EQ(shown.size(), before + 2);
  providersPage(*d)->list()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  drain();
  EXPECT_EQ(titles().size(), before);
  EXPECT_FALSE(has(titles(), "File protection"));
  d.reset();
  EXPECT_EQ(started_(), 0);
}

TEST_F(ProvidersPageTest, NewResidentTaskTakesTheFirstProviderAndTheDecoderReadsIt) {
  const u32 t = host.addTask("Resident");
  SConfigurationData req;
  req.session = 7;
  req.task = host.recordOf(t);
  ASSERT_EQ(cfg.Open(&req), 0u);
  cfg.taskType = TT_RESIDENT;
  // With this flag set and no provider chosen, opening the dialog takes the first listed one. The
  // flag is cleared in doing so, which the check after opening confirms.
  cfg.madeResident = true;
  {
    auto d = open(DialogStyle::kTree);
    EXPECT_FALSE(cfg.madeResident);
    ASSERT_EQ(cfg.providers.size(), 1u);
    EXPECT_EQ(cfg.providers[0].id, "STANDARD");
  }
  // Set by hand, because the test changes nothing through a control before it commits.
  cfg.modified = true;
  ASSERT_EQ(cfg.Commit(), 0u);
  EXPECT_EQ(host.prop(t, "USES_QNRX"), "STANDARD");
  std::vector<std::string> pieces;
  // The pieces are numbered from 0 without gaps. Reading stops at the first missing number, so a
  // lost piece shows up as a count below 14.
  for (u32 n = 0; host.hasProp(t, "QNRX_STANDARD_CONFIG_" + std::to_string(n)); ++n)
    pieces.push_back(host.prop(t, "QNRX_STANDARD_CONFIG_" + std::to_string(n)));
  EXPECT_EQ(pieces.size(), 14u);
  auto decoded = qnrx::decodeStandardConfig(pieces);
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)[qnrx::kCfgScanPrograms], 1);
  // The string is built up to the first zero byte, so only the text at the very start of the
  // extensions field is compared.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded->data() +
                                                        qnrx::kCfgScannedExtensions)),
            "COM");
}

TEST_F(ProvidersPageTest, WizardPropertiesButton) {
  auto d = open(DialogStyle::kWizard);
  ProvidersPage* page = nullptr;
  // General, kind, then the providers.
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        // Each round first lets posted messages arrive, then looks at the current page and sends
        // the forward command if it is not the providers page. Page changes may take several
        // rounds, hence the polling with a ten second limit.
        drain();
        page = dynamic_cast<ProvidersPage*>(d->currentPage());
        if (!page) d->dispatchCommand(1040);
        return page != nullptr;
      },
      std::chrono::seconds(10)));
  auto* button = page->control<QAbstractButton>(1215);
  EXPECT_FALSE(button->isHidden());
  QTreeWidget* list = page->list();
  // The button follows the current row, not the check marks: nothing is checked here, yet moving
  // from row 2 to row 1 enables it.
  list->setCurrentItem(list->topLevelItem(2));  // its library is missing
  EXPECT_FALSE(button->isEnabled());
  list->setCurrentItem(list->topLevelItem(1));
  EXPECT_TRUE(button->isEnabled());
  button->click();
  // The failure is reported through the host and not in a message box, so no modal window has to
  // be answered here.
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0].stringId, 22041u);
  EXPECT_TRUE(cfg.modified);
  // The unchecked provider is not chosen by the failed attempt.
  for (const auto& e : cfg.providers) EXPECT_TRUE(e.id != "BARE" || e.removed);

  // A provider without its settings library can be checked but gets no entry.
  list->topLevelItem(2)->setCheckState(0, Qt::Checked);
  drain();
  for (const auto& e : cfg.providers) EXPECT_NE(e.id, "GONE");

  // A second dialog over the same configuration while the wizard is still open. The button exists
  // in the tree style too, but hidden.
  auto tree = open(DialogStyle::kTree);
  EXPECT_TRUE(providersPage(*tree)->control(1215)->isHidden());
}

TEST_F(ProvidersPageTest, EveryQnrxFailureShowsTheNotice) {
  for (int mode : {1, 2, 3, 4}) {
    setup_(mode, bin_.c_str());
    auto d = open(DialogStyle::kTree);
    ProvidersPage* page = providersPage(*d);
    ASSERT_NE(page, nullptr) << mode;
    QTreeWidget* list = page->list();
    ASSERT_EQ(list->topLevelItemCount(), 1) << mode;
    EXPECT_EQ(list->topLevelItem(0)->text(0), "No resident provider is available.");
    // The notice is an ordinary row without a check box, so it cannot be chosen as if it were a
    // provider.
    EXPECT_FALSE(list->topLevelItem(0)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(page->listed());
    // With nothing to choose from, the page must not hold the user back. With a real list and no
    // check, the same call refuses.
    EXPECT_TRUE(page->Validate());
    // Read while the dialog is still open: a start that succeeded before the later failure must
    // already have been given back.
    EXPECT_EQ(started_(), 0) << mode;
  }
  providerSources().qnrx = dir_ + "/missing.so";
  auto d = open(DialogStyle::kTree);
  EXPECT_FALSE(providersPage(*d)->listed());
}

TEST_F(ProvidersPageTest, SettingsLibrariesOnlyFromTheTrustedFolder) {
  // Another folder than the libraries': nothing is loaded, so no pages and no block.
  providerSources().folder = dir_;
  {
    auto d = open(DialogStyle::kTree);
    ProvidersPage* page = providersPage(*d);
    page->list()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    drain();
    EXPECT_TRUE(cfg.providers.empty());
  }

  namespace fs = std::filesystem;
  const std::string lib = dir_ + "/lib/QnrxStdUi.so";
  fs::create_directories(dir_ + "/lib");
  // Only the owner may write to the folder, so the folder itself is no ground for refusal and the
  // cases below turn on the file's mode and place.
  fs::permissions(dir_ + "/lib", fs::perms::owner_all);
  fs::copy_file(bin_ + "/QnrxStdUi.so", lib, fs::copy_options::overwrite_existing);
  const auto trust = plat::ModuleTrust::standard();
  std::unique_ptr<plat::TrustedLibrary> m;
  ::chmod(lib.c_str(), 0775);
  // Mode 0775 lets the group write to the file, which is enough to refuse it with error 5.
  EXPECT_EQ(plat::TrustedLibrary::load(lib, dir_ + "/lib", trust, m), 5u);
  ::chmod(lib.c_str(), 0755);
  // The mode is now acceptable, but the folder given is the parent of the one that holds the
  // library. Lying somewhere below the folder is not enough.
  EXPECT_EQ(plat::TrustedLibrary::load(lib, dir_, trust, m), 5u);
  // The spelled folder differs from the given one but resolves to it, so the library loads: places
  // are compared after resolving, not as text.
  ASSERT_EQ(plat::TrustedLibrary::load(dir_ + "/lib/../lib/QnrxStdUi.so", dir_ + "/lib", trust, m),
            0u);
  EXPECT_NE(m->symbol("resCreatePage"), nullptr);
  // Two libraries loaded one after the other stay two.
  std::unique_ptr<plat::TrustedLibrary> bare;
  fs::copy_file(bin_ + "/QnTestBareUi.so", dir_ + "/lib/QnTestBareUi.so");
  ASSERT_EQ(plat::TrustedLibrary::load(dir_ + "/lib/QnTestBareUi.so", dir_ + "/lib", trust, bare),
            0u);
  // The first library is still loaded and does export this name. A null here shows that the lookup
  // does not reach over into it.
  EXPECT_EQ(bare->symbol("resCreatePage"), nullptr);
}

TEST_F(ProvidersPageTest, DamagedStoredProviderIsNamed) {
  cfg.damagedProviders = {"ODD"};
  auto d = open(DialogStyle::kTree);
  ProvidersPage* page = providersPage(*d);
  // The message is posted, so the box opens only when the event loop delivers it, under
  // answerBox's watch.
  const std::string text = answerBox([&] { postMessage(page, WM_PAGE_SHOWN); }, true);
  EXPECT_NE(text.find("ODD"), std::string::npos) << text;
}

// The page never has Qnrx32 start a monitor inside the settings program: without a connection
// and with no session it asks this computer's running monitor, and lists nothing without one.
TEST_F(ProvidersPageTest, NoMonitorStartsInTheSettingsProgram) {
  cfg.session = 0;
  auto inProcess = reinterpret_cast<int (*)()>(::dlsym(fake_, "fakeQnrxInProcessStarts"));
  ASSERT_NE(inProcess, nullptr);
  {
    auto d = open(DialogStyle::kTree);
    EXPECT_EQ(providersPage(*d)->list()->topLevelItemCount(), 3);
  }
  EXPECT_EQ(inProcess(), 0);

  // The real Qnrx32: no monitor runs, so none is listed and no endpoint appears here.
  providerSources() = {bin_ + "/Qnrx32.so", bin_};
  std::string endpoint;
  // The path is worked out before the dialog opens, so the file check below can tell whether the
  // page made a monitor listen in this process.
  ASSERT_TRUE(plat::rpc::localEndpointPath(qnrx::rpc::kLocalEndpoint, endpoint));
  {
    auto d = open(DialogStyle::kTree);
    EXPECT_FALSE(providersPage(*d)->listed());
    EXPECT_FALSE(std::filesystem::exists(endpoint));
  }
  // With this computer's monitor running, its providers are listed.
  plat::rpc::Server monitor;
  // The handler leaves its replies untouched. For the list to fill, it is enough that a monitor
  // can be reached.
  ASSERT_EQ(monitor.registerInterface(qnrx::rpc::makeQnrxRpcInterface(
                [](u16, const qnrx::rpc::Request&, qnrx::rpc::Reply&) {})),
            0u);
  ASSERT_EQ(monitor.listenLocal(qnrx::rpc::kLocalEndpoint), 0u);
  // Opened after the server listens, because the page asks while it is being set up. Declared
  // after the server, it is also destroyed before it.
  auto d = open(DialogStyle::kTree);
  ProvidersPage* page = providersPage(*d);
  ASSERT_TRUE(page->listed());
  EXPECT_EQ(page->list()->topLevelItem(0)->text(0), "Standard file protection");
}

}  // namespace
}  // namespace tasksetup
