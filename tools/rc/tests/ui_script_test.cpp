// The user-interface kinds of the resource script.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/res/tests/make_bitmap.h"
#include "platform/res/ui_resource.h"
#include "tools/rc/resource_script.h"

namespace {

using qn::test::makeBitmap;

// The files a script may name, kept in memory.
struct Files {
  // The bitmap arguments are width, height and bits per pixel. strip.bmp is three 16-pixel buttons
  // wide, and deep.bmp has 8 bits, so the 256-colour case has a picture to refuse. The GIF bytes
  // contain zeros, so the length 10 is passed: without it the string would end after "GIF89a" and
  // one more byte.
  std::map<std::string, std::string> bytes = {
      {"strip.bmp", makeBitmap(48, 15, 4)},
      {"item.bmp", makeBitmap(16, 16, 4)},
      {"big.bmp", makeBitmap(32, 32, 4)},
      {"deep.bmp", makeBitmap(16, 16, 8)},
      {"anim/107.gif", std::string("GIF89a\x01\0\x01\0", 10)},
      {"movie.avi", "RIFF....AVI "},
  };
  // The returned function holds a pointer to this Files, so the Files must outlive every compile
  // that uses it. A name that is not in the map returns false, which the "cannot be read" case
  // relies on.
  qn::rc::ReadScriptFile reader() const {
    return [this](const std::string& name, std::string& out) {
      auto it = bytes.find(name);
      if (it == bytes.end()) return false;
      out = it->second;
      return true;
    };
  }
};

// Entries are named before they are defined: dialog 439 uses menu 134, icon 129 and bitmap 133,
// and toolbar 315 uses bitmap 315, all of which come later. The strip must fit the toolbar: three
// commands of 16 x 15 need 48 x 15, and the separator takes no picture.
const char* kScript = R"(
dialog 439 "Boot sector repair..." 192 146 popup resizable appwindow menu 134
  1401 radio "360 kB" 8 8 60 10 group
  1402 radio "720 kB" 8 20 60 10
  1399 radio "A:" 80 8 40 10 group
  1 push "&OK" 8 120 50 14 default
  label static "Two  blanks " 8 100 120 8
  1003 picture 150 8 20 20 image 129 icon
  1004 picture 150 30 16 16 image 133
  label picture 150 50 20 20 image 32514 system
end
dialog 317 187 99 child font "MS Shell Dlg" 8
  1246 browser 0 0 187 99
end
menu 134
  popup "&File"
    item 32929 "Process saved results ..."
    separator
    popup "&More"
      item 32847 "&Close" checked grayed
    end
  end
end
accelerators 253
  32844 Tab control
  32845 Tab control shift
  32846 0x70 alt
end
toolbar 315 16 15
  32886 separator 32885 32887
end
bitmap 315 "strip.bmp" 48 15 16
bitmap 133 "item.bmp" 16 16 16 language 2057
icon 129
  image 1 "big.bmp" 32 32 16
  image 2 "item.bmp" 16 16 16
end
cursor 30977
  image 3 "item.bmp" 16 16 16
end
animation 107 "anim/107.gif"
dialoginit 317
  1246 0x376 ""
  1246 0x403 "Processing of  Notes/"
             "Domino Mail"
end
)";

// Compiles the script above and reads the image back through the platform's own lookup functions,
// so compiler and readers must agree on each binary layout. A lookup is asserted wherever the
// checks after it need its result.
TEST(UiScript, CompilesEveryUserInterfaceKind) {
  Files files;
  std::vector<u8> img;
  qn::rc::ScriptError err;
  ASSERT_TRUE(qn::rc::compileScript(kScript, files.reader(), img, err))
      << err.line << ": " << err.message;
  plat::ResImage r;
  ASSERT_EQ(r.open(img), 0u);

  plat::DialogTemplate d;
  ASSERT_EQ(plat::findDialog(r, 439, d), 0u);
  EXPECT_EQ(d.caption, "Boot sector repair...");
  EXPECT_EQ(d.cx, 192);
  EXPECT_EQ(d.cy, 146);
  EXPECT_TRUE(d.resizable);
  EXPECT_TRUE(d.appWindow);
  EXPECT_EQ(d.menu, 134u);
  // The script names no font for dialog 439, so this is the default face.
  EXPECT_EQ(d.fontFace, "MS Sans Serif");
  ASSERT_EQ(d.controls.size(), 8u);
  EXPECT_EQ(d.controls[0].style, plat::ControlStyle::kGroup);
  // The control before this one says "group"; the word must not carry over to the next line.
  EXPECT_EQ(d.controls[1].style, 0u);
  EXPECT_EQ(d.controls[3].style, plat::ControlStyle::kDefault);
  EXPECT_EQ(d.controls[4].id, plat::kControlNoId);
  // The two inner blanks and the trailing one must survive, so quoted text is not trimmed or
  // collapsed.
  EXPECT_EQ(d.controls[4].text, "Two  blanks ");
  EXPECT_EQ(d.controls[5].image, 129u);
  EXPECT_EQ(d.controls[5].style, plat::ControlStyle::kIconImage);
  // Image 32514 has no entry in the script. The compile still succeeds because "system" marks it,
  // while a plain missing image is refused in the test below.
  EXPECT_EQ(d.controls[7].style, plat::ControlStyle::kSystemImage);
  ASSERT_EQ(plat::findDialog(r, 317, d), 0u);
  // The same d still held the caption of dialog 439, so this also shows that a lookup replaces
  // what an earlier one left.
  EXPECT_EQ(d.caption, "");
  EXPECT_EQ(d.kind, plat::DialogKind::kChild);
  EXPECT_EQ(d.fontFace, "MS Shell Dlg");
  EXPECT_EQ(d.controls.at(0).kind, plat::ControlKind::kBrowser);

  plat::MenuTemplate m;
  ASSERT_EQ(plat::findMenu(r, 134, m), 0u);
  ASSERT_EQ(m.items.size(), 1u);
  const plat::MenuItem& file = m.items[0];
  EXPECT_EQ(file.text, "&File");
  ASSERT_EQ(file.items.size(), 3u);
  EXPECT_EQ(file.items[1].kind, plat::MenuItem::Kind::kSeparator);
  EXPECT_EQ(file.items[2].items.at(0).id, 32847u);
  EXPECT_EQ(file.items[2].items.at(0).flags, plat::kMenuChecked | plat::kMenuGrayed);

  plat::AcceleratorTable a;
  ASSERT_EQ(plat::findAccelerators(r, 253, a), 0u);
  ASSERT_EQ(a.keys.size(), 3u);
  // The key word Tab becomes code 0x09, while the third key is written as a number and kept as it
  // is.
  EXPECT_EQ(a.keys[1].key, 0x09);
  EXPECT_EQ(a.keys[1].modifiers, plat::kAccelControl | plat::kAccelShift);
  EXPECT_EQ(a.keys[1].command, 32845u);
  EXPECT_EQ(a.keys[2].key, 0x70);
  EXPECT_EQ(a.keys[2].modifiers, plat::kAccelAlt);

  plat::ToolbarTemplate t;
  ASSERT_EQ(plat::findToolbar(r, 315, t), 0u);
  // A separator is stored as command 0 in its place among the others.
  EXPECT_EQ(t.commands, (std::vector<u32>{32886, 0, 32885, 32887}));

  plat::ImageGroup g;
  ASSERT_EQ(plat::findImageGroup(r, plat::kResTypeIconGroup, 129, g), 0u);
  // The group holds only the image ids; the pictures are entries of their own, looked up by those
  // ids below.
  EXPECT_EQ(g.images, (std::vector<u32>{1, 2}));
  ASSERT_EQ(plat::findImageGroup(r, plat::kResTypeCursorGroup, 30977, g), 0u);
  std::span<const u8> bytes;
  ASSERT_TRUE(plat::findBytes(r, plat::kResTypeIcon, 1, bytes));
  // The stored picture has the size of the whole file, so no header is stripped from it.
  EXPECT_EQ(bytes.size(), files.bytes["big.bmp"].size());
  ASSERT_TRUE(plat::findBytes(r, plat::kResTypeCursor, 3, bytes));
  ASSERT_TRUE(plat::findBytes(r, plat::kResTypeAnimation, 107, bytes));
  EXPECT_EQ(bytes[0], 'G');
  plat::ResEntry e;
  ASSERT_TRUE(r.find(plat::kResTypeBitmap, 133, e));
  EXPECT_EQ(e.language, 2057);

  plat::DialogInit di;
  ASSERT_EQ(plat::findDialogInit(r, 317, di), 0u);
  ASSERT_EQ(di.items.size(), 2u);
  EXPECT_EQ(di.items[0].message, 0x376u);
  // Two quoted strings on successive lines are joined with nothing between them, and the double
  // blank stays.
  EXPECT_EQ(di.items[1].data, "Processing of  Notes/Domino Mail");
}

// Each script must fail to compile, with the error on the expected line and the expected words in
// its message.
TEST(UiScript, RefusesBrokenEntriesWithTheLine) {
  // Lines count from 1, and says need only be a part of the message.
  struct Case {
    const char* script;
    int line;
    const char* says;
  };
  const Case cases[] = {
      // Duplicate ids: of one kind, of images across groups, of controls in one dialog.
      {"dialog 5 10 10 popup\nend\ndialog 5 10 10 child\nend\n", 3, "defined twice"},
      {"icon 1\n image 7 \"item.bmp\" 16 16 16\nend\ncursor 2\n image 8 \"item.bmp\" 16 16 16\n"
       " image 8 \"item.bmp\" 16 16 16\nend\n",
       6, "defined twice"},
      {"dialog 5 100 100 popup\n 1 push \"a\" 0 0 9 9\n label static 0 0 9 9\n"
       " 1 check \"b\" 0 0 9 9\nend\n",
       4, "control id 1 is used twice in dialog 5"},
      // Unknown kinds and words.
      {"dialog 5 10 10 popup\n 1 slider 0 0 9 9\nend\n", 2, "unknown control kind 'slider'"},
      {"dialog 5 10 10 window\nend\n", 1, "popup, child or overlapped"},
      {"dialog 5 10 10 popup\n 1 push \"a\" 0 0 9 9 bold\nend\n", 2, "unknown style word 'bold'"},
      {"accelerators 1\n 5 Tabulator control\nend\n", 2, "unknown key 'Tabulator'"},
      {"accelerators 1\n 5 Tab ctrl\nend\n", 2, "unknown modifier 'ctrl'"},
      {"menu 1\n command 5 \"a\"\nend\n", 2, "item, separator, popup or end"},
      {"menu 1\n popup \"a\"\n  item 5 \"b\"\nend\n", 5, "'end' is missing"},
      {"widgets 1\nend\n", 1, "unknown block kind"},
      // Pictures that are not what the script says.
      {"bitmap 1 \"item.bmp\" 16 17 16\n", 1, "is 16 x 16, the script says 16 x 17"},
      {"bitmap 1 \"deep.bmp\" 16 16 16\n", 1, "has 256 colours, the script says 16"},
      {"icon 1\n\n image 2 \"big.bmp\" 16 16 16\nend\n", 3, "is 32 x 32"},
      {"bitmap 1 \"anim/107.gif\" 16 16 16\n", 1, "not an uncompressed BMP"},
      {"bitmap 1 \"none.bmp\" 16 16 16\n", 1, "cannot be read"},
      {"bitmap 1 \"../item.bmp\" 16 16 16\n", 1, "below the script's folder"},
      {"bitmap 1 \"/etc/passwd\" 16 16 16\n", 1, "below the script's folder"},
      {"animation 1 \"movie.avi\"\n", 1, "not a GIF"},
      {"toolbar 9 16 15\n 1 2\nend\n", 1, "has no bitmap of its id"},
      {"toolbar 315 16 15\n 1 separator 2\nend\nbitmap 315 \"strip.bmp\" 48 15 16\n", 1,
       "is not 2 buttons of 16 x 15"},
      {"icon 1\nend\n", 2, "at least one image"},
      // References to what the script lacks.
      {"dialog 5 10 10 popup menu 7\nend\n", 1, "menu 7 is not defined"},
      {"dialog 5 10 10 popup\n 1 picture 0 0 9 9 image 4\nend\n", 2, "bitmap 4 is not defined"},
      {"dialog 5 10 10 popup\n 1 edit 0 0 9 9\nend\ndialoginit 5\n 2 0x403 \"x\"\nend\n", 5,
       "dialog 5 has no control 2"},
      {"dialoginit 6\n 2 0x403 \"x\"\nend\n", 2, "dialog 6 has no control 2"},
      // Numbers out of range.
      {"dialog 0 10 10 popup\nend\n", 1, "an id (1 to 65535)"},
      {"dialog 5 40000 10 popup\nend\n", 1, "a width (0 to 32767)"},
      {"dialog 5 10 10 popup\n 65535 push 0 0 9 9\nend\n", 2, "a control id or label"},
  };
  Files files;
  for (const Case& c : cases) {
    // A fresh image and error for each case, so no line or message from the case before can
    // satisfy a check.
    std::vector<u8> img;
    qn::rc::ScriptError err;
    // The checks do not stop the loop, so one run shows every failing case, each with its script.
    EXPECT_FALSE(qn::rc::compileScript(c.script, files.reader(), img, err)) << c.script;
    EXPECT_EQ(err.line, c.line) << c.script << " -> " << err.message;
    EXPECT_NE(err.message.find(c.says), std::string::npos) << c.script << " -> " << err.message;
  }
}

}  // namespace
