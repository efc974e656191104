/*
 * Tests the encoders, decoders and lookups for dialogs, menus, accelerators, toolbars, image
 * groups and dialog init data, and the BMP header reader. Sample templates are encoded and decoded
 * back for comparison; the same samples are then cut short, lengthened or patched at one byte to
 * show that damage gives its error code. Byte offsets in the patch table are worked out from the
 * sample texts, so changing a sample's caption or font face means changing those offsets as well.
 */
#include "platform/res/ui_resource.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/res/tests/make_bitmap.h"

namespace {

// Gives a view and not a copy. A temporary string passed straight in lives until the end of the
// full expression, which is enough for a call such as readBitmapInfo(bytesOf(makeBitmap(...)),
// info), but the span must not be kept after that.
std::span<const u8> bytesOf(const std::string& s) {
  return {reinterpret_cast<const u8*>(s.data()), s.size()};
}

plat::DialogTemplate sampleDialog() {
  plat::DialogTemplate d;
  d.caption = "Delete file(s)";
  d.cx = 248;
  d.cy = 111;
  d.kind = plat::DialogKind::kOverlapped;
  d.resizable = true;
  d.appWindow = true;
  d.menu = 134;
  d.fontFace = "MS Sans Serif";
  d.fontPoints = 8;
  plat::ControlTemplate ok;
  ok.id = 1;
  ok.kind = plat::ControlKind::kPush;
  ok.text = "&Delete";
  ok.x = 4;
  ok.y = 90;
  ok.cx = 50;
  ok.cy = 14;
  ok.style = plat::ControlStyle::kDefault | plat::ControlStyle::kGroup;
  // Covers the awkward values: no id is set, so the default must survive the trip, x is negative,
  // and the text has blanks at both ends that must not be trimmed.
  plat::ControlTemplate label;
  label.kind = plat::ControlKind::kPicture;
  label.text = " File name  ";
  label.x = -1;
  label.image = 129;
  label.style = plat::ControlStyle::kIconImage;
  d.controls = {ok, label};
  return d;
}

plat::MenuTemplate sampleMenu() {
  using K = plat::MenuItem::Kind;
  // Gives the sample three levels of lists: the bar, the scanner pop-up, and this pop-up inside
  // it. The empty QnIpSwitch pop-up adds the case of a list with no items.
  plat::MenuItem pause{
      K::kPopup, 0, "&Pause Provider", 0, {{K::kCommand, 40007, "Pause #1", 0, {}}}};
  plat::MenuItem top{K::kPopup,
                     0,
                     "On-Access Scanner",
                     0,
                     {{K::kCommand, 3301, "&Show", plat::kMenuChecked | plat::kMenuGrayed, {}},
                      {K::kSeparator, 0, "", 0, {}},
                      pause}};
  return plat::MenuTemplate{0, {top, {K::kPopup, 0, "QnIpSwitch", 0, {}}}};
}

bool sameItems(const std::vector<plat::MenuItem>& a, const std::vector<plat::MenuItem>& b) {
  // Comparing sizes first keeps b[i] in range; the recursion below then compares pop-up lists to
  // their full depth.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].id != b[i].id || a[i].text != b[i].text ||
        a[i].flags != b[i].flags || !sameItems(a[i].items, b[i].items))
      return false;
  }
  return true;
}

TEST(UiResource, EveryKindSurvivesEncodeAndDecode) {
  // One buffer serves all the kinds, since a successful encode replaces its contents. The id is
  // not part of the bytes: each decoder is handed it and puts it into the result, which is why 157
  // comes back although sampleDialog sets no id.
  std::string bytes;
  const plat::DialogTemplate d = sampleDialog();
  ASSERT_TRUE(plat::encodeDialog(d, bytes));
  plat::DialogTemplate dd;
  ASSERT_EQ(plat::decodeDialog(157, bytesOf(bytes), dd), 0u);
  EXPECT_EQ(dd.id, 157u);
  EXPECT_EQ(dd.caption, d.caption);
  EXPECT_EQ(dd.cx, 248);
  EXPECT_EQ(dd.cy, 111);
  EXPECT_EQ(dd.kind, plat::DialogKind::kOverlapped);
  EXPECT_TRUE(dd.resizable);
  EXPECT_TRUE(dd.appWindow);
  EXPECT_EQ(dd.menu, 134u);
  EXPECT_EQ(dd.fontFace, "MS Sans Serif");
  ASSERT_EQ(dd.controls.size(), 2u);
  EXPECT_EQ(dd.controls[0].id, 1u);
  EXPECT_EQ(dd.controls[0].text, "&Delete");
  EXPECT_EQ(dd.controls[0].style, d.controls[0].style);
  EXPECT_EQ(dd.controls[0].cy, 14);
  EXPECT_EQ(dd.controls[1].id, plat::kControlNoId);
  EXPECT_EQ(dd.controls[1].kind, plat::ControlKind::kPicture);
  EXPECT_EQ(dd.controls[1].text, " File name  ");  // blanks kept
  EXPECT_EQ(dd.controls[1].x, -1);
  EXPECT_EQ(dd.controls[1].image, 129u);

  ASSERT_TRUE(plat::encodeMenu(sampleMenu(), bytes));
  plat::MenuTemplate m;
  ASSERT_EQ(plat::decodeMenu(102, bytesOf(bytes), m), 0u);
  EXPECT_EQ(m.id, 102u);
  EXPECT_TRUE(sameItems(m.items, sampleMenu().items));

  plat::AcceleratorTable a{
      253,
      {{0x09, plat::kAccelControl, 32844}, {0x09, plat::kAccelControl | plat::kAccelShift, 32845}}};
  ASSERT_TRUE(plat::encodeAccelerators(a, bytes));
  plat::AcceleratorTable aa;
  ASSERT_EQ(plat::decodeAccelerators(253, bytesOf(bytes), aa), 0u);
  ASSERT_EQ(aa.keys.size(), 2u);
  EXPECT_EQ(aa.keys[1].key, 0x09);
  EXPECT_EQ(aa.keys[1].modifiers, plat::kAccelControl | plat::kAccelShift);
  EXPECT_EQ(aa.keys[1].command, 32845u);

  // The 0 between the two commands must come back in its place, so the whole list is compared and
  // not just its size.
  plat::ToolbarTemplate t{333, 16, 15, {32892, 0, 32897}};
  ASSERT_TRUE(plat::encodeToolbar(t, bytes));
  plat::ToolbarTemplate tt;
  ASSERT_EQ(plat::decodeToolbar(333, bytesOf(bytes), tt), 0u);
  EXPECT_EQ(tt.buttonWidth, 16);
  EXPECT_EQ(tt.buttonHeight, 15);
  EXPECT_EQ(tt.commands, t.commands);

  plat::ImageGroup g{129, {1, 2}};
  ASSERT_TRUE(plat::encodeImageGroup(g, bytes));
  plat::ImageGroup gg;
  ASSERT_EQ(plat::decodeImageGroup(129, bytesOf(bytes), gg), 0u);
  EXPECT_EQ(gg.images, g.images);

  // The length 3 is needed, because building the string from the literal alone would stop at the
  // zero byte. It shows that item data is carried by length and may hold zeros.
  plat::DialogInit di{4020, {{1276, 0x403, "Maximum"}, {1264, 0x403, std::string("a\0b", 3)}}};
  ASSERT_TRUE(plat::encodeDialogInit(di, bytes));
  plat::DialogInit ddi;
  ASSERT_EQ(plat::decodeDialogInit(4020, bytesOf(bytes), ddi), 0u);
  ASSERT_EQ(ddi.items.size(), 2u);
  EXPECT_EQ(ddi.items[0].control, 1276u);
  EXPECT_EQ(ddi.items[0].message, 0x403u);
  EXPECT_EQ(ddi.items[1].data, std::string("a\0b", 3));
}

TEST(UiResource, EncodersRefuseWhatPassesTheLimits) {
  std::string out;
  plat::DialogTemplate d;
  // 0x10000 is one more than a u16 length or count can hold, so it is the smallest size that must
  // be refused.
  d.caption.assign(0x10000, 'x');
  EXPECT_FALSE(plat::encodeDialog(d, out));
  plat::ImageGroup g;
  g.images.resize(0x10000);
  EXPECT_FALSE(plat::encodeImageGroup(g, out));
  plat::MenuTemplate m;
  std::vector<plat::MenuItem>* level = &m.items;
  for (int i = 0; i < 17; ++i) {
    // Each list gets exactly one item, so it never grows again after level has moved into it and
    // the pointer stays valid.
    level->push_back({plat::MenuItem::Kind::kPopup, 0, "deep", 0, {}});
    level = &level->back().items;
  }
  // The top list is depth 1 and the list inside the n-th nested pop-up is depth n + 1. With 17
  // pop-ups the encoder stops at depth 17, on the list inside the 16th.
  EXPECT_FALSE(plat::encodeMenu(m, out));
}

using Decode = std::function<u32(std::span<const u8>)>;

// Pairs an encoded sample with its decoder behind one signature, so that the damage loop can treat
// the different template types alike.
struct Kind {
  const char* name;
  std::string bytes;
  Decode decode;
};

std::vector<Kind> sampleKinds() {
  std::vector<Kind> kinds;
  // b is copied into each Kind before the next encode overwrites it. Encoder results are not
  // checked here; the damage test first asserts that each whole entry decodes.
  std::string b;
  plat::encodeDialog(sampleDialog(), b);
  kinds.push_back({"dialog", b, [](std::span<const u8> s) {
                     plat::DialogTemplate d;
                     return plat::decodeDialog(1, s, d);
                   }});
  plat::encodeMenu(sampleMenu(), b);
  kinds.push_back({"menu", b, [](std::span<const u8> s) {
                     plat::MenuTemplate m;
                     return plat::decodeMenu(1, s, m);
                   }});
  plat::encodeAccelerators({1, {{0x09, plat::kAccelControl, 32844}}}, b);
  kinds.push_back({"accelerators", b, [](std::span<const u8> s) {
                     plat::AcceleratorTable a;
                     return plat::decodeAccelerators(1, s, a);
                   }});
  plat::encodeToolbar({1, 16, 15, {1, 0, 2}}, b);
  kinds.push_back({"toolbar", b, [](std::span<const u8> s) {
                     plat::ToolbarTemplate t;
                     return plat::decodeToolbar(1, s, t);
                   }});
  plat::encodeImageGroup({1, {5, 6}}, b);
  kinds.push_back({"image group", b, [](std::span<const u8> s) {
                     plat::ImageGroup g;
                     return plat::decodeImageGroup(1, s, g);
                   }});
  plat::encodeDialogInit({1, {{1263, 0x403, "Processing"}}}, b);
  kinds.push_back({"dialog init", b, [](std::span<const u8> s) {
                     plat::DialogInit d;
                     return plat::decodeDialogInit(1, s, d);
                   }});
  return kinds;
}

TEST(UiResource, DamagedEntriesFailWithTheirCode) {
  for (const Kind& k : sampleKinds()) {
    SCOPED_TRACE(k.name);
    const std::span<const u8> whole = bytesOf(k.bytes);
    // The undamaged entry must decode first; otherwise a decoder that fails on everything would
    // pass the checks below.
    ASSERT_EQ(k.decode(whole), 0u);
    // Every cut-short entry, and one with a byte too many.
    for (size_t n = 0; n < whole.size(); ++n)
      EXPECT_EQ(k.decode(whole.first(n)), plat::kErrResDamaged) << n;
    // A named string is needed so that the bytes outlive the span made from it. The additional
    // byte comes after a complete entry, so it is the end-of-entry check that refuses it.
    std::string longer = k.bytes + '\0';
    EXPECT_EQ(k.decode(bytesOf(longer)), plat::kErrResDamaged);
  }
}

TEST(UiResource, FieldsOutsideTheirRangeAreDamage) {
  std::string dialog;
  plat::encodeDialog(sampleDialog(), dialog);
  std::string menu;
  plat::encodeMenu(sampleMenu(), menu);
  std::string accel;
  plat::encodeAccelerators({1, {{0x09, plat::kAccelControl, 32844}}}, accel);
  struct Case {
    const char* what;
    std::string bytes;
    size_t offset;
    u8 value;
    std::function<u32(std::span<const u8>)> decode;
  };
  auto decodeDialog = [](std::span<const u8> s) {
    plat::DialogTemplate d;
    return plat::decodeDialog(1, s, d);
  };
  // Offsets follow the layouts: the dialog's kind at 4, its flags at 5; the first control's kind
  // after the dialog's fixed part and texts; a menu item's kind at 2; modifiers at 4.
  const size_t firstControlKind = 10 + 2 + 14 + 2 + 13 + 2 + 2 + 4;
  // The first control's kind is at 10 + 16 + 15 + 2 + 2 + 4 = 49: fixed part, caption of 14
  // characters and font face of 13 with their lengths, font points, control count, control id. The
  // count is at 30 + 13 = 43; 0xFF in its low byte turns 2 controls into 255, which at 23 bytes or
  // more each cannot fit in the 65 bytes that follow.
  const Case cases[] = {
      {"dialog kind", dialog, 4, 3, decodeDialog},
      {"dialog flags", dialog, 5, 4, decodeDialog},
      {"control kind", dialog, firstControlKind, 0xFF, decodeDialog},
      {"control count", dialog, 30 + 13, 0xFF, decodeDialog},
      {"menu item kind", menu, 2, 7,
       [](std::span<const u8> s) {
         plat::MenuTemplate m;
         return plat::decodeMenu(1, s, m);
       }},
      {"accelerator modifiers", accel, 4, 0x80,
       [](std::span<const u8> s) {
         plat::AcceleratorTable a;
         return plat::decodeAccelerators(1, s, a);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Decoding the intact bytes first ties the later failure to the one byte that is patched.
    ASSERT_EQ(c.decode(bytesOf(c.bytes)), 0u);
    std::string bad = c.bytes;
    ASSERT_LT(c.offset, bad.size());
    bad[c.offset] = static_cast<char>(c.value);
    EXPECT_EQ(c.decode(bytesOf(bad)), plat::kErrResDamaged);
  }
}

TEST(UiResource, MenusDeeperThanTheLimitAreDamage) {
  // 17 nested pop-ups, written by hand since the encoder refuses them.
  std::string b;
  // Each round opens a list of one item: count 1 in two bytes, kind 2, then a zero id, an empty
  // text and zero flags, 2 + 1 + 4 + 2 + 4 = 13 bytes. The explicit length keeps the zero bytes.
  for (int i = 0; i < 17; ++i) b += std::string("\x01\x00\x02\0\0\0\0\0\0\0\0\0\0", 13);
  // A count of 0 closes the innermost list, so the depth is the only thing wrong with the entry.
  b += std::string("\0\0", 2);
  plat::MenuTemplate m;
  EXPECT_EQ(plat::decodeMenu(1, bytesOf(b), m), plat::kErrResDamaged);
}

TEST(UiResource, LookupsTellMissingFromDamaged) {
  std::string dialog;
  plat::encodeDialog(sampleDialog(), dialog);
  plat::ResImageWriter w;
  w.add(plat::kResTypeDialog, 1033, 157, dialog);
  // Nine bytes end inside the menu field: the four fields before it take 6, which leaves 3 of its
  // 4 bytes. The image itself still opens, because it does not look inside its entries.
  w.add(plat::kResTypeDialog, 1033, 158, dialog.substr(0, 9));
  w.add(plat::kResTypeBitmap, 1033, 315, "BM..");
  std::vector<u8> img;
  ASSERT_EQ(w.finish(img), 0u);
  plat::ResImage r;
  ASSERT_EQ(r.open(img), 0u);
  plat::DialogTemplate d;
  EXPECT_EQ(plat::findDialog(r, 157, d), 0u);
  EXPECT_EQ(d.id, 157u);
  EXPECT_EQ(plat::findDialog(r, 158, d), plat::kErrResDamaged);
  EXPECT_EQ(plat::findDialog(r, 159, d), plat::kErrResNotFound);
  plat::MenuTemplate m;
  EXPECT_EQ(plat::findMenu(r, 157, m), plat::kErrResNotFound);  // another kind's id
  std::span<const u8> bytes;
  // Raw bytes come back unjudged: four bytes are no usable BMP, yet the lookup succeeds. The type
  // is part of the key, so the same id under the icon type is not found.
  ASSERT_TRUE(plat::findBytes(r, plat::kResTypeBitmap, 315, bytes));
  EXPECT_EQ(bytes.size(), 4u);
  EXPECT_FALSE(plat::findBytes(r, plat::kResTypeIcon, 315, bytes));
}

TEST(UiResource, BitmapHeadersGiveSizeAndColours) {
  plat::BitmapInfo info;
  // 176 pixels at 4 bits are 704 bits, or 88 bytes a row. The pixels start at 14 + 40 + 16 * 4 =
  // 118, so the file has 118 + 88 * 15 = 1438 bytes.
  ASSERT_TRUE(plat::readBitmapInfo(bytesOf(qn::test::makeBitmap(176, 15, 4)), info));
  EXPECT_EQ(info.width, 176u);
  EXPECT_EQ(info.height, 15u);
  EXPECT_EQ(info.bitsPerPixel, 4);
  EXPECT_EQ(info.colours, 16u);
  ASSERT_TRUE(
      plat::readBitmapInfo(bytesOf(qn::test::makeBitmap(16, -17, 4, 3)), info));  // top-down
  EXPECT_EQ(info.height, 17u);
  // The file lists 3 palette entries, but the result is what 4 bits can tell apart, 16.
  EXPECT_EQ(info.colours, 16u);
  ASSERT_TRUE(plat::readBitmapInfo(bytesOf(qn::test::makeBitmap(31, 31, 24)), info));
  EXPECT_EQ(info.colours, 0u);

  // This picture has 118 bytes of headers and palette and 16 rows of 8 bytes, 246 in all. Cutting
  // one byte leaves 127 of the 128 pixel bytes.
  const std::string good = qn::test::makeBitmap(16, 16, 4);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string badMagic = good, badDepth = good, packed = good,
              bigPalette = qn::test::makeBitmap(16, 16, 4);
  // The patched offsets count the 14-byte file header: depth at 14 + 14 = 28, compression at 14 +
  // 16 = 30, used colours at 14 + 32 = 46. Seventeen colours are one more than 4 bits allow.
  badMagic[0] = 'X';
  badDepth[28] = 3;
  packed[30] = 2;  // run-length coded
  bigPalette[46] = 17;
  const Case cases[] = {
      {"not a BMP", badMagic},
      {"no such depth", badDepth},
      {"compressed", packed},
      {"palette larger than the depth", bigPalette},
      {"pixel rows cut short", good.substr(0, good.size() - 1)},
      {"headers cut short", good.substr(0, 40)},
      {"no width", qn::test::makeBitmap(0, 16, 4)},
  };
  for (const Case& c : cases) EXPECT_FALSE(plat::readBitmapInfo(bytesOf(c.bytes), info)) << c.what;
}

}  // namespace
