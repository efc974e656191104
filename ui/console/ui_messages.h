// The console's window messages: every number one window of the console sends or posts to
// another (main dialog, UI manager, tab control, page windows, frames, views, status bar). This is
// their one definition; parameters travel as plat::ui window messages.
#pragma once
#include "outside/uikit/view_registry.h"

namespace qn::console {

using qn::uikit::WM_TASK_CHANGED_VIEW;    // wParam the change bits
using qn::uikit::WM_VIEW_BROADCAST;       // wParam the code, lParam its value
inline constexpr u32 WM_COMMAND = 0x111;  // wParam low word the command

inline constexpr u32 WM_RESULTS_RELOAD = 0x524;  // empty a result list and fill it again
inline constexpr u32 WM_SERVER_COUNTS = 0x526;
inline constexpr u32 WM_DISABLE_MAIN = 0x527;  // also: a page window went while the UI was off
inline constexpr u32 WM_TASK_STATS = 0x52A;
inline constexpr u32 WM_STARTUP_LOGIN = 0x533;
inline constexpr u32 WM_CLOSE_SERVER_POPUP = 0x534;
inline constexpr u32 WM_SERVER_POPUP_PICK = 0x535;  // lParam the computer to log in or out
inline constexpr u32 WM_TASK_LIST_CHANGED = 0x540;
inline constexpr u32 WM_STEP_TAB = 0x541;        // wParam +1 or -1
inline constexpr u32 WM_CURRENT_ITEM = 0x545;    // lParam the explorer item
inline constexpr u32 WM_VIRUS_FILTER = 0x546;    // lParam a filter value
inline constexpr u32 WM_VIRUS_SELECTED = 0x547;  // lParam the attribute word, 0 none
inline constexpr u32 WM_FOUND_UPDATED = 0x549;   // lParam the record id (0: repaint all)
inline constexpr u32 WM_FOUND_ADDED = 0x54A;     // lParam the record id
inline constexpr u32 WM_RESULT_FOLDER = 0x54B;   // lParam the folder (const char*)
inline constexpr u32 WM_SHOW_VIRUS = 0x54C;      // lParam a virus name (48 bytes at most)
inline constexpr u32 WM_TASK_RUN_STOP = 0x54D;
inline constexpr u32 WM_FOUND_REMOVED = 0x54F;  // wParam 0, lParam the record id
inline constexpr u32 WM_UI_REQUEST = 0x550;
inline constexpr u32 WM_TASK_RESULTS = 0x551;
inline constexpr u32 WM_OPEN_RESULTS = 0x552;  // lParam the CTabItem
inline constexpr u32 WM_LIST_SELECT = 0x553;   // wParam 0 all, 1 none, 2 invert
inline constexpr u32 WM_VIEW_MENU = 0x555;     // wParam the view, lParam the QMenu
inline constexpr u32 WM_SERVER_ITEM = 0x55D;
inline constexpr u32 WM_GET_TAB_MENU = 0x55E;
inline constexpr u32 WM_STATUS_PROGRESS = 0x55F;  // wParam 0 start (lParam total), 1 at, 2 end
// WM_SHOW_HELP (0x565) is QnShared's: outside/shared/ui/qnshared_ui.h.
inline constexpr u32 WM_FLOW_HELP_CLOSED = 0x566;
inline constexpr u32 WM_NEXT_PANE = 0x567;  // lParam the pane
inline constexpr u32 WM_TASK_SENDMESSAGE = 0x568;
inline constexpr u32 WM_UI_SENDMESSAGE = 0x569;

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
inline constexpr u32 kCmdWebPage = 32819;  // Help > WEB
inline constexpr u32 kCmdNoGraphics = 32903, kCmdGradients = 32902, kCmdPictures = 32869;

}  // namespace qn::console
