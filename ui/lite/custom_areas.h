// CCustomAreasDlg: the panel's custom areas tree (template 349): the computer's drives and
// network mounts as roots, their folders below them, grown as the user opens nodes. The selected
// folder is what the custom area button scans. Folders are listed in a worker with a time limit,
// so a dead network mount cannot hang the window (an expired node shows no children); links are
// never followed and the kernel's pseudo file systems are not shown.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/drives.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "ui/lite/app_pictures.h"

class QKeyEvent;
class QTreeWidget;
class QTreeWidgetItem;

inline constexpr u32 kCustomTemplate = 349, kCustomTree = 1000;
// Images of QnShared's common image list.
inline constexpr int kImageFixed = 16, kImageRemovable = 17, kImageCdRom = 18, kImageNetwork = 19,
                     kImageFolder = 7, kImageFolderOpen = 8;

// One root of the tree.
struct CustomRoot {
  std::string text;
  int image = kImageFixed;
  std::string path;  // what is listed and scanned (a network mount's mount point)
  std::string name;  // the record's name (a network mount's "\\server\share")
};

struct CustomRoots {
  std::vector<CustomRoot> roots;  // sorted: drives, then network mounts
  int selected = -1;              // the first fixed drive (index into roots)
};

// True when the entry names the root itself (whole paths, trailing separators ignored): "/"
// hides only the root "/", "/media/usb" never "/media/usb2".
bool CustomEntryHides(const std::string& entry, const std::string& root);
// The roots of the records that no entry of SA_Custom hides. volumeName reads a drive's label;
// mountOf gives a network record's mount point (empty keeps the name).
CustomRoots ComposeCustomRoots(const std::vector<ConnectedFolder>& records,
                               const std::vector<std::string>& hidden,
                               const std::function<std::string(const std::string&)>& volumeName,
                               const std::function<std::string(const std::string&)>& mountOf);

// The subfolders of root/chain[0]/chain[1]/..., each with whether it has a subfolder itself;
// sorted by name. Links are not followed (neither in the chain nor as entries) and folders on
// pseudo file systems are left out. complete is false when the listing did not end in time.
struct SubfolderList {
  bool complete = false;
  std::vector<std::pair<std::string, bool>> folders;
};
SubfolderList ListSubfolders(const std::string& root, const std::vector<std::string>& chain);
SubfolderList ListSubfoldersWithin(const std::string& root, const std::vector<std::string>& chain,
                                   std::chrono::milliseconds limit);

// What the tree needs of the computer; the defaults are the real ones. Tests replace them.
class CustomAreasHost {
 public:
  virtual ~CustomAreasHost() = default;
  // [Client] SA_Custom, expanded.
  virtual std::string customSetting();
  // The records of aFindConnectedFolders (drives and network mounts); none on failure.
  virtual std::optional<std::vector<ConnectedFolder>> connectedFolders();
  virtual std::string volumeName(const std::string& path);
  virtual std::string mountOf(const std::string& networkName);
  virtual u32 driveType(const std::string& path);
  virtual std::chrono::steady_clock::time_point now();
  virtual SubfolderList list(const std::string& root, const std::vector<std::string>& chain);
};

class CCustomAreasDlg : public CQuarnDlg {
 public:
  CCustomAreasDlg(CustomAreasHost& host, QWidget* parent);
  ~CCustomAreasDlg() override;

  bool OnInitDialog() override;
  // Fills the roots when not yet filled (the panel shows the view).
  void Fill();
  bool Filled() const { return filled_; }
  // Deletes every item; the next Fill fills again.
  void Empty();
  // The selected item's full path with a trailing separator; empty when nothing is selected.
  std::string SelectedFolder() const;
  // Shows a folder as the selection: fills the tree, opens the nodes down to it and selects it
  // (or the deepest of its folders the tree holds). False when no root holds it.
  bool SelectFolder(const std::string& folder);
  // Opens (fills) an item as expanding it would; force skips the 5-second rule (F5).
  void FillItem(QTreeWidgetItem* item, bool force);
  int Listings() const { return listings_; }
  QTreeWidget* Tree() const { return tree_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<std::string> chainOf(QTreeWidgetItem* item, std::string* root) const;

  CustomAreasHost& host_;
  QTreeWidget* tree_ = nullptr;
  bool filled_ = false;
  int listings_ = 0;
};
