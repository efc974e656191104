/*
 * Turns the keys of a task section into the fixed configuration block, and the block into hex text
 * and back. Building starts from a zeroed block and stores each word little-endian at its offset,
 * with the lists copied in by putList. Encoding and decoding are inverses over the same 5232
 * digits. The decoder joins the pieces in the order given and does not care where one ends.
 */
#include "protocol/qnrx_config_codec.h"

#include <strings.h>

#include <cstring>

#include "platform/win/byte_order.h"

namespace qnrx {
namespace {

// Relies on the field being zero already: just the text is copied, so the closing NUL and the
// padding are what the block held before. "A,B" is stored as A, NUL, B and then zeros.
void putList(StandardConfigBlock& block, u32 offset, u32 width, std::string text) {
  // At most 255 characters go into a 256-byte field, which can cut the last entry in the middle.
  if (text.size() > width - 1) text.resize(width - 1);
  for (char& c : text)
    if (c == ',') c = '\0';
  std::memcpy(block.data() + offset, text.data(), text.size());
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

StandardConfigBlock buildStandardConfig(const ConfigKeys& keys) {
  StandardConfigBlock block{};
  auto word = [&](u32 offset, u32 v) { plat::storeLe32(block.data() + offset, v); };
  // Any nonzero number, negative ones included, is stored as 1.
  auto flag = [&](const char* key, int def) -> u32 { return keys.number(key, def) != 0; };
  // Compares the key's text with its own default, ignoring case, so an absent key gives 1 and any
  // other word gives 0.
  auto is = [&](const char* key, const char* def) -> u32 {
    return ::strcasecmp(keys.text(key, def, 256).c_str(), def) == 0;
  };
  word(kCfgScanBootSector, flag("ScanBootSector", 1));
  word(kCfgScanOleDocuments, flag("ScanOLEDocuments", 1));
  const u32 kinds = (flag("ScanWin32Executables", 1) ? kExecWin32 : 0) |
                    (flag("ScanWin16Executables", 1) ? kExecWin16 : 0) |
                    (flag("ScanMSDOSExecutables", 1) ? kExecMsDos : 0);
  // Derived from the kinds: Win32 and MS-DOS alone give kinds 5 and 1 here, no kind gives 0 in
  // both words.
  word(kCfgScanPrograms, kinds ? 1 : 0);
  word(kCfgExecutableKinds, kinds);
  word(kCfgScanCreatedChanged, flag("ScanCreatedChangedFiles", 0));
  word(kCfgScanAll, flag("ScanAll", 1));
  putList(block, kCfgScannedExtensions, kCfgShortListSize,
          keys.text("ScannedExtensions", "COM,EXE,DLL,SYS,SCR,OV?,VXD,386,BIN,BAT,DO?,XL?,PP?",
                    kCfgShortListSize));
  word(kCfgBlockOpenForWrite, flag("BlockOpenForWrite", 0));
  word(kCfgBlockRename, flag("BlockRename", 0));
  word(kCfgBlockDelete, flag("BlockDelete", 0));
  word(kCfgBlockFormat, flag("BlockFormat", 0));
  word(kCfgAutoAnswer, is("AutoAnswer", "deny"));
  putList(
      block, kCfgBlockedExtensions, kCfgShortListSize,
      keys.text("BlockedExtensions", "COM,EXE,DLL,SYS,OV?,VXD,386,BIN,BAT,SCR", kCfgShortListSize));
  word(kCfgShowDetailedInfo, flag("ShowDetailedInfo", 0));
  word(kCfgSilentMode, flag("SilentMode", 0));
  word(kCfgSilentModeAnswer, is("SilentModeAnswer", "cancel"));
  putList(block, kCfgExceptions, kCfgLongListSize,
          keys.text("Exceptions",
                    "?:\\Recycle?\\*,?:\\Config.sys,?:\\MsDos.sys,*\\PageFile.sys,*\\Win386.swp,"
                    "*\\System.da?,*\\User.da?",
                    kCfgLongListSize));
  return block;
}

// 13 pieces of 389 digits make 5057, which leaves 175 for the last. As 389 is odd, a byte can be
// split: piece 0 ends with the high digit of byte 194.
std::vector<std::string> encodeStandardConfig(const StandardConfigBlock& block) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * block.size());
  for (u8 byte : block) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  std::vector<std::string> pieces;
  for (size_t i = 0; i < hex.size(); i += kConfigPieceChars)
    pieces.push_back(hex.substr(i, kConfigPieceChars));
  return pieces;
}

std::optional<StandardConfigBlock> decodeStandardConfig(const std::vector<std::string>& pieces) {
  StandardConfigBlock block{};
  // Counts across the pieces, since a byte's two digits may lie in different ones.
  size_t nibbles = 0;
  for (const auto& piece : pieces) {
    for (char c : piece) {
      int v = hexValue(c);
      // Checked before the block is indexed, so digit 5233 is refused instead of being written
      // past the end.
      if (v < 0 || nibbles >= 2 * block.size()) return std::nullopt;
      u8& b = block[nibbles / 2];
      // The high digit comes first and the low one is merged in: "4F" gives 0x40, then 0x4F.
      b = static_cast<u8>(nibbles % 2 ? (b | v) : (v << 4));
      ++nibbles;
    }
  }
  if (nibbles != 2 * block.size()) return std::nullopt;
  return block;
}

}  // namespace qnrx
