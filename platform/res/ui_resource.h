// The user-interface resources of a module in decoded form: dialog templates, menus, accelerator
// tables, toolbars, pictures and dialog init data. The resource compiler encodes them into the
// image (resource_image.h) and the UI builder decodes them at run time; both sides share these
// records, so neither knows the other's code. Decoders check every count, length and offset and
// fail with kErrResDamaged on a short or inconsistent entry, never reading outside it.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/res/resource_image.h"

namespace plat {

// Resource types added to those of resource_image.h (Windows numbers where Windows has one).
inline constexpr u16 kResTypeCursor = 1;       // one cursor image
inline constexpr u16 kResTypeBitmap = 2;       // a BMP file's bytes
inline constexpr u16 kResTypeIcon = 3;         // one icon image: a BMP file's bytes
inline constexpr u16 kResTypeMenu = 4;
inline constexpr u16 kResTypeDialog = 5;
inline constexpr u16 kResTypeAccelerator = 9;
inline constexpr u16 kResTypeCursorGroup = 12;
inline constexpr u16 kResTypeIconGroup = 14;
inline constexpr u16 kResTypeDialogInit = 240;
inline constexpr u16 kResTypeToolbar = 241;
inline constexpr u16 kResTypeAnimation = 0x7F01;  // the animation's bytes (a GIF here)

enum class DialogKind : u8 { kPopup = 0, kChild = 1, kOverlapped = 2 };

enum class ControlKind : u8 {
  kPush = 0,        // push button; ControlStyle::kDefault makes it the default one
  kCheck,           // check box; ControlStyle::kThreeState for a 3-state box
  kRadio,
  kGroupBox,
  kOwnerDrawn,      // button painted by its owner
  kEdit,
  kStatic,          // text
  kPicture,         // static picture: `image` names a bitmap or icon id (0: none)
  kLine,            // etched separator
  kFrame,
  kListBox,
  kComboBox,
  kExtendedCombo,
  kListView,
  kTreeView,
  kTabControl,
  kProgressBar,
  kUpDown,
  kIpAddress,
  kAnimation,
  kBrowser,
};

// Style words of a control (bit set).
namespace ControlStyle {
inline constexpr u32 kDefault = 1u << 0;     // default push button
inline constexpr u32 kThreeState = 1u << 1;  // 3-state check box
inline constexpr u32 kGroup = 1u << 2;       // starts a group (radio groups, tab groups)
inline constexpr u32 kMultiLine = 1u << 3;
inline constexpr u32 kReadOnly = 1u << 4;
inline constexpr u32 kPassword = 1u << 5;
inline constexpr u32 kDisabled = 1u << 6;
inline constexpr u32 kHidden = 1u << 7;
inline constexpr u32 kNumber = 1u << 8;      // edit takes digits only
inline constexpr u32 kSort = 1u << 9;        // sorted list or combo
inline constexpr u32 kIconImage = 1u << 10;  // kPicture: `image` is an icon group, not a bitmap
inline constexpr u32 kCenter = 1u << 11;
inline constexpr u32 kRight = 1u << 12;
inline constexpr u32 kBorder = 1u << 13;
// kPicture: `image` is a system icon (32512 application, 32513 error, 32514 question,
// 32515 warning, 32516 information), not one of the module.
inline constexpr u32 kSystemImage = 1u << 14;
}  // namespace ControlStyle

// Id of a control with no id of its own (a label).
inline constexpr u32 kControlNoId = 0xFFFF;

struct ControlTemplate {
  u32 id = kControlNoId;
  ControlKind kind = ControlKind::kStatic;
  std::string text;  // UTF-8, exactly as shown ("&" marks the access key)
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  u32 style = 0;                     // ControlStyle bits
  u32 image = 0;                     // kPicture: bitmap or icon group id
};

struct DialogTemplate {
  u32 id = 0;
  std::string caption;  // empty: none
  u16 cx = 0, cy = 0;   // dialog units
  DialogKind kind = DialogKind::kPopup;
  bool resizable = false;
  bool appWindow = false;  // shows in the taskbar
  u32 menu = 0;            // 0: none
  std::string fontFace;    // "MS Sans Serif"
  u16 fontPoints = 8;
  std::vector<ControlTemplate> controls;  // in tab order
};

struct MenuItem {
  enum class Kind : u8 { kCommand = 0, kSeparator = 1, kPopup = 2 };
  Kind kind = Kind::kCommand;
  u32 id = 0;            // kCommand
  std::string text;      // kCommand, kPopup
  u32 flags = 0;         // kMenuChecked, kMenuGrayed
  std::vector<MenuItem> items;  // kPopup
};
inline constexpr u32 kMenuChecked = 1u << 0;
inline constexpr u32 kMenuGrayed = 1u << 1;

struct MenuTemplate {
  u32 id = 0;
  std::vector<MenuItem> items;  // top level: pop-ups (a menu bar or a set of context menus)
};

struct Accelerator {
  // Windows virtual-key code (0x09 Tab, 'A'..'Z', 0x70 F1 ...).
  u16 key = 0;
  u8 modifiers = 0;  // kAccelShift | kAccelControl | kAccelAlt
  u32 command = 0;
};
inline constexpr u8 kAccelShift = 1u << 0;
inline constexpr u8 kAccelControl = 1u << 1;
inline constexpr u8 kAccelAlt = 1u << 2;

struct AcceleratorTable {
  u32 id = 0;
  std::vector<Accelerator> keys;
};

// Buttons cut left to right from the bitmap of the same id; command 0 is a separator and takes
// no picture.
struct ToolbarTemplate {
  u32 id = 0;
  u16 buttonWidth = 16, buttonHeight = 15;
  std::vector<u32> commands;
};

// An icon or cursor group: the ids of its images (kResTypeIcon / kResTypeCursor entries).
struct ImageGroup {
  u32 id = 0;
  std::vector<u32> images;
};

// Initial data of a dialog's controls, sent to each control before the dialog shows.
struct DialogInitItem {
  u32 control = 0;
  u32 message = 0;  // 0x403 add a string to a combo box; 0x376 a control's stored state
  std::string data;
};
struct DialogInit {
  u32 id = 0;
  std::vector<DialogInitItem> items;
};

// What a BMP file's headers say of its picture. `colours` is the palette a picture of its depth
// holds (16 for 4 bits per pixel); 0 for more than 8 bits per pixel.
struct BitmapInfo {
  u32 width = 0, height = 0;
  u16 bitsPerPixel = 0;
  u32 colours = 0;
};
// False unless the bytes are a whole uncompressed BMP file (BITMAPINFOHEADER or later): headers,
// palette and pixel rows inside the bytes.
bool readBitmapInfo(std::span<const u8> file, BitmapInfo& out);

// Encoders give the entry's bytes (the id is the directory's, not repeated inside); false when a
// text or list passes the format's limits (65535 bytes, 65535 items, 16 menu levels).
bool encodeDialog(const DialogTemplate& d, std::string& out);
bool encodeMenu(const MenuTemplate& m, std::string& out);
bool encodeAccelerators(const AcceleratorTable& a, std::string& out);
bool encodeToolbar(const ToolbarTemplate& t, std::string& out);
bool encodeImageGroup(const ImageGroup& g, std::string& out);
bool encodeDialogInit(const DialogInit& d, std::string& out);

// Decoders: 0, or kErrResDamaged for bytes that are not a whole entry of the kind. `id` is set
// from the caller's argument.
u32 decodeDialog(u32 id, std::span<const u8> data, DialogTemplate& out);
u32 decodeMenu(u32 id, std::span<const u8> data, MenuTemplate& out);
u32 decodeAccelerators(u32 id, std::span<const u8> data, AcceleratorTable& out);
u32 decodeToolbar(u32 id, std::span<const u8> data, ToolbarTemplate& out);
u32 decodeImageGroup(u32 id, std::span<const u8> data, ImageGroup& out);
u32 decodeDialogInit(u32 id, std::span<const u8> data, DialogInit& out);

// Lookups in an image: 0, 1814 (no such resource) or kErrResDamaged.
inline constexpr u32 kErrResNotFound = 1814;
u32 findDialog(const ResImage& image, u32 id, DialogTemplate& out);
u32 findMenu(const ResImage& image, u32 id, MenuTemplate& out);
u32 findAccelerators(const ResImage& image, u32 id, AcceleratorTable& out);
u32 findToolbar(const ResImage& image, u32 id, ToolbarTemplate& out);
u32 findImageGroup(const ResImage& image, u16 type, u32 id, ImageGroup& out);
u32 findDialogInit(const ResImage& image, u32 id, DialogInit& out);
// Raw bytes of a bitmap, icon or cursor image, or the animation: false when missing.
bool findBytes(const ResImage& image, u16 type, u32 id, std::span<const u8>& out);

}  // namespace plat
