// The small dialogs of the library: the task to continue with, a one-line text editor, a text
// file viewer, the file types with the rename extensions of infected files, and the immediate
// update request. The classes are the dialogs themselves, for the exports and the tests.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/export.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "platform/ui/template_dialog.h"
#include "platform/win/registry.h"
#include "platform/win/types.h"

class QKeyEvent;
class QTreeWidgetItem;

// The task chosen to run next, as "server\task" ("\task" on the local server). 0 on OK, else
// ERROR_QN_CANCELLED.
QN_API u32 dlgContinueTree(std::string* out, QWidget* owner);
// Edits text in place; IDOK (1) or IDCANCEL (2). The template comes from the caller's resources.
QN_API u32 dlgEditText(std::string* text, u32 titleStringId);
// Shows a text file; 0 when closed, the error when it cannot be read (no window then), 8 when it
// is too large to show.
QN_API u32 dlgShowFile(const char* path, u32 titleStringId, QWidget* owner);
// The rename extensions, with a new one proposed for extension (".exe"; may be null). 0 on OK,
// else ERROR_QN_CANCELLED.
QN_API u32 dlgTypesReplace(const char* extension, u32 mode, QWidget* owner);
// The same list to choose extensions: on OK *types receives them joined by ",".
QN_API u32 dlgSelectTypesReplace(std::string* types, u32 mode, QWidget* owner);
// Asks the server of session (0: the local one) to update what the user checks. 0 on OK, else
// ERROR_QN_CANCELLED.
QN_API u32 dlgUpdateNow(u32 session, QWidget* owner);

inline constexpr u32 TYPES_SHOW_ALL = 0x1;
inline constexpr u32 TYPES_SELECT = 0x10;

namespace forms {

// F1 of a dialog: WM_SHOW_HELP (1, helpId) posted to its parent's window (the program's main
// window when it has none). True when the key was F1.
bool helpKey(QWidget* dialog, QKeyEvent* event, u32 helpId);

// Task choice: one server with its tasks, copied from QnShared's lists.
struct ServerTasks {
  std::string server;  // empty for the local server
  std::vector<std::string> tasks;
};
// The logged-in servers and their tasks (those whose name begins with '*' left out), copied under
// QnShared's locks.
std::vector<ServerTasks> continueChoices(bool localOnly);
std::string continuePath(const std::string& server, const std::string& task);

class ContinueTreeDlg : public CQuarnDlg {
 public:
  ContinueTreeDlg(std::vector<ServerTasks> choices, QWidget* owner);
  u32 setUp();
  const std::string& result() const { return result_; }
  // Whether OK may be pressed (a task is selected).
  bool okEnabled() const;

 protected:
  bool onCommand(u32 id) override;

 private:
  void follow();
  std::vector<ServerTasks> choices_;
  std::string result_;
};

// Shown text files are read up to this size.
inline constexpr u64 kShowFileMax = 16u << 20;
// The file's text: 0, the open or read error, or 8 when larger than kShowFileMax.
u32 readShownFile(const std::string& path, std::string* out);
// A window rectangle as the settings keep it (16 bytes).
struct StoredRect {
  i32 left, top, right, bottom;
};
StoredRect toStored(const QRect& r);
// Where a stored rectangle places a window: false when its right or bottom is 0 or it lies on no
// screen (the screens changed since it was stored).
bool placeFromStored(const StoredRect& r, QRect* out);

class ShowFileDlg : public CQuarnDlg {
 public:
  ShowFileDlg(std::string text, u32 titleId, QWidget* owner);
  u32 setUp();

 protected:
  void done(int r) override;

 private:
  std::string text_;
  u32 titleId_;
};

// The store of rename extensions and the types the system knows.
class TypesSource {
 public:
  virtual ~TypesSource() = default;
  struct Type {
    std::string extension;  // without its dot
    std::string description;
  };
  virtual std::vector<Type> types();
  // The rename extension of ".ext"; empty when none.
  virtual std::string renameOf(const std::string& dotExtension);
  virtual u32 setRename(const std::string& dotExtension, const std::string& value);
  virtual std::string description(const std::string& dotExtension);
};

// The rename extension proposed for an extension without its dot: c -> c_, exe -> e_e,
// e_e -> e-e.
std::string proposeRename(const std::string& extension);
// The extension of a file name for the types dialog: ".ext" of its last name component, empty
// when that has none.
std::string typesExtension(const std::string& path);

class FileTypesDlg : public plat::ui::TemplateDialog {
 public:
  FileTypesDlg(std::shared_ptr<TypesSource> source, u32 mode, std::string extension,
               QWidget* owner);
  u32 setUp();
  const std::string& selection() const { return selection_; }
  // Rows: extension, rename extension, changed.
  struct Row {
    std::string extension, rename;
    bool changed;
  };
  std::vector<Row> rows() const;
  void editRename(int row, const std::string& value);
  void clearSelectedRenames();

 protected:
  bool onCommand(u32 id) override;
  bool onNotify(u32 id, int code) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fill();
  bool selecting() const { return mode_ & TYPES_SELECT; }
  std::shared_ptr<TypesSource> source_;
  u32 mode_;
  std::string extension_;
  std::string selection_;
};

// Update kinds: check box, bit of UpdateNow, kind number, ini section.
struct UpdateKind {
  u32 box, bit, kind;
  const char* section;
};
const std::vector<UpdateKind>& updateKinds();

class UpdateNowDlg : public CQuarnDlg {
 public:
  // allowed: the bits the server allows; stored: UpdateNow (all bits when missing).
  UpdateNowDlg(u32 session, u32 allowed, u32 stored, std::string server, QWidget* owner);
  u32 setUp();
  // The kinds asked for on OK, in asking order, and the value to store.
  std::vector<u32> requested() const { return requested_; }
  u32 toStore() const { return store_; }
  // The name of a kind as its box shows it, without the mnemonic.
  std::string kindName(u32 kind);

 protected:
  bool onCommand(u32 id) override;

 private:
  u32 session_, allowed_, stored_;
  std::string server_;
  std::vector<u32> requested_;
  u32 store_ = 0;
};
// Asks the server of session for each kind and waits, with a box the user may cancel, until the
// update program has recorded a new outcome in the kind's section; then says how each went.
// name(kind) gives the kinds' names. The server's refusal of a request is an outcome too.
void requestAndFollowUpdates(u32 session, const std::vector<u32>& kinds,
                             const std::function<std::string(u32)>& name, QWidget* owner,
                             int waitSeconds = 180);
// The kinds the server of session allows (all without a session).
u32 allowedUpdates(u32 session);

}  // namespace forms
