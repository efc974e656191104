// QnShared's window half offscreen: boxes (also asked for from a worker thread), the dialog base
// with its picture area, removal and F1, the gradient caption, file types, sounds, the folder
// tree and the diskette dialog over the English module's templates.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QAudioDevice>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "client/sync/client_text.h"
#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "outside/shared/file_actions.h"
#include "outside/shared/tests/private_env.h"
#include "outside/shared/ui/gradient_static.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "outside/shared/ui/virus_message.h"
#include "platform/res/resource_module.h"
#include "platform/ui/tests/next_modal.h"
#include "platform/ui/window_message.h"
#include "platform/win/registry.h"
#include "protocol/result_codes.h"

namespace fs = std::filesystem;

namespace {

constexpr char kUserKey[] = "Software\\Orlex Software\\Quarn32\\3.0";

using plat::ui::testing::onNextModal;

// Answers the box that the call will show by pressing `button` once it is up.
void pressWhenShown(QMessageBox::StandardButton button, QString* title = nullptr,
                    QString* text = nullptr, QMessageBox::Icon* icon = nullptr) {
  // The lambda copies the pointers, not the strings, so the variables they point at must live
  // until the box has been answered. Title, text and icon are read before the click, since the
  // click ends the box.
  onNextModal([=](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    if (title) *title = box->windowTitle();
    if (text) *text = box->text();
    if (icon) *icon = box->icon();
    box->button(button)->click();
  });
}

// Acts on the next message box once it is up (a dialog still on its way out is passed over).
void onNextBox(std::function<void(QMessageBox*)> act) {
  // Looks every 5 ms whether the active modal window is a message box and goes on until one is.
  // The timer is stopped before act runs, so that an event loop started inside act cannot fire it
  // a second time. It is deleted with deleteLater because this code runs inside its own signal.
  auto* timer = new QTimer(QApplication::instance());
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(box);
    }
  });
  timer->start();
}

// The operation done sits in the bits from FOUND_OP_SHIFT up; shifting drops the finding flags
// below, such as FOUND_VIRUS. 0 means that no operation was recorded.
u32 operationOf(const FoundItem& item) { return item.flags >> FOUND_OP_SHIFT; }

// The folder, the libraries and the resource chain are made once for the whole suite, so settings
// and files that one test writes are still there for the tests after it. Only scope_ belongs to
// the single test: it is opened over the shared chain with each test object and closed with it.
class SharedUi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/qn_sharedui_XXXXXX";
    // mkdtemp writes the name it made over the X's of its argument, which is why tmpl is a
    // writable array and root_ is set only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Comes before the settings are written and the libraries started, so that both work in the
    // private environment.
    qn::shared::testing::enterPrivateEnvironment(root_);
    // The warning's file action dialogs are QnForms', found in the program folder.
    fs::create_directories(root_ / "ro");
    fs::create_symlink(fs::path(std::getenv("QN_BIN_DIR")) / "QnForms.so", root_ / "ro/QnForms.so");
    // 1033 is the Windows locale number of US English. It is written before the libraries start
    // because the tests compare with English texts.
    ASSERT_EQ(plat::regSetDword(plat::kHKeyCurrentUser, kUserKey, "Locale", 1033), 0u);
    ASSERT_EQ(sclInitLibrary(true), 0u);
    ASSERT_EQ(comInitLibrary(), 0u);
    const plat::ResourceModule* language = sclGetLanguageModule();
    ASSERT_NE(language, nullptr);
    chain_.setPrimary(&language->image());
  }
  static void TearDownTestSuite() {
    // The chain was given a pointer to the language module's image, so it is emptied before the
    // libraries are shut down.
    chain_.clear();
    comFreeLibrary();
    sclFreeLibrary();
    qn::shared::testing::leavePrivateEnvironment();
    fs::remove_all(root_);
  }
  plat::ui::ChainScope scope_{chain_};
  static inline fs::path root_;
  static inline plat::ui::ResourceChain chain_;
};

TEST_F(SharedUi, ErrorMessageShowsBoxesAndStaysSilentForNothingAndCancel) {
  QString title, text;
  QMessageBox::Icon icon{};
  // The answer has to be arranged before the call: ErrorMessage returns only when the box is gone,
  // so nothing after it could press the button.
  pressWhenShown(QMessageBox::Ok, &title, &text, &icon);
  EXPECT_EQ(ErrorMessage(MB_QN_NOTICE, 0, 22400, nullptr, nullptr, -1), 1);
  EXPECT_EQ(text, "Searched string not found");
  EXPECT_EQ(icon, QMessageBox::Information);

  pressWhenShown(QMessageBox::Ok, &title, &text, &icon);
  EXPECT_EQ(ErrorMessage(MB_QN_ERROR, 5, 22045, nullptr, nullptr, -1), 1);
  EXPECT_TRUE(text.startsWith("At least one box must be checked.")) << text.toStdString();
  EXPECT_GT(text.size(), QString("At least one box must be checked.").size());  // the error text
  EXPECT_EQ(icon, QMessageBox::Critical);

  // Nothing to say: no box comes up (a box would block the call until the deadline).
  EXPECT_EQ(ErrorMessage(MB_QN_ERROR, ERROR_QN_CANCELLED, 22045, nullptr, nullptr, -1), 1);
  // Error code and string id are both 0 here, so there is no text to show; the answer is 1, the
  // same as for a box that was confirmed.
  EXPECT_EQ(ErrorMessage(MB_QN_ERROR, 0, 0, nullptr, nullptr, -1), 1);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(SharedUi, ConfirmAndMessageAnswerTheButtonPressedAndSplitTheTitle) {
  pressWhenShown(QMessageBox::Yes);
  EXPECT_EQ(Confirm(0, nullptr, "Go on?"), IDYES);
  pressWhenShown(QMessageBox::No);
  EXPECT_EQ(Confirm(0, nullptr, "Go on?"), IDNO);

  QString title, text;
  pressWhenShown(QMessageBox::Cancel, &title, &text);
  // The flags add up to 0x31: 0x1 for the OK and Cancel buttons and 0x30 for the warning icon.
  EXPECT_EQ(Message(MB_OKCANCEL | MB_ICONWARNING, "Scanner\tDisk is full", nullptr), IDCANCEL);
  EXPECT_EQ(title, "Scanner");
  EXPECT_EQ(text, "Disk is full");

  pressWhenShown(QMessageBox::Ok, &title, &text);
  EXPECT_EQ(InfoWindow(22282, nullptr, nullptr), IDOK);
  EXPECT_EQ(text, "There is no destination folder\nfor file movement !!!");
}

TEST_F(SharedUi, ABoxAskedForOnAWorkerThreadIsShownOnTheWindowThread) {
  // 0 is none of the box answers (IDYES is 6), so a value other than 0 tells the waiting loop that
  // Confirm has returned on the worker.
  std::atomic<int> answer{0};
  std::atomic<bool> shownHere{false};
  // The box runs its own loop on this thread; the timer that answers it fires inside that loop.
  onNextModal([&](QWidget* w) {
    shownHere = w->thread() == QApplication::instance()->thread();
    qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click();
  });
  std::thread worker([&] { answer = Confirm(0, nullptr, "From a worker"); });
  // The worker is blocked until this thread has shown the box, so this thread must keep its event
  // loop running. Joining the worker straight away would leave each thread waiting for the other.
  EXPECT_TRUE(QTest::qWaitFor([&] { return answer.load() != 0; }, 20000));
  worker.join();
  EXPECT_TRUE(shownHere.load());
  EXPECT_EQ(answer.load(), IDYES);
}

// Records the window messages it gets.
class Host : public QWidget {
 public:
  // The three values are copied because Qt deletes a posted event after delivering it. They are
  // kept in the order message, wParam, lParam, so got[0][2] is the lParam of the first message.
  bool event(QEvent* e) override {
    if (e->type() == plat::ui::WindowMessage::eventType()) {
      auto* m = static_cast<plat::ui::WindowMessage*>(e);
      got.push_back({m->message, m->wParam, m->lParam});
      return true;
    }
    return QWidget::event(e);
  }
  std::vector<std::array<uintptr_t, 3>> got;
};

TEST_F(SharedUi, DialogBasePictureAreaMovesControlsAndReportsItsWidth) {
  // The same template without a picture gives the positions to compare with, so the test needs no
  // fixed coordinates from the template.
  CQuarnDlg plain(0, 439, nullptr);
  ASSERT_TRUE(plain.OnInitDialog());
  CQuarnDlg pictured(QDLG_PICTURE | QDLG_MIN_SIZE, 439, nullptr);
  // Set before OnInitDialog, since the strip's width is worked out there: 31 + 8 = 39 pixels,
  // against 48 without a bitmap.
  pictured.SetBitmap(279);  // 31 x 31
  ASSERT_TRUE(pictured.OnInitDialog());

  const int shift = pictured.GetClientX();
  EXPECT_EQ(plain.GetClientX(), 0);
  EXPECT_GE(shift, 31);
  EXPECT_EQ(pictured.control(1)->x(), plain.control(1)->x() + shift);
  EXPECT_EQ(pictured.width(), plain.width() + shift);
  EXPECT_EQ(pictured.minimumSize(), pictured.size());
  ASSERT_NE(pictured.picture(), nullptr);
  EXPECT_FALSE(pictured.picture()->pixmap().isNull());

  // Hiding the strip answers the loss of its whole width. The second call changes nothing and
  // answers 0, and type 0 gives the same width back.
  EXPECT_EQ(pictured.SetViewType(1), -shift);
  EXPECT_EQ(pictured.GetClientX(), 0);
  EXPECT_EQ(pictured.SetViewType(1), 0);
  EXPECT_EQ(pictured.SetViewType(0), shift);
  const int h = pictured.picture()->height();
  // Id 0 stands for the picture label, which has no id in the template.
  pictured.SizeDlgItem(0, 0, -10);
  EXPECT_EQ(pictured.picture()->height(), h - 10);

  CQuarnDlg missing(0, 59999, nullptr);
  // No answer is arranged, because a template that cannot be created makes DoModal return -1
  // before it starts a modal loop.
  EXPECT_EQ(missing.DoModal(), -1);
}

TEST_F(SharedUi, RemovedControlsCloseTheirBandAndTheDialogFitsItsHeight) {
  CQuarnDlg dlg(0, 336, nullptr);
  ASSERT_TRUE(dlg.OnInitDialog());
  const int okTop = dlg.control(1)->y(), height = dlg.height();
  // bottom() is y + height - 1: a control at y 100 with height 20 ends at 119. The band is thus
  // one pixel less than the distance from the top of 1418 to the first row below 1264, and closing
  // that distance already meets the strict comparison below.
  const int band = dlg.control(1264)->geometry().bottom() - dlg.control(1418)->y();
  static constexpr u32 kRemoved[] = {1418, 1264, 0};
  static constexpr u32 kMoved[] = {1417, 1, 2, 0};
  dlg.MoveDestroyItems(kRemoved, kMoved);
  EXPECT_EQ(dlg.control(1264), nullptr);
  EXPECT_EQ(dlg.control(1418), nullptr);
  EXPECT_LT(dlg.control(1)->y(), okTop - band);
  // OK lands level with 1417, so the controls that moved up still stand in one row.
  EXPECT_EQ(dlg.control(1)->y(), dlg.control(1417)->y());
  EXPECT_LT(dlg.height(), height);
  EXPECT_GE(dlg.height(), dlg.control(1)->geometry().bottom());
}

TEST_F(SharedUi, F1AsksTheProgramWindowForTheDialogsHelpId) {
  Host main;
  // The dialog has no parent, so the window registered here is the only one that F1 can reach.
  comSetParentWnd(&main);
  CQuarnDlg dlg(0, 406, nullptr);
  dlg.SetOrigin(QPoint(0, 0), 0x4007);
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  QTest::keyClick(&dlg, Qt::Key_F1);
  // The request is posted, not sent, so it arrives only when the event loop runs.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !main.got.empty(); }, 20000));
  ASSERT_EQ(main.got.size(), 1u);
  EXPECT_EQ(main.got[0][0], WM_SHOW_HELP);
  EXPECT_EQ(main.got[0][1], 1u);
  EXPECT_EQ(main.got[0][2], 0x4007u);

  // Without a help id F1 asks nothing.
  dlg.SetHelpId(0);
  QTest::keyClick(&dlg, Qt::Key_F1);
  // Delivers whatever the key press may have posted; without this, the unchanged count below would
  // prove nothing.
  QCoreApplication::processEvents();
  EXPECT_EQ(main.got.size(), 1u);
  // Makes the library forget the window before main goes out of scope.
  comSetParentWnd(nullptr);
}

// A task's default pictures for ready (1), running (22), paused (20) and held (2) tell the four
// states apart.
TEST_F(SharedUi, TheDefaultTaskStatePicturesDiffer) {
  const CImageList* list = GetCommonImageList();
  std::vector<QImage> pictures;
  for (u32 number : {1u, 22u, 20u, 2u}) {
    // The numbers are task icon numbers, so the table has to turn them into indexes of the common
    // list. An index out of range gives a null icon and so a null image, which the next check
    // would report.
    pictures.push_back(
        list->icon(static_cast<int>(g_pTaskIconTable[number])).pixmap(16, 16).toImage());
    EXPECT_FALSE(pictures.back().isNull()) << number;
  }
  // Starting b at a + 1 compares each pair once: four pictures make six pairs. The images
  // themselves are compared, so two different indexes with the same drawing would be noticed too.
  for (size_t a = 0; a < pictures.size(); ++a)
    for (size_t b = a + 1; b < pictures.size(); ++b) EXPECT_NE(pictures[a], pictures[b]) << a << b;
}

TEST_F(SharedUi, GradientCaptionPaintsItsColoursBehindTheText) {
  CQuarnDlg dlg(0, 245, nullptr);
  ASSERT_TRUE(dlg.OnInitDialog());
  auto* caption = new CGradientStatic;
  EXPECT_FALSE(caption->SubclassDlgItem(2, &dlg));  // a button, not a static
  ASSERT_TRUE(caption->SubclassDlgItem(1067, &dlg));
  EXPECT_FALSE(caption->SubclassDlgItem(1067, &dlg));  // once
  dlg.show();

  caption->SetRed();
  EXPECT_TRUE(caption->IsRed());
  QImage red = caption->label()->grab().toImage();
  // The top left pixel shows the colour the gradient starts with.
  EXPECT_EQ(red.pixelColor(0, 0), QColor(128, 0, 0));
  caption->SetNormal();
  EXPECT_FALSE(caption->IsRed());
  QImage normal = caption->label()->grab().toImage();
  // The normal colour depends on the palette in use, so it is compared with the label's own
  // highlight colour and not with a fixed value.
  EXPECT_EQ(normal.pixelColor(0, 0), caption->label()->palette().color(QPalette::Highlight));
  // The dialog still finds the text under the control's id after the caption took it over. The %s
  // is there because nothing has filled it in yet.
  EXPECT_EQ(dlg.text(1067), "Trying to log in %s. Wait a moment, please...");
}

TEST_F(SharedUi, RenameTypesAreKeptPerExtensionAndDescriptionsComeFromTheMimeDatabase) {
  char value[260] = "vir";
  EXPECT_TRUE(ReadWriteRenameType(".doc", value, false));
  char read[260] = {};
  EXPECT_TRUE(ReadWriteRenameType("doc", read, true));  // with or without the dot
  EXPECT_STREQ(read, "vir");
  char none[260] = {};
  EXPECT_FALSE(ReadWriteRenameType(".xls", none, true));
  char empty[260] = {};
  // Writing an empty value takes the entry away, so the read that follows finds nothing.
  EXPECT_TRUE(ReadWriteRenameType(".doc", empty, false));
  EXPECT_FALSE(ReadWriteRenameType(".doc", read, true));
  // value still holds "vir", so it is the extension that gets these calls refused and not an empty
  // value.
  for (const char* bad : {"", ".", "a/b", "..\\x"})
    EXPECT_FALSE(ReadWriteRenameType(bad, value, false)) << bad;

  // The wording comes from the MIME database of the machine, so only its presence, and that both
  // spellings agree, can be checked.
  EXPECT_FALSE(ReadTypeDescription("txt").empty());
  EXPECT_EQ(ReadTypeDescription(".html"), ReadTypeDescription("html"));
  EXPECT_TRUE(ReadTypeDescription("qq7unknownzz").empty());
}

// SoundPlayer is a plain function pointer and cannot carry captured variables, so the record has
// to live outside the test.
std::vector<std::pair<std::string, bool>> g_played;
bool recordPlay(const std::string& file, bool wait) {
  g_played.emplace_back(file, wait);
  return true;
}

TEST_F(SharedUi, SoundsPlayTheUsersFileOfTheEvent) {
  // Quarn32PlaySoundFile asks only whether this is an existing file before it calls the player.
  // With a player that merely records, four bytes are enough.
  const fs::path wav = root_ / "rw/stop.wav";
  { std::ofstream(wav) << "RIFF"; }
  // The value set for "TaskStop" names its folder through this variable, so the recorded path
  // shows that the reference was expanded before the player was called.
  setenv("QN_SOUND_DIR", (root_ / "rw").c_str(), 1);
  ASSERT_EQ(plat::regSetString(plat::kHKeyCurrentUser, (std::string(kUserKey) + "\\Sounds").c_str(),
                               "TaskStop", "%QN_SOUND_DIR%/stop.wav"),
            0u);
  ASSERT_EQ(plat::regSetString(plat::kHKeyCurrentUser, (std::string(kUserKey) + "\\Sounds").c_str(),
                               "About", (root_ / "rw/gone.wav").string()),
            0u);
  qn::shared::setSoundPlayer(recordPlay);
  EXPECT_TRUE(Quarn32PlaySound("TaskStop", true));
  EXPECT_FALSE(Quarn32PlaySound("About", false));        // its file is missing
  EXPECT_FALSE(Quarn32PlaySound("ProgramExit", false));  // none set
  // The usual player is put back before the ASSERT below, which leaves the test when it fails and
  // would otherwise keep recordPlay in place for later tests. Missing and unset files never reach
  // the player, so one entry is expected from three calls.
  qn::shared::setSoundPlayer(nullptr);
  ASSERT_EQ(g_played.size(), 1u);
  EXPECT_EQ(g_played[0].first, wav.string());
  EXPECT_TRUE(g_played[0].second);
}

TEST_F(SharedUi, ARealWaveFilePlaysWhereThereIsASink) {
  if (QMediaDevices::audioOutputs().isEmpty()) GTEST_SKIP() << "no audio output";
  const QString sox = QStandardPaths::findExecutable("sox");
  if (sox.isEmpty()) GTEST_SKIP() << "no sox";
  const fs::path wav = root_ / "rw/beep.wav";
  // Makes a sine tone of 440 Hz that lasts 0.2 seconds, short enough to wait for.
  ASSERT_EQ(QProcess::execute(
                sox, {"-n", QString::fromStdString(wav.string()), "synth", "0.2", "sine", "440"}),
            0);
  ASSERT_EQ(plat::regSetString(plat::kHKeyCurrentUser, (std::string(kUserKey) + "\\Sounds").c_str(),
                               "ProgramStart", wav.string()),
            0u);
  // Waiting ends when the effect stops playing, reports an error or 30000 ms have passed; the
  // answer is true unless the effect is in error at that point.
  EXPECT_TRUE(Quarn32PlaySound("ProgramStart", true));
}

TEST_F(SharedUi, FolderPathsBecomeOneItemPerComponentUnderTheirRoot) {
  QTreeWidget tree;
  QTreeWidgetItem* desktop = AddTreeItem(&tree, 8368, 13, nullptr);
  QTreeWidgetItem* local = AddTreeItem(&tree, 8369, 14, desktop);
  QTreeWidgetItem* network = AddTreeItem(&tree, 8370, 15, desktop);
  EXPECT_EQ(desktop->text(0).toStdString(), qn::languageString(8368));

  QTreeWidgetItem* a = SetPathIntoTree(&tree, local, network, "/srv/data/");
  // Both separators end a component: "/", "srv" and "data" are found again, and "a.zip" and "dir"
  // are added below them.
  QTreeWidgetItem* b = SetPathIntoTree(&tree, local, network, "/srv/data/a.zip\\dir\\");
  // Reading starts after the two leading backslashes, so the first component is "PC1" and not an
  // empty name.
  QTreeWidgetItem* far = SetPathIntoTree(&tree, local, network, "\\\\PC1\\share\\");
  ASSERT_TRUE(a && b && far);
  EXPECT_EQ(SetPathIntoTree(&tree, local, network, "/srv/data/"), a);  // found, not made again
  // Both local paths begin with "/", so they share that one item directly under local.
  EXPECT_EQ(local->childCount(), 1);
  EXPECT_EQ(a->text(0), "data");
  EXPECT_EQ(b->text(0), "dir");
  EXPECT_EQ(b->parent()->text(0), "a.zip");
  EXPECT_EQ(b->parent()->parent(), a);
  EXPECT_EQ(a->parent()->parent()->text(0), "/");  // the root folder holds the others
  EXPECT_EQ(a->parent()->parent()->parent(), local);
  EXPECT_EQ(far->parent()->text(0), "PC1");
  EXPECT_EQ(far->parent()->parent(), network);
  // Each item keeps the path up to and including the separator after its name. "data" ends at the
  // slash at index 9, so the first 10 characters are stored, which is all of "/srv/data/".
  EXPECT_EQ(GetFullName(a), "/srv/data/");
  EXPECT_EQ(GetFullName(b), "/srv/data/a.zip\\dir\\");
  EXPECT_EQ(GetFullName(far), "\\\\PC1\\share\\");
  // AddTreeItem stores no path in the item, so there is nothing to read back.
  EXPECT_EQ(GetFullName(local), "");
  QTreeWidgetItem* root = SetPathIntoTree(&tree, local, network, "/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(GetFullName(root), "/");
  // An empty path has no component to enter, so no item is made and the answer is null.
  EXPECT_EQ(SetPathIntoTree(&tree, local, network, ""), nullptr);
}

TEST_F(SharedUi, BlindLoginAsksAgainUntilTheComputerIsKnownOrAnAddress) {
  // The address is in network order: on a little-endian machine 0x0900007F is stored as the bytes
  // 7F 00 00 09, which is 127.0.0.9.
  qn::shared::addServer(0x0900007F, 0, "FARBOX");
  // The login dialog with the computer typed, answered with these texts.
  auto answer = [](QWidget* w, const char* computer, const char* user, const char* password) {
    auto* dlg = qobject_cast<CQuarnDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    auto* computers = dlg->control<QComboBox>(1264);
    ASSERT_TRUE(computers->isEditable());
    computers->setCurrentText(computer);
    dlg->setText(1261, user);
    dlg->setText(1262, password);
    dlg->control<QAbstractButton>(1)->click();
  };
  QString refused;
  // Each handler arranges the next answer before it does what brings the next window up: the
  // refusal box is prepared before the first login is confirmed, and the second login before the
  // box is accepted. The name typed the second time differs in case from the one added above and
  // must still be found.
  onNextModal([&](QWidget* w) {
    onNextModal([&](QWidget* box) {
      refused = qobject_cast<QMessageBox*>(box)->text();
      onNextModal([&](QWidget* again) { answer(again, "farbox", "admin", "secret"); });
      static_cast<QDialog*>(box)->accept();
    });
    answer(w, "no such place", "admin", "wrong");
  });
  u32 address = 0;
  std::string user, group, password;
  ASSERT_EQ(comFarIdentify(&address, &user, &group, &password, nullptr), 0u);
  EXPECT_TRUE(refused.contains("address is not valid")) << refused.toStdString();
  EXPECT_EQ(address, 0x0900007Fu);
  EXPECT_EQ(user, "admin");
  // The password comes from the second round; "wrong" from the refused one must not be left over.
  EXPECT_EQ(password, "secret");

  onNextModal([](QWidget* w) { w->close(); });
  EXPECT_EQ(comFarIdentify(&address, &user, &group, &password, nullptr), ERROR_QN_CANCELLED);
}

TEST_F(SharedUi, DisketteDialogAnswersTheChosenDriveAndFormat) {
  // The dialog must open with these values chosen: drive 0 is button 1399 and kind 5 is button
  // 1405. Pressing 1400 and 1403 has to come back as drive 1 and kind 3.
  int drive = 0, kind = 5;
  onNextModal([](QWidget* w) {
    auto* dlg = qobject_cast<CQuarnDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->control<QAbstractButton>(1399)->isChecked());
    EXPECT_TRUE(dlg->control<QAbstractButton>(1405)->isChecked());
    dlg->control<QAbstractButton>(1400)->click();
    dlg->control<QAbstractButton>(1403)->click();
    dlg->control<QAbstractButton>(1)->click();
  });
  EXPECT_TRUE(comAskForDisketteType(nullptr, &drive, &kind));
  EXPECT_EQ(drive, 1);
  EXPECT_EQ(kind, 3);

  onNextModal([](QWidget* w) { w->close(); });
  EXPECT_FALSE(comAskForDisketteType(nullptr, &drive, &kind));
  EXPECT_EQ(drive, 1);  // unchanged
}

TEST_F(SharedUi, VirusWarningStopsContinuesAndCanBeSilenced) {
  FoundItem item{};
  std::strcpy(item.name, "/srv/a.com");
  std::strcpy(reinterpret_cast<char*>(item.data), "Jerusalem");
  item.flags = FOUND_VIRUS;
  const std::string message = "%2 was found in %1", task = "Nightly";
  // The request holds pointers to the item, the message and the task name, so these have to
  // outlive every call made with it.
  VirusWarningRequest request;
  request.item = &item;
  request.virusMessage = &message;
  request.displayName = &task;

  QString text, object;
  onNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<CQuarnDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    text = QString::fromStdString(dlg->text(1009));
    object = QString::fromStdString(dlg->text(1001));
    EXPECT_TRUE(dlg->windowTitle().endsWith("Nightly"));
    dlg->dispatchCommand(1019);  // Stop
  });
  // Stop is reported as a cancel, while Continue (command 1) makes the later calls answer 0.
  EXPECT_EQ(comVirusMessage(&request), ERROR_QN_CANCELLED);
  EXPECT_EQ(text, "Jerusalem was found in /srv/a.com");
  EXPECT_EQ(object, "/srv/a.com");

  // Move/Rename... asks where in its dialog, starting from the task's move folder; cancelled, the
  // warning stays.
  request.moveFolder = "/srv/moved";
  QString folderShown;
  onNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<CQuarnDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    onNextModal([&](QWidget* how) {
      auto* move = qobject_cast<CQuarnDlg*>(how);
      ASSERT_NE(move, nullptr);
      folderShown = QString::fromStdString(move->text(1008));
      move->close();
    });
    // Returns only after the move dialog, answered by the handler above, has closed. The next line
    // can therefore check that the warning is still up.
    dlg->dispatchCommand(1010);
    EXPECT_TRUE(dlg->isVisible());
    dlg->dispatchCommand(1);
  });
  EXPECT_EQ(comVirusMessage(&request), 0u);
  EXPECT_EQ(folderShown, "/srv/moved");
  EXPECT_EQ(operationOf(item), 0u);

  // Delete... asks how in the delete dialog first; cancelled, nothing is done and the warning
  // stays. Confirmed without a server to do it: the failure is shown and the warning stays for
  // another choice; then "no more of these" and Continue.
  QString failure, asked;
  onNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<CQuarnDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    onNextModal([&](QWidget* how) {
      asked = how->windowTitle();
      how->close();
    });
    dlg->dispatchCommand(1011);
    EXPECT_EQ(asked, "Delete file(s)");
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(operationOf(item), 0u);
    onNextModal([&](QWidget* how) {
      auto* action = qobject_cast<CQuarnDlg*>(how);
      ASSERT_NE(action, nullptr);
      // The delete dialog may still be the active window when the failure comes up, so this waits
      // for a message box and not just for the next modal window.
      onNextBox([&](QMessageBox* box) {
        failure = box->text();
        box->close();
      });
      action->dispatchCommand(1);
    });
    dlg->dispatchCommand(1011);
    EXPECT_TRUE(dlg->isVisible());
    // Ticking this box and continuing sets VWR_NO_MESSAGE in request.kind, so the choice lasts
    // into the next call with the same request.
    dlg->control<QAbstractButton>(1006)->setChecked(true);
    dlg->dispatchCommand(1);
  });
  EXPECT_EQ(comVirusMessage(&request), 0u);
  EXPECT_TRUE(failure.startsWith("/srv/a.com")) << failure.toStdString();
  EXPECT_EQ(operationOf(item), FOUND_OP_DELETE);  // what was tried stays with the item
  EXPECT_NE(request.kind & VWR_NO_MESSAGE, 0u);
  EXPECT_EQ(comVirusMessage(&request), 0u);  // no dialog any more
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  request.item = nullptr;
  // 87 is the Win32 code ERROR_INVALID_PARAMETER.
  EXPECT_EQ(comVirusMessage(&request), 87u);
}

TEST_F(SharedUi, VirusWarningDoesTheTasksActionForTheFindingsKind) {
  const std::string report = (root_ / "actions.rpt").string();
  ReportFile file = sclCreateReportFile(report.c_str(), "Nightly", 2, 0);
  ASSERT_NE(file, kNoReportFile);
  // Boot sectors report only, files are deleted, documents ask offering repair alone.
  const u32 actions[6] = {FA_KIND_NONE, 0, FA_KIND_DELETE, FA_DELETE_PERMANENT,
                          FA_KIND_QUERY, FA_OFFER_REPAIR};
  VirusWarningRequest request;
  // The array is three pairs of an action and its options, for boot sectors, files and documents
  // in this order. Files, for example, take the second pair: FA_KIND_DELETE with
  // FA_DELETE_PERMANENT.
  request.virusAction = actions;
  request.reportHandle = file;
  // The findings differ only in name and value316, so these decide which pair of actions applies.
  auto finding = [](const char* name, u32 value316) {
    FoundItem item{};
    std::strcpy(item.name, name);
    std::strcpy(reinterpret_cast<char*>(item.data), "Jerusalem");
    item.flags = FOUND_VIRUS;
    item.value316 = value316;
    return item;
  };
  auto warn = [&](FoundItem& item) {
    request.item = &item;
    return comVirusMessage(&request);
  };

  FoundItem boot = finding("*BOOT:A", 0);
  // No answer is arranged for this call or for the file after it: a dialog would block here, so
  // returning at all shows that nobody was asked.
  EXPECT_EQ(warn(boot), 0u);
  EXPECT_EQ(operationOf(boot), 0u);

  // Without a server the delete fails; the item says what was tried and how it went.
  FoundItem file1 = finding("/srv/a.com", 0);
  EXPECT_EQ(warn(file1), 0u);
  EXPECT_EQ(operationOf(file1), FOUND_OP_DELETE);
  EXPECT_NE(file1.status, 0u);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  std::vector<bool> shown;
  onNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<CQuarnDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    // isHidden tells whether the control itself was hidden, whatever the state of the windows
    // around it. The result follows the order of the ids, so only 1005 may be shown.
    for (u32 id : {1005u, 1010u, 1011u, 1019u}) shown.push_back(!dlg->control(id)->isHidden());
    dlg->dispatchCommand(1019);  // Stop is not offered: its key does nothing
    EXPECT_TRUE(dlg->isVisible());
    dlg->dispatchCommand(1);
  });
  FoundItem doc = finding("/srv/letter.doc", 0x800);
  EXPECT_EQ(warn(doc), 0u);
  EXPECT_EQ(shown, (std::vector<bool>{true, false, false, false}));

  // "No more warnings" holds back the question, not the task's automatic actions.
  request.kind |= VWR_NO_MESSAGE;
  FoundItem file2 = finding("/srv/b.com", 0);
  EXPECT_EQ(warn(file2), 0u);
  EXPECT_EQ(operationOf(file2), FOUND_OP_DELETE);
  // The report is closed before it is read back below.
  ASSERT_EQ(sclFreeReportFile(&file, 0), 1u);

  // Every finding has its line, each delete a line of its own.
  std::ifstream in(report);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Boot Record [L] Jerusalem"), 1u) << text;
  // Two lines: one for the finding and one for the attempted delete. The document has a single
  // line because nothing was done to it.
  EXPECT_EQ(count("/srv/a.com"), 2u) << text;
  EXPECT_EQ(count("/srv/letter.doc"), 1u);
  EXPECT_EQ(count("/srv/b.com"), 2u);
}

TEST_F(SharedUi, LoginAsksAgainAfterAFailureUntilTheUserGivesUp) {
  _SComputer server;
  server.name = "PC9";
  server.address = 0x0100007F;
  int asked = 0;
  QString failure;
  // Held in a std::function so that the handler can name itself and be arranged again for each
  // window of the sequence: login, failure box, login.
  std::function<void(QWidget*)> answer = [&](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      failure = box->text();
      box->close();
      // Closing only ends the box's own loop. The second login comes up after this handler has
      // returned, so arranging its answer here is early enough.
      onNextModal(answer);
      return;
    }
    auto* dlg = qobject_cast<CQuarnDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    if (++asked == 1) {
      EXPECT_EQ(dlg->control<QComboBox>(1264)->currentText(), "PC9");
      EXPECT_FALSE(dlg->control(1417)->isVisible());
      dlg->setText(1261, "alice");
      dlg->setText(1262, "secret");
      dlg->control<QComboBox>(1263)->setCurrentText("admins");
      dlg->dispatchCommand(1);
      onNextModal(answer);
    } else {
      EXPECT_EQ(dlg->text(1261), "alice");  // kept for the second try
      // The password field starts empty on every try, unlike the user name.
      EXPECT_EQ(dlg->text(1262), "");
      dlg->dispatchCommand(2);
    }
  };
  onNextModal(answer);
  u32 session = 0, kind = 0;
  QWidget owner;
  EXPECT_EQ(Login(&session, &server, false, &kind, &owner), ERROR_QN_CANCELLED);
  // Counts login dialogs only; the failure box leaves the handler before the counter.
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(failure.contains("PC9")) << failure.toStdString();
  // Quiet, or without a window: nobody is asked.
  EXPECT_EQ(Login(&session, &server, true, &kind, &owner), ERROR_QN_CANCELLED);
  EXPECT_EQ(Login(&session, &server, false, &kind, nullptr), ERROR_QN_CANCELLED);
  EXPECT_EQ(asked, 2);
}

TEST_F(SharedUi, AreasDialogCollectsChosenAndTypedPaths) {
  const fs::path folder = root_ / "rw/areas";
  fs::create_directories(folder / "sub");
  { std::ofstream(folder / "a.exe") << "x"; }
  { std::ofstream(folder / "b.txt") << "x"; }
  std::vector<std::string> paths = {"/old/"};
  onNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<CQuarnDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    auto* areas = dlg->control<QTreeWidget>(1033);
    ASSERT_EQ(areas->topLevelItemCount(), 1);
    auto* lookIn = dlg->control<QComboBox>(1030);
    // Into the folder through the typed path's parent, as the look-in box would.
    lookIn->addItem(QString::fromStdString(folder.string()),
                    QString::fromStdString(folder.string()));
    // QComboBox emits activated only for a choice made by the user, so the test has to emit it
    // after adding the entry.
    emit lookIn->activated(lookIn->count() - 1);
    auto* files = dlg->control<QTreeWidget>(1031);
    // The subfolder and the two files made above; with the folder first, a.exe is at index 1.
    ASSERT_EQ(files->topLevelItemCount(), 3);
    EXPECT_EQ(files->topLevelItem(0)->text(0), "sub");  // folders first
    files->setCurrentItem(files->topLevelItem(1));      // a.exe
    dlg->dispatchCommand(1034);
    // A relative name is taken from the folder being shown, so "sub/" comes back as the full path
    // of that subfolder with its slash.
    dlg->setText(1032, "sub/");
    dlg->dispatchCommand(1034);
    // The list began with "/old/", so that is still entry 0 after two additions. Removing it
    // leaves 1 + 2 - 1 = 2 paths.
    areas->setCurrentItem(areas->topLevelItem(0));  // "/old/" goes
    dlg->dispatchCommand(1035);
    dlg->dispatchCommand(1);
  });
  EXPECT_EQ(DoFileDialog(0, &paths, nullptr), 1);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], (folder / "a.exe").string());
  EXPECT_EQ(paths[1], (folder / "sub/").string());

  onNextModal([](QWidget* w) { w->close(); });
  EXPECT_EQ(DoFileDialog(0, &paths, nullptr), 0);
  EXPECT_EQ(paths.size(), 2u);  // unchanged

  // Enter in the name box: the typed path is taken with the others, not dropped.
  onNextModal([](QWidget* w) {
    auto* dlg = qobject_cast<CQuarnDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    auto* name = dlg->control<QLineEdit>(1032);
    ASSERT_NE(name, nullptr);
    name->setFocus();
    QTest::keyClicks(name, "/typed/path/");
    // Return both adds the typed path and confirms the dialog, so the two paths from before become
    // three.
    QTest::keyClick(name, Qt::Key_Return);
  });
  EXPECT_EQ(DoFileDialog(0, &paths, nullptr), 1);
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[2], "/typed/path/");
}

}  // namespace
