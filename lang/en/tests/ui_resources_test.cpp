// The dialog templates, menus, accelerators and dialog init data of the English module, against
// the table the programs are written to: ids, captions, sizes, kinds and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "lang/en/tests/lang_en_module.h"
#include "platform/res/ui_resource.h"

namespace {

using plat::ControlKind;
using plat::DialogKind;
using K = plat::ControlKind;

// Rows with this id cannot be told apart by number, and a dialog often has several. It stands on
// pictures, lines and group boxes too, as in 312 and 423, so rows are matched by their position in
// the template.
constexpr u32 kL = plat::kControlNoId;  // a label
// Marks the default push button of a dialog. Together with k3 it forms the mask under which the
// styles of rows and templates are compared, so a further style named in the table would have to
// join that mask as well.
constexpr u32 kDef = plat::ControlStyle::kDefault;
// Marks check boxes with a third state; the filter boxes of 420 and 421 carry it.
constexpr u32 k3 = plat::ControlStyle::kThreeState;

// One expected control. Rows are written as plain braced lists, so the order of the members is the
// order of the values in the table. A row that leaves out the style claims that the control has
// neither of the two flags, not that its style is of no interest.
struct ControlRow {
  u32 id;
  ControlKind kind;
  const char* text;  // null: none
  u32 style = 0;     // kDef or k3 where the table names it
};

// One expected template, filled by position like ControlRow. The two sizes are compared with the
// template's own numbers before any scaling to a font, so they are not the pixel sizes of the
// window on the screen.
struct DialogRow {
  u32 id;
  const char* caption;  // null: none
  u16 cx, cy;
  DialogKind kind;
  bool resizable;
  // In the order of the template, because the rows are compared with its controls index by index;
  // moving a row here is as much a mismatch as changing its text.
  std::vector<ControlRow> controls;
};

// Built on the first call and handed out by reference afterwards, so the tests that walk it share
// one copy. The texts are string literals, which live as long as the program, so the bare pointers
// in the rows stay valid.
const std::vector<DialogRow>& dialogTable() {
  // Texts are as the module stores them, spelling slips, double blanks and leading spaces
  // included: "Extesions" and "successfuly" are compared letter for letter, so changing one here
  // makes the test fail unless the module changes too. Control ids have a meaning only within
  // their dialog: 1140 is a check box in 157 and a list view in 161. The rows stand by rising
  // dialog id for the reader; the lookups go by id and do not depend on it.
  static const std::vector<DialogRow> table = {
      {100, nullptr, 160, 158, DialogKind::kPopup, false, {}},
      {101,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1000, K::kCheck, "Scan floppy disk &boot sectors"},
        {1003, K::kCheck, "Scan &documents"},
        {1001, K::kCheck, "Scan &executed programs"},
        {1005, K::kCheck, "&32-bit Windows (Win32) executables"},
        {1006, K::kCheck, "&16-bit Windows executables"},
        {1007, K::kCheck, "&MS-DOS based programs"},
        {1008, K::kCheck, "Scan &created/modified files"},
        {1024, K::kRadio, "&All files"},
        {1025, K::kRadio, "&Only files with selected extension:"},
        {1021, K::kEdit, nullptr},
        {kL, K::kStatic, "[Extesions separated by commas]"},
        {1002, K::kPicture, nullptr},
        {kL, K::kStatic, "Please select objects that should be scanned by this provider."}}},
      {102,
       "Quarn32 version 3.0",
       210,
       192,
       DialogKind::kPopup,
       true,
       {{1000, K::kTabControl, "Tab1"}}},
      {103,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1002, K::kPicture, nullptr},
        {kL, K::kStatic, "Advanced settings of Standard sentry"},
        {1013, K::kCheck, "Show &detailed info on performed action"},
        {1009, K::kCheck, "&Silent mode"},
        {1010, K::kRadio, "With general answer &Yes (OK)"},
        {1011, K::kRadio, "With general answer &No (Cancel)"},
        {1004, K::kPicture, nullptr},
        {kL, K::kStatic,
         "&Here you can modify the list of locations that will not be scanned and/or tested:"},
        {1012, K::kListView, "List1"},
        {2000, K::kPush, "&Add"},
        {2001, K::kPush, "&Remove"}}},
      {109,
       nullptr,
       181,
       52,
       DialogKind::kPopup,
       false,
       {{kL, K::kStatic,
         "Attempting to establish connection with the Exchange server. Please wait..."},
        {1025, K::kAnimation, "Animate1"}}},
      {111,
       "Exchange Folder Selection",
       273,
       193,
       DialogKind::kPopup,
       false,
       {{kL, K::kStatic,
         "Please select an Exchange public folder. You can also use wildcards to fine-tune your "
         "selection."},
        {kL, K::kStatic, "&Folder:"},
        {1026, K::kTreeView, "Tree1"},
        {1027, K::kEdit, nullptr},
        {1, K::kPush, "OK", kDef},
        {2, K::kPush, "Cancel"},
        {3, K::kPush, "&Refresh"},
        {1139, K::kCheck, "&Automatically append * wildcard  (i.e. include subfolders)"}}},
      {136,
       "Virus Found",
       221,
       97,
       DialogKind::kPopup,
       false,
       {{1, K::kPush, "&Continue", kDef},
        {1005, K::kPush, "&Repair..."},
        {1010, K::kPush, "&Move/Rename..."},
        {1011, K::kPush, "&Delete..."},
        {1019, K::kPush, "&Stop"},
        {1006, K::kCheck, "&Do not show this message for next virus"},
        {1009, K::kEdit, nullptr},
        {1001, K::kStatic, nullptr},
        {1002, K::kStatic, nullptr}}},
      {157,
       "Delete file(s)",
       248,
       111,
       DialogKind::kPopup,
       true,
       {{1, K::kPush, "&Delete", kDef},
        {2, K::kPush, "&Cancel"},
        {1140, K::kCheck, "Delete file(s) into the &quarantine folder"},
        {1145, K::kCheck, "Delete file(s) &permanently"},
        {1146, K::kCheck, "Delete file(s) after next OS &startup"},
        {1139, K::kCheck, "&Confirm file(s) deletion"},
        {1090, K::kGroupBox, " File name "},
        {1089, K::kStatic, "Static"},
        {1222, K::kGroupBox, " Options "},
        {1079, K::kPush, "Delete &all"}}},
      {158,
       "Rename/Move file(s)",
       215,
       117,
       DialogKind::kPopup,
       true,
       {{1, K::kPush, "&OK", kDef},
        {2, K::kPush, "&Cancel"},
        {1145, K::kCheck, "&Rename file(s)"},
        {1215, K::kPush, "&Types"},
        {1146, K::kCheck, "&Move file(s)"},
        {1144, K::kCheck, "&Force moving locked or used file(s) on system startup"},
        {1008, K::kEdit, nullptr},
        {1090, K::kGroupBox, " File name "},
        {1089, K::kStatic, "Static"},
        {1092, K::kStatic, nullptr},
        {1080, K::kStatic, "Folder to use as destination:"},
        {3, K::kPush, "&Browse"},
        {1079, K::kPush, "Apply to a&ll"}}},
      {159,
       "Repair file(s)",
       212,
       223,
       DialogKind::kPopup,
       true,
       {{1, K::kPush, "&Repair", kDef},
        {2, K::kPush, "&Cancel"},
        {1090, K::kGroupBox, " File name "},
        {1089, K::kStatic, "Static"},
        {1079, K::kPush, "R&epair all ..."},
        {1347, K::kGroupBox, " Macroviruses for Word 6 "},
        {1348, K::kStatic,
         "If it is possible to recognize virus exactly, it is possible to remove all macros "
         "including one contains virus. If virus is not recognized exactly, all macros must de "
         "removed from the document."},
        {1349, K::kCheck, "Remove &all macros"},
        {1350, K::kGroupBox, " Macroviruses for Word97, Excel95 and Excel97 "},
        {1351, K::kStatic, "After file repair request all macros will be removed from document."},
        {1353, K::kGroupBox, " Viruses infects executables "},
        {1354, K::kStatic,
         "Quarn32 will try to repair file based upon integrity database. Files with no database "
         "record cannot be repaired."},
        {1355, K::kGroupBox, " Viruses infects boot sectors "},
        {1356, K::kStatic,
         "Quarn32 will replace virus boot sector on the floppy disk with the new clear one, "
         "containing warning message."}}},
      {160,
       "Open",
       280,
       81,
       DialogKind::kChild,
       false,
       {{1047, K::kListView, "List1"},
        {1048, K::kPush, "&Add"},
        {1049, K::kPush, "&Delete"},
        {1050, K::kPush, "&OK"}}},
      {161, nullptr, 240, 80, DialogKind::kPopup, true, {{1140, K::kListView, "List1"}}},
      {163,
       "Get Password",
       213,
       60,
       DialogKind::kPopup,
       false,
       {{1, K::kPush, "&OK", kDef},
        {2, K::kPush, "&Cancel"},
        {1091, K::kEdit, nullptr},
        {kL, K::kStatic, "Enter valid password:"}}},
      {181, "Quarn32 Help", 187, 102, DialogKind::kPopup, true, {}},
      {187,
       "Installed help",
       204,
       112,
       DialogKind::kPopup,
       false,
       {{1, K::kPush, "&OK", kDef},
        {2, K::kPush, "&Cancel"},
        {kL, K::kStatic,
         "Requested help is not available on your computer. Quarn32 was able to detect these files "
         "with help system. Select one of them or install apropriate help from distribution "
         "media..."},
        {1140, K::kListView, "List1"}}},
      {191,
       "Edit text...",
       220,
       42,
       DialogKind::kPopup,
       false,
       {{1, K::kPush, "OK", kDef}, {2, K::kPush, "&Cancel"}, {1030, K::kEdit, nullptr}}},
      {199,
       "Select areas",
       282,
       258,
       DialogKind::kPopup,
       false,
       {{1031, K::kListView, "List1"},
        {kL, K::kStatic, "File &name:"},
        {1032, K::kEdit, nullptr},
        {kL, K::kStatic, "Files of &type:"},
        {1040, K::kComboBox, nullptr},
        {1033, K::kListView, "List2"},
        {1034, K::kPush, "&Add"},
        {1035, K::kPush, "&Remove"},
        {2, K::kPush, "&Cancel"},
        {1, K::kPush, "OK", kDef},
        {kL, K::kStatic, "Look &in:"},
        {1030, K::kExtendedCombo, "Combo1"},
        {1037, K::kOwnerDrawn, nullptr}}},
      {221,
       "Interact query",
       183,
       169,
       DialogKind::kPopup,
       true,
       {{1, K::kPush, "OK", kDef},
        {2, K::kPush, "&Cancel"},
        {1093, K::kCheck, "\"&Delete\" button"},
        {1095, K::kCheck, "\"&Repair\" button"},
        {1096, K::kCheck, "\"&Move/Rename\" button"},
        {1097, K::kCheck, "\"S&top\" button"},
        {1105, K::kEdit, nullptr},
        {1094, K::kGroupBox, " Interact query will contains "},
        {1104, K::kGroupBox, " Virus message text "},
        {1106, K::kStatic,
         "%1 - will be replaced with infected file name\n%2 - will be replaced with virus name\n%3 "
         "- will be replaced with task name"}}},
      {226, nullptr, 116, 46, DialogKind::kChild, false, {}},
      {245,
       "Quarn32: logging in progress ...",
       229,
       50,
       DialogKind::kPopup,
       false,
       {{2, K::kPush, "&Cancel"},
        {1002, K::kPicture, nullptr},
        {1067, K::kStatic, "Trying to log in %s. Wait a moment, please..."}}},
      {255,
       "Select Item",
       171,
       131,
       DialogKind::kPopup,
       true,
       {{1000, K::kTreeView, "Tree1"}, {1, K::kPush, "&OK", kDef}, {2, K::kPush, "&Cancel"}}},
      {278,
       "Quarn32",
       224,
       63,
       DialogKind::kOverlapped,
       false,
       {{2, K::kPush, "&Cancel"},
        {1217, K::kProgressBar, "Progress1"},
        {1220, K::kStatic, nullptr},
        {1221, K::kPicture, nullptr}}},
      {302,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1002, K::kPicture, nullptr},
        {kL, K::kStatic, "Please set behavior blocker parameters"},
        {kL, K::kStatic, "&Block operations only on files with extesions:"},
        {1021, K::kEdit, nullptr},
        {kL, K::kStatic, "Blocked Operations:"},
        {1003, K::kCheck, "&Opening file for writing"},
        {1004, K::kCheck, "&Renaming file"},
        {1005, K::kCheck, "&Deleting file"},
        {1006, K::kCheck, "&Formatting"},
        {kL, K::kStatic,
         "If an operation should be blocked but Quarn32 cannot ask what to do (e.g. because the "
         "screen-saver is running), it should"},
        {1007, K::kRadio, "Allow the operation"},
        {1008, K::kRadio, "Deny the operation"}}},
      {303,
       "Resident task settings",
       264,
       212,
       DialogKind::kPopup,
       false,
       {{1015, K::kTabControl, "Tab1"}, {1, K::kPush, "&OK", kDef}, {2, K::kPush, "&Cancel"}}},
      {304,
       nullptr,
       248,
       65,
       DialogKind::kPopup,
       false,
       {{1, K::kPush, "&OK", kDef},
        {1225, K::kPush, "&Yes"},
        {1216, K::kPush, "&No"},
        {1139, K::kCheck, "Do not show this dialog &next time"},
        {1067, K::kStatic, "1"},
        {1300, K::kStatic, "Confirmation"},
        {1217, K::kPush, "&Help ..."}}},
      {306,
       "Help topics: Quarn32",
       219,
       155,
       DialogKind::kPopup,
       true,
       {{10, K::kPush, "&Display", kDef}, {1, K::kPush, "OK"}, {1000, K::kTabControl, "Tab1"}}},
      {312,
       "Stop provider",
       176,
       116,
       DialogKind::kPopup,
       false,
       {{kL, K::kPicture, nullptr},
        {kL, K::kStatic,
         "The task that originally conatained this provider uses other providers as well."},
        {kL, K::kStatic, "What do you want to do?"},
        {1244, K::kRadio, "Stop only this provider"},
        {1245, K::kRadio, "Stop the entire task"},
        {1, K::kPush, "OK", kDef},
        {2, K::kPush, "Cancel"},
        {kL, K::kLine, nullptr},
        {kL, K::kLine, nullptr}}},
      {317, nullptr, 187, 99, DialogKind::kChild, false, {{1246, K::kBrowser, nullptr}}},
      {326,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1002, K::kPicture, nullptr},
        {kL, K::kStatic,
         "Select areas that you want to be monitored. Click 'Details' to select individual folders "
         "and/or mailboxes."},
        {1139, K::kCheck, "Scan messages in &mailboxes"},
        {1251, K::kRadio, "&Both newly created and modified messages"},
        {1252, K::kRadio, "&Newly created messages only"},
        {1140, K::kCheck, "Scan messages in &public folders"},
        {1253, K::kRadio, "B&oth newly created and modified messages"},
        {1254, K::kRadio, "Newly &created messages only"},
        {1005, K::kPush, "&Details..."}}},
      {336,
       "Login",
       193,
       146,
       DialogKind::kPopup,
       false,
       {{1261, K::kEdit, nullptr},
        {1262, K::kEdit, nullptr},
        {1263, K::kComboBox, nullptr},
        {1264, K::kComboBox, nullptr},
        {1417, K::kPush, "&Browse ..."},
        {1, K::kPush, "OK", kDef},
        {2, K::kPush, "Cancel"},
        {kL, K::kStatic, "Enter username:"},
        {1068, K::kStatic, "Enter password:"},
        {1069, K::kStatic, "Choose group:"},
        {1418, K::kStatic, "Computer name and its address"}}},
      {338, "File ...", 252, 170, DialogKind::kPopup, true, {{1281, K::kEdit, nullptr}}},
      {345,
       nullptr,
       250,
       96,
       DialogKind::kPopup,
       false,
       {{1297, K::kOwnerDrawn, nullptr},
        {1003, K::kStatic, nullptr},
        {1006, K::kOwnerDrawn, nullptr},
        {1009, K::kOwnerDrawn, nullptr},
        {1008, K::kOwnerDrawn, nullptr},
        {1007, K::kOwnerDrawn, nullptr},
        {1002, K::kOwnerDrawn, nullptr},
        {1016, K::kOwnerDrawn, nullptr},
        {1001, K::kOwnerDrawn, nullptr},
        {1000, K::kOwnerDrawn, nullptr},
        {1303, K::kOwnerDrawn, nullptr},
        {1301, K::kOwnerDrawn, nullptr},
        {1304, K::kOwnerDrawn, nullptr},
        {1305, K::kOwnerDrawn, nullptr},
        {1302, K::kOwnerDrawn, nullptr},
        {1215, K::kOwnerDrawn, nullptr},
        {1306, K::kOwnerDrawn, nullptr},
        {40008, K::kOwnerDrawn, nullptr},
        {40024, K::kOwnerDrawn, nullptr}}},
      {346, nullptr, 250, 183, DialogKind::kChild, false, {{1245, K::kFrame, nullptr}}},
      {347,
       nullptr,
       187,
       99,
       DialogKind::kChild,
       false,
       {{1140, K::kListView, "List1"},
        {1316, K::kPush, "&Summary..."},
        {1215, K::kPush, "Repair..."},
        {1005, K::kPush, "Delete..."},
        {1217, K::kPush, "&Move..."}}},
      {348,
       "Update of Quarn32",
       224,
       139,
       DialogKind::kPopup,
       false,
       {{1, K::kPush, "OK", kDef},
        {kL, K::kStatic,
         "Quarn32 automaticly updated itself. Close all programs and restart computer to finish "
         "update. If new Quarn32 does not work, contact your system administrator please."},
        {1140, K::kListView, "List1"}}},
      {349, nullptr, 187, 102, DialogKind::kChild, false, {{1000, K::kTreeView, "Tree1"}}},
      {404, nullptr, 187, 99, DialogKind::kChild, false, {{1000, K::kTreeView, "Tree1"}}},
      {405,
       nullptr,
       134,
       99,
       DialogKind::kChild,
       false,
       {{1084, K::kEdit, nullptr},
        {1321, K::kPush, "Search"},
        {kL, K::kStatic, "Choose a topic:"},
        {1140, K::kListView, "List1"}}},
      {406,
       "Search",
       188,
       55,
       DialogKind::kPopup,
       false,
       {{kL, K::kStatic, "Find what:"},
        {1084, K::kEdit, nullptr},
        {1, K::kPush, "OK", kDef},
        {2, K::kPush, "Cancel"}}},
      {412,
       "Updates settings",
       285,
       127,
       DialogKind::kPopup,
       false,
       {{kL, K::kStatic, "&Object:"},
        {1330, K::kRadio, "Files"},
        {1331, K::kRadio, "Definitions"},
        {1333, K::kRadio, "Service Pack"},
        {1334, K::kRadio, "Security"},
        {1178, K::kRadio, "Tasks"},
        {kL, K::kGroupBox, nullptr},
        {kL, K::kStatic, "&Address where update files can be found:"},
        {1339, K::kComboBox, nullptr},
        {1344, K::kEdit, nullptr},
        {1242, K::kPush, "&Browse"},
        {kL, K::kStatic, "Update &interval (minutes)"},
        {1345, K::kEdit, nullptr},
        {1342, K::kCheck, "&Update when engine starts"},
        {1343, K::kCheck, "&Enable manual update"},
        {1, K::kPush, "OK", kDef},
        {2, K::kPush, "Cancel"}}},
      {413,
       "Update",
       187,
       125,
       DialogKind::kPopup,
       false,
       {{kL, K::kStatic, "Choose objects to update. Update happens when engine becomes idle."},
        {1330, K::kCheck, "&Files"},
        {1331, K::kCheck, "&Definitions"},
        {1333, K::kCheck, "Service &Pack"},
        {1334, K::kCheck, "&Security objects"},
        {1178, K::kCheck, "&Tasks"},
        {kL, K::kLine, nullptr},
        {1, K::kPush, "OK", kDef},
        {2, K::kPush, "Cancel"}}},
      {414,
       "Results",
       213,
       141,
       DialogKind::kPopup,
       false,
       {{kL, K::kStatic, "Following batch-run tasks finished."},
        {1140, K::kListView, "List1"},
        {kL, K::kStatic,
         "Do you want to see results? If you answer No, result will be supplied to you later. Use "
         "\"Delete\" button to delete selected results. Results that do not contain viruses will "
         "be deleted automatically."},
        {1249, K::kPush, "&Delete"},
        {1, K::kPush, "&Yes", kDef},
        {2, K::kPush, "&No"}}},
      {420,
       "Add filter ...",
       126,
       114,
       DialogKind::kPopup,
       false,
       {{1, K::kPush, "OK", kDef},
        {2, K::kPush, "&Cancel"},
        {1365, K::kEdit, nullptr},
        {1366, K::kStatic, "Filter name:"},
        {kL, K::kGroupBox, " Filter settings "},
        {1359, K::kCheck, "&File", k3},
        {1360, K::kCheck, "&Macro", k3},
        {1361, K::kCheck, "&Boot", k3},
        {1362, K::kCheck, "&Memory", k3},
        {1363, K::kCheck, "&ITW", k3},
        {1364, K::kCheck, "&Care !!!", k3},
        {kL, K::kStatic, "Name mask:"},
        {1368, K::kEdit, nullptr}}},
      {421,
       nullptr,
       262,
       24,
       DialogKind::kChild,
       false,
       {{1001, K::kPush, "<<"},
        {1369, K::kPush, "&Search", kDef},
        {1368, K::kEdit, nullptr},
        {1359, K::kCheck, "&File", k3},
        {1360, K::kCheck, "&Macro", k3},
        {1361, K::kCheck, "&Boot", k3},
        {1362, K::kCheck, "&Memory", k3},
        {1363, K::kCheck, "&ITW", k3},
        {1364, K::kCheck, "&Care !!!", k3},
        {1372, K::kPush, "&Advanced >>"}}},
      {422,
       "Quarn32 - Bug report",
       281,
       137,
       DialogKind::kPopup,
       false,
       {{1084, K::kEdit, nullptr},
        {1, K::kPush, "Edit and send", kDef},
        {2, K::kPush, "Cancel"},
        {1373, K::kStatic, "MAPI"}}},
      {423,
       "New group...",
       178,
       138,
       DialogKind::kPopup,
       false,
       {{1, K::kPush, "&OK", kDef},
        {2, K::kPush, "&Cancel"},
        {1381, K::kStatic, "Group name:"},
        {1378, K::kEdit, nullptr},
        {kL, K::kGroupBox, " New computers filter "},
        {1377, K::kRadio, "By name"},
        {1247, K::kRadio, "By IP address"},
        {1379, K::kEdit, nullptr},
        {1375, K::kIpAddress, "IPAddress1"},
        {1376, K::kPush, "&Computers ..."},
        {kL, K::kStatic, "Mask:"},
        {kL, K::kStatic, "Address:"},
        {1386, K::kIpAddress, "IPAddress1"},
        {1397, K::kComboBox, nullptr},
        {kL, K::kStatic, "Create in:"}}},
      {424,
       "%s group computers...",
       186,
       157,
       DialogKind::kPopup,
       false,
       {{1, K::kPush, "&OK", kDef},
        {2, K::kPush, "&Cancel"},
        {1227, K::kLine, nullptr},
        {1380, K::kListView, "List1"},
        {1382, K::kCheck, "&All computers"}}},
      {430,
       "Quarn32 shutdown ...",
       170,
       29,
       DialogKind::kPopup,
       false,
       {{1002, K::kPicture, nullptr},
        {1415, K::kStatic, "Wait for shutdown of program Quarn32, please..."}}},
      {439,
       "Boot sector repair...",
       192,
       146,
       DialogKind::kPopup,
       false,
       {{1401, K::kRadio, "360 kB"},
        {1402, K::kRadio, "720 kB"},
        {1416, K::kRadio, "1.2 MB"},
        {1403, K::kRadio, "1.4 MB"},
        {1404, K::kRadio, "2.8 MB"},
        {1405, K::kRadio, "Detect"},
        {1399, K::kRadio, "A:"},
        {1400, K::kRadio, "B:"},
        {1, K::kPush, "&OK", kDef},
        {2, K::kPush, "&Cancel"},
        {1406, K::kGroupBox, " Floppy disk drive "},
        {1003, K::kPicture, nullptr},
        {1407, K::kGroupBox, " Floppy disk format "},
        {1408, K::kGroupBox, " Warning "},
        {kL, K::kStatic,
         "On selected floppy disk will be written new non-system boot sector. It shows warning and "
         "checks boot sector changes."}}},
      {1000,
       "Message format",
       340,
       204,
       DialogKind::kPopup,
       true,
       {{1001, K::kPush, "&Template"},
        {1, K::kPush, "OK", kDef},
        {2, K::kPush, "Cancel"},
        {1245, K::kFrame, nullptr}}},
      {1622,
       "Custom files types",
       231,
       127,
       DialogKind::kPopup,
       false,
       {{1, K::kPush, "&OK", kDef},
        {2, K::kPush, "&Cancel"},
        {1140, K::kListView, "List1"},
        {1009, K::kCheck, "&Show all extensions"}}},
      {1623,
       "Call system administrator - Virus Found on this machine",
       221,
       102,
       DialogKind::kPopup,
       false,
       {{1009, K::kEdit, nullptr},
        {1001, K::kStatic, nullptr},
        {1002, K::kStatic, nullptr},
        {2, K::kPush, "&Close"}}},
      {1643,
       "Differences in selected files",
       232,
       135,
       DialogKind::kPopup,
       true,
       {{1, K::kPush, "&OK", kDef}, {1150, K::kEdit, nullptr}, {1151, K::kGroupBox, nullptr}}},
      {1655,
       "About Quarn32",
       228,
       207,
       DialogKind::kPopup,
       true,
       {{1000, K::kTreeView, "Tree1"},
        {1014, K::kLine, nullptr},
        {1158, K::kStatic, nullptr},
        {1013, K::kLine, nullptr},
        {1, K::kPush, "&OK", kDef}}},
      {4001,
       nullptr,
       160,
       110,
       DialogKind::kChild,
       false,
       {{4000, K::kBrowser, nullptr},
        {1232, K::kPush, "Content"},
        {4001, K::kPush, "<<"},
        {4002, K::kPush, ">>"},
        {1239, K::kPush, "Next"},
        {1240, K::kPush, "Previous"}}},
      {4002,
       "Quarn32 On-Access Scanning Support",
       326,
       212,
       DialogKind::kPopup,
       false,
       {{1015, K::kStatic, "Quarn32"},
        {kL, K::kStatic, "&Installed providers:"},
        {1000, K::kListBox, nullptr},
        {1004, K::kStatic, "<Unknown Provider>"},
        {1007, K::kStatic, "No task is currently using this provider."},
        {1003, K::kStatic, "Task name:"},
        {1008, K::kStatic, "<Unknown Task>"},
        {1011, K::kStatic, "Last file scanned:"},
        {1009, K::kStatic, "<Unknown File>"},
        {1012, K::kStatic, "Last file infected:"},
        {1010, K::kStatic, "<Unknown File>"},
        {1016, K::kPush, "&Pause..."},
        {1001, K::kPush, "&Terminate..."},
        {1299, K::kGroupBox, " Provider Info "},
        {1013, K::kGroupBox, " Configuration "},
        {1014, K::kStatic, "You can also view and / or modify the current configuration settings."},
        {1002, K::kPush, "&View/Change..."},
        {1, K::kPush, "&OK", kDef},
        {kL, K::kLine, nullptr}}},
      {4003,
       "Quarn32 Behavior Blocker Event",
       290,
       100,
       DialogKind::kPopup,
       false,
       {{1015, K::kStatic, "Static"},
        {1005, K::kGroupBox, " More Information "},
        {1003, K::kStatic, "File Name:"},
        {1062, K::kStatic, "Static"},
        {1004, K::kStatic, "Program:"},
        {1002, K::kStatic, "Static"},
        {1, K::kPush, "&Allow", kDef},
        {1010, K::kPush, "Allow A&ll"},
        {2, K::kPush, "&Deny"}}},
      {4005,
       "On-Access Scanner Global Settings",
       239,
       207,
       DialogKind::kPopup,
       false,
       {{kL, K::kLine, nullptr}, {1, K::kPush, "&OK", kDef}, {2, K::kPush, "&Cancel"}}},
      {4006,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1002, K::kPicture, nullptr},
        {kL, K::kStatic,
         "Choose folders that will be excluded from scanning. You  may use wildcards."},
        {1140, K::kListView, "List1"},
        {2000, K::kPush, "&Add..."},
        {1249, K::kPush, "&Remove"}}},
      {4007,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1002, K::kPicture, nullptr},
        {kL, K::kStatic,
         "By using signatures you can minimize the time it takes Quarn to check a message."},
        {1139, K::kCheck, "I&nsert signatures into clean messages"},
        {1004, K::kPicture, nullptr},
        {kL, K::kStatic,
         "Here you can specify the trust level. Normally, you can trust all message signatures. "
         "However, if security is crucial for you, it is advisable not to trust any signatures."},
        {1256, K::kRadio, "&Always trust signed messages"},
        {1257, K::kRadio, "Trust signatures &only up to"},
        {1258, K::kRadio, "&Ignore all signatures (no trust)"},
        {1084, K::kEdit, nullptr},
        {1163, K::kUpDown, "Spin1"},
        {kL, K::kStatic, "days old"},
        {1140, K::kCheck, "A&lways ignore signatures older than current virus database"}}},
      {4008,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1003, K::kPicture, nullptr},
        {kL, K::kStatic, "Configure the alerts that Quarn sends when a virus is found."},
        {1139, K::kCheck, "Notify &recipient"},
        {1255, K::kPush, "Format..."},
        {1140, K::kCheck, "Notify &sender"},
        {1001, K::kPush, "Format..."},
        {1141, K::kCheck, "Notify &others"},
        {1002, K::kPush, "Format..."},
        {1254, K::kListView, "List1"},
        {2000, K::kPush, "&Add..."},
        {2001, K::kPush, "Re&move"},
        {1142, K::kCheck, "Sa&ve infected files to Quarn32 folder"},
        {1256, K::kPush, "Format..."}}},
      {4009,
       nullptr,
       187,
       99,
       DialogKind::kChild,
       false,
       {{1140, K::kListView, "List1"}, {1315, K::kPush, "&Results..."}}},
      {4010,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1003, K::kPicture, nullptr},
        {kL, K::kStatic,
         "To successfuly scan mail in newly created mailboxes, Quarn has to  periodically refresh "
         "its mailbox list."},
        {1246, K::kRadio, "&Do not refresh mailbox list"},
        {3, K::kRadio, "&Refresh mailbox list"},
        {1248, K::kStatic, "Refresh &every"},
        {1084, K::kEdit, nullptr},
        {1163, K::kUpDown, "Spin1"},
        {1249, K::kStatic, "minutes"},
        {1139, K::kCheck, "&Scan all messages in new mailboxes"},
        {1215, K::kPush, "Refresh &now..."}}},
      {4011,
       "Area Details",
       261,
       188,
       DialogKind::kPopup,
       false,
       {{kL, K::kStatic,
         "Plase select individual folders and mailboxes that should be monitored. You may use "
         "wildcards."},
        {1140, K::kListView, "List1"},
        {2000, K::kPush, "&Add..."},
        {1249, K::kPush, "&Remove"},
        {kL, K::kLine, nullptr},
        {1250, K::kStatic,
         "Both public folder and mailbox scanning is enabled. Therefore, all selected areas will "
         "be monitored."},
        {1, K::kPush, "&OK", kDef},
        {2, K::kPush, "&Cancel"}}},
      {4012,
       "Address Selection",
       273,
       181,
       DialogKind::kPopup,
       false,
       {{kL, K::kStatic, "Choose &Exchange address:"},
        {1026, K::kTreeView, "Tree1"},
        {kL, K::kStatic, "User &name:"},
        {1318, K::kEdit, nullptr},
        {kL, K::kStatic, "&Address:"},
        {1028, K::kEdit, nullptr},
        {1, K::kPush, "OK", kDef},
        {2, K::kPush, "Cancel"},
        {3, K::kPush, "&Refresh"}}},
      {4015,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1002, K::kPicture, nullptr},
        {kL, K::kStatic,
         "Mail scanning is the most imporant aspect of real-time protection of your Domino server. "
         "Here you can set its basic parameters."},
        {1256, K::kCheck, "&Scan mail on Lotus Domino server"},
        {1254, K::kCheck, "Scan &inbound mail"},
        {1253, K::kCheck, "Scan &passthru mail "},
        {1255, K::kCheck, "Scan &outbound mail"},
        {kL, K::kLine, nullptr},
        {kL, K::kStatic, "If a message cannot be scanned, do the following:"},
        {1425, K::kRadio, "&let it pass untested"},
        {1426, K::kRadio, "&move it to the Quarn database"},
        {1427, K::kRadio, "&delete it"}}},
      {4016,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1002, K::kPicture, nullptr},
        {1257, K::kCheck, "&Scan Notes/Domino databases"},
        {1258, K::kStatic, "Databases &to scan:"},
        {1260, K::kListView, "List1"},
        {1261, K::kPush, "&Add..."},
        {1262, K::kPush, "&Remove"},
        {1259, K::kStatic, "&Exceptions:"},
        {1141, K::kListView, "List1"},
        {2001, K::kPush, "A&dd..."},
        {1250, K::kPush, "Re&move"}}},
      {4017,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1002, K::kPicture, nullptr},
        {kL, K::kStatic,
         "By using signatures you can minimize the time it takes Quarn to check a mail message or "
         "a note."},
        {kL, K::kStatic, "&Settings for:"},
        {1263, K::kComboBox, nullptr},
        {1139, K::kCheck, "I&nsert signatures into clean messages"},
        {kL, K::kStatic,
         "Here you can specify the trust level. Normally, you can trust all message signatures. "
         "However, if security is crucial for you, it is advisable not to trust any signatures."},
        {1256, K::kRadio, "&Always trust signed messages"},
        {1257, K::kRadio, "Trust signatures &only up to"},
        {1258, K::kRadio, "&Ignore all signatures (no trust)"},
        {1084, K::kEdit, nullptr},
        {1163, K::kUpDown, "Spin1"},
        {kL, K::kStatic, "days old"},
        {1140, K::kCheck, "A&lways ignore signatures older than current virus database"}}},
      {4018,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1002, K::kPicture, nullptr},
        {kL, K::kStatic,
         "On this page, you can set the alerting policy Quarn will use when it finds a virus."},
        {1264, K::kRadio, "Use &same alerting policy for all possible situations"},
        {1265, K::kRadio, "The alerting policy depends on given situation"},
        {1268, K::kStatic, "S&ituation:"},
        {1269, K::kComboBox, nullptr},
        {1420, K::kRadio, "&Discard the infected message"},
        {1421, K::kRadio, "&Move the message to the Quarn database"},
        {1422, K::kRadio, "&Enable delivery of the message"},
        {1270, K::kCheck, "&Attach notification for recipients"},
        {1271, K::kCheck, "&Notify sender"},
        {1141, K::kCheck, "Notify additional &people"},
        {kL, K::kStatic,
         "The exact list of recipients of this alert can be set on the following property page."}}},
      {4019,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1002, K::kPicture, nullptr},
        {kL, K::kStatic, "Additional alerting settings can be customized on this page."},
        {kL, K::kGroupBox, "Message formats"},
        {1272, K::kPush, "&Sender..."},
        {1273, K::kPush, "&Recipients..."},
        {1274, K::kPush, "&Others..."},
        {kL, K::kStatic, "R&ecipients of the additional alerts:"},
        {1254, K::kListView, "List1"},
        {2000, K::kPush, "&Add..."},
        {2001, K::kPush, "Re&move"}}},
      {4020,
       nullptr,
       243,
       154,
       DialogKind::kChild,
       false,
       {{1002, K::kPicture, nullptr},
        {kL, K::kStatic, "This page is destined for setting miscellaneous logging parameters."},
        {1142, K::kCheck, "&Save infected messages and notes to Quarn database"},
        {1275, K::kPush, "&Format..."},
        {kL, K::kLine, nullptr},
        {kL, K::kStatic,
         "By selecting one of the following cathegories you can set how much information will be "
         "logged. The logs can be written either to the standard NT Event Log or to the "
         "Notes-based Quarn database."},
        {kL, K::kStatic, "&Logging level:"},
        {1276, K::kComboBox, nullptr},
        {kL, K::kStatic, "&Destination:"},
        {1264, K::kComboBox, nullptr},
        {1140, K::kCheck, "&Write informational logs on server console"}}},
      {30721,
       "New",
       183,
       70,
       DialogKind::kPopup,
       false,
       {{kL, K::kStatic, "&New "},
        {100, K::kListBox, nullptr},
        {1, K::kPush, "OK", kDef},
        {2, K::kPush, "Cancel"},
        {57670, K::kPush, "&Help"}}},
  };
  return table;
}

// Loading and release of the module come from the base class. The module pointer is one static
// member shared with the suite of LangEnTest itself, which works because GoogleTest runs the
// suites of a process one after another, each with its own set-up and tear-down.
class LangEnUiTest : public LangEnTest {
 protected:
  // Follows the module pointer, so it may be called only while the suite is set up; a table built
  // at program start must not use it.
  static const plat::ResImage& image() { return module_->image(); }
  // Counts the entries of one type in the whole image. Looking up expected ids shows that nothing
  // is lacking; the total shows in addition that there is nothing beyond them. Each comparison
  // adds 1 or 0.
  static size_t count(u16 type) {
    size_t n = 0;
    for (size_t i = 0; i < image().size(); ++i) n += image().entry(i).type == type;
    return n;
  }
};

// Compares each table row with the template of the same id. The ids in the table are distinct, so
// 72 rows that are found among 72 templates pair off one to one, and a template that is new to the
// module shows up in the count even though no row names it.
TEST_F(LangEnUiTest, EveryTemplateIsTheTablesTemplate) {
  EXPECT_EQ(dialogTable().size(), 72u);
  EXPECT_EQ(count(plat::kResTypeDialog), 72u);
  for (const DialogRow& row : dialogTable()) {
    // Puts the dialog id into any failure below, since the checks compare bare numbers that would
    // not tell which of the 72 rows is meant.
    SCOPED_TRACE("dialog " + std::to_string(row.id));
    plat::DialogTemplate d;
    // The lookup gives 0 on success. The checks that follow read what it filled in, so a failure
    // here ends the whole test and the later rows are not looked at.
    ASSERT_EQ(plat::findDialog(image(), row.id, d), 0u);
    // A null caption in the table is compared as an empty text, so the table makes no difference
    // between a template without a caption and one whose caption is empty. The controls' texts are
    // handled the same way.
    EXPECT_EQ(d.caption, row.caption ? row.caption : "");
    EXPECT_EQ(d.cx, row.cx);
    EXPECT_EQ(d.cy, row.cy);
    EXPECT_EQ(d.kind, row.kind);
    EXPECT_EQ(d.resizable, row.resizable);
    // Two templates, "Open" (160) and "New" (30721), name another font face than the rest. The
    // size of 8 points holds for both faces.
    const bool shellFont = row.id == 160 || row.id == 30721;
    EXPECT_EQ(d.fontFace, shellFont ? "MS Shell Dlg" : "MS Sans Serif");
    EXPECT_EQ(d.fontPoints, 8);
    // Only 102 and 345 are marked as application windows; for any other row the flag has to be
    // off.
    EXPECT_EQ(d.appWindow, row.id == 102 || row.id == 345);
    // The main window, 102, is the one template with a menu of its own, 134; 0 stands for no menu.
    // Menu 134 has to hold the commands checked in the menu test, because that is the bar the
    // window gets.
    EXPECT_EQ(d.menu, row.id == 102 ? 134u : 0u);
    // Has to stop the test when the counts differ, because the loop uses one index for both lists
    // and would read past the end of the shorter one.
    ASSERT_EQ(d.controls.size(), row.controls.size());
    for (size_t i = 0; i < row.controls.size(); ++i) {
      const ControlRow& want = row.controls[i];
      const plat::ControlTemplate& c = d.controls[i];
      // The position is given beside the id because labels share one id; in dialog 4007, for
      // example, the id alone would leave four static texts open.
      SCOPED_TRACE("control " + std::to_string(i) + ", id " + std::to_string(want.id));
      EXPECT_EQ(c.id, want.id);
      EXPECT_EQ(c.kind, want.kind);
      EXPECT_EQ(c.text, want.text ? want.text : "");
      // Only the two flags the table knows are compared. With the default flag and, say, a group
      // flag set, the mask leaves the default flag alone and a kDef row matches; a default button
      // that the table does not name leaves a rest where 0 is wanted and fails.
      EXPECT_EQ(c.style & (kDef | k3), want.style);
      // Laid out inside the dialog, the dropped list of a combo box included.
      EXPECT_GE(c.x, 0);
      // Left and top must not be negative and the size must be above zero, so a control that was
      // given no size counts as a fault even though it would lie inside the dialog.
      EXPECT_GE(c.y, 0);
      EXPECT_GT(c.cx, 0);
      EXPECT_GT(c.cy, 0);
      // Touching the edge is allowed: in dialog 191, which is 220 wide, a control at 160 with a
      // width of 60 ends at exactly 220 and passes, while one unit more fails.
      EXPECT_LE(c.x + c.cx, d.cx);
      EXPECT_LE(c.y + c.cy, d.cy);
    }
  }
}

// Qt would join every radio button of one parent: the group starts say which belong together.
TEST_F(LangEnUiTest, RadioButtonsFormTheirGroups) {
  // The dialogs with two groups of radio buttons, each group in template order and not by number:
  // in 439 the 1.2 MB button, 1416, stands between 1402 and 1403. A dialog that gets a second
  // group has to be entered here, or the limit of one group for the rest fails.
  const std::map<u32, std::vector<std::vector<u32>>> twoGroups = {
      {326, {{1251, 1252}, {1253, 1254}}},
      {439, {{1401, 1402, 1416, 1403, 1404, 1405}, {1399, 1400}}},
      {4018, {{1264, 1265}, {1420, 1421, 1422}}},
  };
  // Rebuilds the groups of each dialog from its control list. For 326, 1251 opens the first group,
  // 1252 joins it, 1253 opens the second by its group flag and 1254 joins that one, which gives
  // the two pairs expected above.
  for (const DialogRow& row : dialogTable()) {
    plat::DialogTemplate d;
    ASSERT_EQ(plat::findDialog(image(), row.id, d), 0u);
    std::vector<std::vector<u32>> groups;
    for (const plat::ControlTemplate& c : d.controls) {
      // Controls of other kinds are skipped before their flags are read. A check box between two
      // radios, like 1140 in 326, therefore neither ends a group nor starts one; only a flag on a
      // radio button does.
      if (c.kind != ControlKind::kRadio) continue;
      // The first radio button opens a group even if it carries no flag. Without that, the next
      // line would take the last element of an empty list.
      if ((c.style & plat::ControlStyle::kGroup) || groups.empty()) groups.emplace_back();
      groups.back().push_back(c.id);
    }
    auto it = twoGroups.find(row.id);
    if (it != twoGroups.end()) {
      EXPECT_EQ(groups, it->second) << row.id;
    } else {
      // The limit is one and not exactly one, because most dialogs have no radio button at all and
      // end with an empty list. Dialogs like 101, with 1024 and 1025, end with one.
      EXPECT_LE(groups.size(), 1u) << row.id;
    }
  }
}

// Covers styles that the comparison with the dialog table masks out. Each case names the control
// by dialog and id and the flags that it must have.
TEST_F(LangEnUiTest, ControlsTheProgramsDriveHaveTheirStyles) {
  struct Case {
    u32 dialog, control, style;
  };
  namespace CS = plat::ControlStyle;
  // For the two report boxes, 422/1084 and 338/1281, both flags are needed: without the first the
  // text would be held to one line, without the second the user could type into it. The password
  // flag on 163/1091 and 336/1262 is what marks those edits as password fields.
  const Case cases[] = {
      {422, 1084, CS::kMultiLine | CS::kReadOnly},
      {338, 1281, CS::kMultiLine | CS::kReadOnly},
      {163, 1091, CS::kPassword},
      {336, 1262, CS::kPassword},
      {1655, 1158, CS::kCenter},
  };
  for (const Case& c : cases) {
    plat::DialogTemplate d;
    ASSERT_EQ(plat::findDialog(image(), c.dialog, d), 0u);
    // Remembers whether the control turned up. If the id were not in the template, the loop would
    // make no check and the case would pass without this flag.
    bool found = false;
    for (const plat::ControlTemplate& t : d.controls) {
      if (t.id != c.control) continue;
      found = true;
      // Asks for the listed flags and lets others be. With two flags wanted, both must be there: a
      // control that is multi-line but not read-only leaves one of the two bits and does not
      // match.
      EXPECT_EQ(t.style & c.style, c.style) << c.dialog << "/" << c.control;
    }
    EXPECT_TRUE(found) << c.dialog << "/" << c.control;
  }
}

// A menu walked depth first: pop-ups (kP, caption), separators (kS) and commands (id, text).
constexpr u32 kP = 0xFFFFFFFF;
// Like kP, it stands where a command id would and lies far above the ids in the menus, the highest
// of which is 57664, so a mark cannot be mistaken for a command.
constexpr u32 kS = 0xFFFFFFFE;
// One expected menu, flattened. The list keeps the order of the items but not their depth: in 102
// it does not show where the "S&top Provider" pop-up ends and its parent goes on. The captions of
// the top level are compared separately at the end of the menu test.
struct MenuRow {
  u32 id;
  std::vector<std::pair<u32, const char*>> items;
};

// Appends to the list and never clears it, so the caller starts with an empty one. The recursion
// uses the same list, which puts the items of a pop-up directly behind its caption and before
// whatever follows the pop-up in its parent.
void walk(const std::vector<plat::MenuItem>& items, std::vector<std::pair<u32, std::string>>& out) {
  for (const plat::MenuItem& i : items) {
    switch (i.kind) {
      case plat::MenuItem::Kind::kPopup:
        // The mark takes the place of the id, so an id the module might store for a pop-up is not
        // part of the comparison.
        out.emplace_back(kP, i.text);
        walk(i.items, out);
        break;
      case plat::MenuItem::Kind::kSeparator:
        // The empty text matches the {kS, ""} rows; whatever text a separator might hold is
        // dropped here.
        out.emplace_back(kS, "");
        break;
      case plat::MenuItem::Kind::kCommand:
        out.emplace_back(i.id, i.text);
        break;
    }
  }
}

// Compares each menu in two ways: as a flat list with its commands, separators and captions, then
// by its top level alone, where the flat list does not show the depth.
TEST_F(LangEnUiTest, MenusHoldTheirCommands) {
  const MenuRow menus[] = {
      {102,
       {{kP, "On-Access Scanner"},
        {3301, "&Show On-Access Control Dialog"},
        {3302, "Show &Global Settings Dialog"},
        {kS, ""},
        {kP, "&Pause Provider"},
        {40007, "Pause Prov #1"},
        {40008, "Pause Prov #2"},
        {40009, "Pause Prov #3"},
        {40010, "Pause Prov #4"},
        {40011, "Pause Prov #5"},
        {40012, "Pause Prov #6"},
        {40013, "Pause Prov #7"},
        {40014, "Pause Prov #8"},
        {kP, "&Resume Provider"},
        {40015, "Resume Prov #1"},
        {40016, "Resume Prov #2"},
        {40017, "Resume Prov #3"},
        {40018, "Resume Prov #4"},
        {40019, "Resume Prov #5"},
        {40020, "Resume Prov #6"},
        {40021, "Resume Prov #7"},
        {40022, "Resume Prov #8"},
        {kP, "S&top Provider"},
        {40023, "Stop Prov #1"},
        {40024, "Stop Prov #2"},
        {40025, "Stop Prov #3"},
        {40026, "Stop Prov #4"},
        {40027, "Stop Prov #5"},
        {40028, "Stop Prov #6"},
        {40029, "Stop Prov #7"},
        {40030, "Stop Prov #8"},
        {kS, ""},
        {3307, "Re&lease login information"},
        {kS, ""},
        {3321, "&About Quarn32..."},
        {3322, "Stop All Providers and E&xit"},
        {kP, "QnIpSwitch"},
        {32925, "&Use IP protocol"},
        {32926, "Do &not use IP protocol"},
        {kS, ""},
        {32927, "&About Quarn32 ..."},
        {32928, "&Close"}}},
      {131,
       {{kP, "_PopupTypes_"},
        {32822, "&Executables"},
        {32806, "&OLE documents"},
        {32794, "&Data files"},
        {kS, ""},
        {32807, "&Browse types..."},
        {32799, "Add &template"},
        {kP, "_PopupAreas_"},
        {32838, "&Local hard drives"},
        {32841, "&All drives"},
        {32843, "All &hard drives"},
        {32840, "&Remote drives"},
        {32839, "Re&movable drives"},
        {kS, ""},
        {32834, "Floppy disk &A:"},
        {32835, "Disk &C:"},
        {32837, "CD R&om"},
        {32836, "&Bootdisk"},
        {32937, "&Mailbox of user..."},
        {32939, "Exchange Area"},
        {32938, "M&emory"},
        {kS, ""},
        {32842, "Add &in runtime"},
        {kS, ""},
        {32808, "Process &subfolders"},
        {kP, "_Simple_"},
        {32823, "Simple user interface"},
        {32821, "&Enhanced user interface"},
        {kS, ""},
        {32920, "&Scan memory"},
        {32921, "&Login..."},
        {kS, ""},
        {32933, "&Normal/enlarged"},
        {32877, "&Program options..."},
        {57664, "&About Quarn32 ..."},
        {kS, ""},
        {32847, "&Close"},
        {kP, "_PopupNetalert_"},
        {32860, "&Internet"},
        {32861, "&Microsoft"},
        {32862, "Inte&rnal"},
        {32863, "&Raw"},
        {kP, "_PopupExchg_"},
        {32777, "&Subject"},
        {32778, "S&ender address"},
        {32779, "&Recipient address"},
        {32780, "&Attachment list"},
        {32907, "&Location"},
        {kS, ""},
        {32781, "Indent"},
        {32782, "New line"},
        {kS, ""},
        {32783, "Extended attachment list"},
        {32784, "'Deleted' modifier"},
        {32785, "'Cleaned' modifier"}}},
      {134,
       {{kP, "&File"},
        {32929, "Process saved results ..."},
        {kS, ""},
        {32847, "&Close"},
        {32846, "Close and shutdown &engine"},
        {kP, "&View"},
        {32903, "&No graphics"},
        {32902, "Color &gradients"},
        {32869, "&Pictures"},
        {kS, ""},
        {32823, "&Simple user interface"},
        {32821, "&Enhanced user interface"},
        {kS, ""},
        {32769, "Version 2.0 En&hanced user interface"},
        {32768, "Version 2.0 S&imple user interface"},
        {kP, "&Windows"},
        {32850, "Tab0"},
        {32851, "Tab1"},
        {32852, "Tab2"},
        {32853, "Tab3"},
        {32854, "Tab4"},
        {32855, "Tab5"},
        {32856, "Tab6"},
        {32857, "Tab7"},
        {32858, "Tab8"},
        {32859, "Tab9"},
        {kS, ""},
        {32849, "&Clean up"},
        {kP, "&Help"},
        {32883, "&Contents..."},
        {32899, "&Help"},
        {kS, ""},
        {32900, "Read Me ..."},
        {32819, "&WEB"},
        {kS, ""},
        {57664, "&About Quarn32 ..."}}},
  };
  // Three menus in the image and three rows here, so a further menu is noticed although the loop
  // looks up only the listed ids.
  EXPECT_EQ(count(plat::kResTypeMenu), 3u);
  for (const MenuRow& row : menus) {
    plat::MenuTemplate m;
    ASSERT_EQ(plat::findMenu(image(), row.id, m), 0u);
    std::vector<std::pair<u32, std::string>> got, want;
    walk(m.items, got);
    // The literals are copied into std::string so that both lists have the same type. That lets
    // one comparison of the vectors check the length, the order, the ids and the texts; as bare
    // pointers the texts would be compared by address.
    for (const auto& [id, text] : row.items) want.emplace_back(id, text);
    // An item put in, taken out or moved makes the whole menu fail; the printed lists then show
    // where they part.
    EXPECT_EQ(got, want) << "menu " << row.id;
  }
  // Top levels: the programs take 102's pop-ups by position and 131's by caption.
  const std::map<u32, std::vector<std::string>> tops = {
      {102, {"On-Access Scanner", "QnIpSwitch"}},
      {131, {"_PopupTypes_", "_PopupAreas_", "_Simple_", "_PopupNetalert_", "_PopupExchg_"}},
      {134, {"&File", "&View", "&Windows", "&Help"}},
  };
  for (const auto& [id, captions] : tops) {
    plat::MenuTemplate m;
    ASSERT_EQ(plat::findMenu(image(), id, m), 0u);
    std::vector<std::string> got;
    for (const plat::MenuItem& i : m.items) {
      // Nothing but pop-ups may stand at the top level. This also holds for 131, which is a store
      // of separate pop-ups rather than a bar: "_Simple_", for one, is picked out of it by its
      // caption and built on its own.
      EXPECT_EQ(i.kind, plat::MenuItem::Kind::kPopup);
      got.push_back(i.text);
    }
    // The order counts as well as the captions. Swapping the two pop-ups of 102 would leave each
    // of them intact, but a program that takes them by position would open the wrong one.
    EXPECT_EQ(got, captions) << "menu " << id;
  }
}

// Checks the key table that the settings dialog installs: Ctrl+Tab gives 32844 and Ctrl+Shift+Tab
// gives 32845. The two entries share the key code, so the modifiers alone tell them apart.
TEST_F(LangEnUiTest, CtrlTabMovesBetweenPages) {
  plat::AcceleratorTable a;
  ASSERT_EQ(plat::findAccelerators(image(), 253, a), 0u);
  // The exact number is required, both to keep the two indexes below in range and to notice a
  // further key.
  ASSERT_EQ(a.keys.size(), 2u);
  EXPECT_EQ(a.keys[0].key, 0x09);
  // Compared whole and not under a mask, so an additional modifier counts as a fault. Shift in
  // this first entry would make it the same as the second, with a different command.
  EXPECT_EQ(a.keys[0].modifiers, plat::kAccelControl);
  EXPECT_EQ(a.keys[0].command, 32844u);
  EXPECT_EQ(a.keys[1].key, 0x09);
  EXPECT_EQ(a.keys[1].modifiers, plat::kAccelControl | plat::kAccelShift);
  EXPECT_EQ(a.keys[1].command, 32845u);
}

// Checks the data that fills a dialog's controls after it is built. An item is made of a control
// id, a message number and a text; in this table 0x403 goes with lines for combo boxes and 0x376,
// with an empty text, with the browser controls.
TEST_F(LangEnUiTest, DialogInitFillsTheCombosAndBrowsers) {
  using Items = std::vector<std::tuple<u32, u32, std::string>>;
  // The order of the lines is the order in which a combo box shows them, so moving one changes
  // which index stands for which choice. In 4020 the four lines of 1276 come before the three of
  // 1264, and the comparison covers this order between the two boxes too.
  const std::map<u32, Items> want = {
      {317, {{1246, 0x376, ""}}},
      {4001, {{4000, 0x376, ""}}},
      {4017,
       {{1263, 0x403, "Processing of  Notes/Domino Mail"},
        {1263, 0x403, "Processing of Notes/Domino Databases"}}},
      {4018,
       {{1269, 0x403, "Infected inbound mail"},
        {1269, 0x403, "Infected outbound mail"},
        {1269, 0x403, "Infected passthru mail"},
        {1269, 0x403, "Infected database note"}}},
      {4020,
       {{1276, 0x403, "Maximum"},
        {1276, 0x403, "High"},
        {1276, 0x403, "Normal (warnings & errors only)"},
        {1276, 0x403, "Low (errors only)"},
        {1264, 0x403, "NT Event Log"},
        {1264, 0x403, "Quarn Database"},
        {1264, 0x403, "Both NT Event Log and Quarn Database"}}},
  };
  // Five dialogs have such data. The total is taken from the image, so data for a sixth dialog
  // would be noticed without being named here.
  EXPECT_EQ(count(plat::kResTypeDialogInit), want.size());
  for (const auto& [id, items] : want) {
    plat::DialogInit d;
    ASSERT_EQ(plat::findDialogInit(image(), id, d), 0u);
    Items got;
    // Brings each item into the tuple form of the table, so that a single comparison covers the
    // number of items, their order and their three parts.
    for (const plat::DialogInitItem& i : d.items) got.emplace_back(i.control, i.message, i.data);
    EXPECT_EQ(got, items) << "dialog init " << id;
  }
}

// Sizes of the bitmaps by the runs the programs are written to; not every number of a run exists.
struct BitmapRun {
  // Both ends belong to the run; a run with equal ends is a single bitmap.
  u32 first, last;
  // In pixels, and the same for each bitmap of the run. A bitmap of another size therefore cuts a
  // run in two: 402, at 20 by 20, stands between 379 to 401 and 403 to 406, which are 16 by 16.
  u32 width, height;
};
// Grouped by size and not by number, so a lookup has to go through the whole table. The runs do
// not overlap, which gives a number at most one size; a new run must keep to that. The two strips
// of the toolbars stand here with their full widths, 176 for 315 and 80 for 333.
const BitmapRun kBitmapRuns[] = {
    {133, 175, 16, 16},     {192, 192, 16, 16},     {215, 215, 16, 16},     {224, 225, 16, 16},
    {241, 241, 16, 16},     {251, 251, 16, 16},     {259, 272, 16, 16},     {284, 284, 16, 16},
    {294, 294, 16, 16},     {299, 299, 16, 16},     {312, 314, 16, 16},     {316, 316, 16, 16},
    {321, 323, 16, 16},     {340, 340, 16, 16},     {342, 342, 16, 16},     {351, 353, 16, 16},
    {365, 373, 16, 16},     {379, 401, 16, 16},     {403, 406, 16, 16},     {411, 411, 16, 16},
    {415, 415, 16, 16},     {418, 418, 16, 16},     {425, 426, 16, 16},     {431, 438, 16, 16},
    {440, 442, 16, 16},     {445, 445, 16, 16},     {317, 317, 16, 17},     {320, 320, 16, 17},
    {200, 200, 17, 17},     {237, 237, 20, 20},     {239, 240, 20, 20},     {402, 402, 20, 20},
    {238, 238, 21, 20},     {279, 282, 31, 31},     {286, 288, 31, 31},     {290, 293, 31, 31},
    {295, 298, 31, 31},     {308, 311, 31, 31},     {375, 378, 31, 31},     {300, 300, 37, 37},
    {315, 315, 176, 15},    {333, 333, 80, 15},     {26567, 26567, 70, 39}, {30994, 30994, 12, 10},
    {30995, 30995, 39, 13}, {30996, 30996, 33, 11},
};

// Reads the header of a bitmap, an icon image or a toolbar strip. The check is an EXPECT because
// GoogleTest's ASSERT macros return without a value and cannot be used in a function that gives
// one back. After a failure the caller goes on with whatever the reader left in the result, so
// further mismatches may follow the first.
plat::BitmapInfo pictureInfo(std::span<const u8> bytes) {
  plat::BitmapInfo info;
  EXPECT_TRUE(plat::readBitmapInfo(bytes, info));
  return info;
}

// Goes over the bitmaps in the image and looks for the run of each, not the other way round. The
// runs cover 169 numbers and 160 bitmaps exist, so a loop over the runs would trip over the
// numbers that are not used.
TEST_F(LangEnUiTest, BitmapsHaveTheirSizesIn16Colours) {
  size_t bitmaps = 0;
  for (size_t i = 0; i < image().size(); ++i) {
    const plat::ResEntry e = image().entry(i);
    if (e.type != plat::kResTypeBitmap) continue;
    ++bitmaps;
    SCOPED_TRACE("bitmap " + std::to_string(e.id));
    const BitmapRun* run = nullptr;
    for (const BitmapRun& r : kBitmapRuns) {
      // The scan does not stop at a match. Should two runs ever overlap, the later one would win.
      if (e.id >= r.first && e.id <= r.last) run = &r;
    }
    // A bitmap outside the known runs has no size to be compared with. The test ends here, before
    // the pointer is used.
    ASSERT_NE(run, nullptr);
    const plat::BitmapInfo info = pictureInfo(e.data);
    EXPECT_EQ(info.width, run->width);
    EXPECT_EQ(info.height, run->height);
    // The limit is the most a picture may have; one with fewer colours passes.
    EXPECT_LE(info.colours, 16u);
    const bool czech = e.id == 215 || (e.id >= 237 && e.id <= 240) || e.id == 284;
    // The conditions are tried from left to right: 238 gives 1029, 440 gives 2057, and a bitmap in
    // neither case, such as 134, must be stored under 1033.
    EXPECT_EQ(e.language, czech ? 1029 : e.id == 440 ? 2057 : 1033);
  }
  // The loop proves that no bitmap falls outside the runs; this total proves that none was lost,
  // which the loop by itself cannot see.
  EXPECT_EQ(bitmaps, 160u);
  // The ones the programs load by number.
  for (u32 id : {134u, 135u, 136u, 137u, 141u, 156u, 215u, 224u, 225u, 237u, 238u, 239u, 240u, 279u,
                 280u, 281u, 282u, 284u, 315u, 333u, 365u, 402u, 403u, 404u, 405u, 406u, 440u}) {
    std::span<const u8> bytes;
    // The lookup by number is tried for these as well, since the total would stay the same if one
    // number were dropped and another one added within the runs.
    EXPECT_TRUE(plat::findBytes(image(), plat::kResTypeBitmap, id, bytes)) << id;
  }
}

// An icon group holds no pictures but the numbers of its images, which are entries of their own.
// The test follows each number to the image and reads the size there, so a group that points to an
// image that does not exist is found.
TEST_F(LangEnUiTest, IconGroupsHoldTheirImages) {
  std::map<u32, std::vector<u32>> sizes;  // group -> image sizes, largest first
  // Sixteen groups with one small image, then six with two sizes, then two single ones: 24 groups
  // in all.
  for (u32 g = 101; g <= 116; ++g) sizes[g] = {16};
  for (u32 g : {129u, 130u, 131u, 367u, 409u, 410u}) sizes[g] = {32, 16};
  sizes[301] = {32};
  sizes[350] = {16};
  // Both totals follow from the map: 16 + 6 + 2 groups, and 16 + 12 + 1 + 1 images, one for each
  // size listed. An image that belongs to no group would raise the second total without changing
  // the first.
  EXPECT_EQ(count(plat::kResTypeIconGroup), 24u);
  EXPECT_EQ(count(plat::kResTypeIcon), 30u);
  for (const auto& [id, want] : sizes) {
    SCOPED_TRACE("icon group " + std::to_string(id));
    plat::ImageGroup g;
    ASSERT_EQ(plat::findImageGroup(image(), plat::kResTypeIconGroup, id, g), 0u);
    std::vector<u32> got;
    for (u32 img : g.images) {
      std::span<const u8> bytes;
      // Ends the test if the image is not there, because the next step reads its bytes.
      ASSERT_TRUE(plat::findBytes(image(), plat::kResTypeIcon, img, bytes));
      const plat::BitmapInfo info = pictureInfo(bytes);
      // The images are square, which is what allows the map to give a size as one number; only the
      // width is collected below.
      EXPECT_EQ(info.width, info.height);
      EXPECT_LE(info.colours, 16u);
      got.push_back(info.width);
    }
    // The lists are compared in order, so a group with its 16 pixel image before the 32 pixel one
    // fails although both are there.
    EXPECT_EQ(got, want);
  }
  plat::ImageGroup cursor;
  // The one cursor group is looked up in the same way as the icon groups; here only the number of
  // its images is checked, not their sizes.
  ASSERT_EQ(plat::findImageGroup(image(), plat::kResTypeCursorGroup, 30977, cursor), 0u);
  EXPECT_EQ(cursor.images.size(), 2u);
  EXPECT_EQ(count(plat::kResTypeCursorGroup), 1u);
}

// A toolbar and its strip of button pictures are two entries of different types under the same
// number. The test ties them together: the commands of the one must be as many as the pictures in
// the other.
TEST_F(LangEnUiTest, ToolbarsCutTheirStrips) {
  // A 0 is a separator and the rest are command ids from left to right. The order matters beyond
  // the look of the bar, since the strip holds one row of pictures and a command moved without its
  // picture would get that of another.
  const std::map<u32, std::vector<u32>> want = {
      {315,
       {32886, 32885, 0, 32887, 32889, 0, 32930, 32890, 32891, 0, 32922, 32923, 32924, 0, 32936}},
      {333, {32892, 32893, 32894, 32895, 32897}},
  };
  for (const auto& [id, commands] : want) {
    plat::ToolbarTemplate t;
    ASSERT_EQ(plat::findToolbar(image(), id, t), 0u);
    EXPECT_EQ(t.commands, commands);
    // A button picture is 16 wide and 15 high; the height is also that of both strips in the table
    // of bitmap runs.
    EXPECT_EQ(t.buttonWidth, 16);
    EXPECT_EQ(t.buttonHeight, 15);
    std::span<const u8> strip;
    ASSERT_TRUE(plat::findBytes(image(), plat::kResTypeBitmap, id, strip));
    // Separators have no picture in the strip and are taken off. For 315 that is 15 entries less
    // 4, so 11 buttons and a width of 11 * 16 = 176; for 333 it is 5 buttons and a width of 80.
    const size_t buttons = commands.size() - std::count(commands.begin(), commands.end(), 0u);
    EXPECT_EQ(pictureInfo(strip).width, buttons * 16);
  }
}

TEST_F(LangEnUiTest, AnimationIsAGifUnderItsId) {
  std::span<const u8> gif;
  // The lookup goes by type and number and must succeed before the bytes are read; the span points
  // to nothing until then.
  ASSERT_TRUE(plat::findBytes(image(), plat::kResTypeAnimation, 107, gif));
  // The signature is six bytes long, so a shorter entry has to end the test before the next line
  // reads them.
  ASSERT_GE(gif.size(), 6u);
  // The length is given because the bytes are raw file data with no zero after the signature;
  // without it the string would run on into the picture.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gif.data()), 6), "GIF89a");
}

}  // namespace
