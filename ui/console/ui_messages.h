// Window messages among the console's frame windows: the UI manager, its tab control, page
// windows, splitter frames and the status bar. Parameters travel as plat::ui window messages.
#pragma once
#include "outside/uikit/view_registry.h"

namespace qn::console {

using qn::uikit::WM_VIEW_BROADCAST;       // wParam the code, lParam its value
inline constexpr u32 WM_COMMAND = 0x111;  // wParam low word the command
inline constexpr u32 WM_CLOSE_SERVER_POPUP = 0x534;
inline constexpr u32 WM_UI_DISABLED_CLOSED = 0x527;  // a page window went while the UI was off
inline constexpr u32 WM_STEP_TAB = 0x541;            // wParam +1 or -1
inline constexpr u32 WM_CURRENT_ITEM = 0x545;        // lParam the explorer item
inline constexpr u32 WM_OPEN_RESULTS = 0x552;        // lParam the CTabItem
inline constexpr u32 WM_VIEW_MENU = 0x555;           // wParam the view, lParam the QMenu
inline constexpr u32 WM_GET_TAB_MENU = 0x55E;
inline constexpr u32 WM_STATUS_PROGRESS = 0x55F;  // wParam 0 start (lParam total), 1 at, 2 end
inline constexpr u32 WM_NEXT_PANE = 0x567;        // lParam the pane
inline constexpr u32 WM_SHOW_VIRUS = 0x54C;       // lParam a virus name (48 bytes at most)

// Codes of WM_VIEW_BROADCAST.
enum : u32 {
  kBroadcastValue = 0,
  kBroadcastSave = 2,
  kBroadcastRestore = 3,
  kBroadcastStatusText = 4,
  kBroadcastStatusTip = 5,
  kBroadcastTipText = 6,
  kBroadcastUiComplete = 7,
  kBroadcastPreferredSize = 9,
  kBroadcastFillMenu = 10,
  kBroadcastEmptyMenu = 11,
  kBroadcastCommand = 12,
};

// Commands.
inline constexpr u32 kCmdStandardSheet = 30304;
inline constexpr u32 kCmdFloatingSheet = 30305;
inline constexpr u32 kCmdFirstTab = 32850;
inline constexpr u32 kCmdSimple20 = 32768, kCmdEnhanced20 = 32769, kCmdEnhanced30 = 32821,
                     kCmdSimple30 = 32823;
inline constexpr u32 kCmdShutdownEngine = 32846;
inline constexpr u32 kCmdNoGraphics = 32903, kCmdGradients = 32902, kCmdPictures = 32869;

}  // namespace qn::console
