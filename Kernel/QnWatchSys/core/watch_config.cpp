/*
 * Turns a raw configuration block into a WatchConfig: words at fixed offsets become switches, and
 * fields of zero-ended items become upper-cased lists. The all-zero configuration goes through the
 * same parser, so both have the same form.
 */
#include "Kernel/QnWatchSys/core/watch_config.h"

#include "Kernel/QnWatchSys/core/name_tests.h"
#include "platform/win/byte_order.h"

namespace qnwatch {
namespace {

std::vector<std::string> listItems(std::span<const u8> field) {
  std::vector<std::string> items;
  size_t i = 0;
  // "com", zero, "exe", zero, zero gives COM and EXE: i moves from 0 to 4 to 8 and stops at the
  // empty item. An item that runs to the field's end without a zero is kept.
  while (i < field.size() && field[i] != 0) {
    size_t end = i;
    while (end < field.size() && field[end] != 0) ++end;
    std::string item(reinterpret_cast<const char*>(field.data() + i), end - i);
    upperAscii(item);
    items.push_back(std::move(item));
    i = end + 1;
  }
  return items;
}

}  // namespace

std::shared_ptr<const WatchConfig> parseWatchConfig(std::span<const u8> block) {
  using namespace qnrx;
  // The reads below use fixed offsets without further checks, so this test has to come first.
  if (block.size() != kStandardConfigSize) return nullptr;
  auto c = std::make_shared<WatchConfig>();
  c->raw.assign(block.begin(), block.end());
  auto word = [&](u32 off) { return plat::loadLe32(block.data() + off); };
  c->scanBootSector = word(kCfgScanBootSector) != 0;
  c->scanOleDocuments = word(kCfgScanOleDocuments) != 0;
  c->scanPrograms = word(kCfgScanPrograms) != 0;
  // Kept as a bit mask, since callers test single kinds.
  c->executableKinds = word(kCfgExecutableKinds);
  c->scanCreatedChanged = word(kCfgScanCreatedChanged) != 0;
  c->scanAll = word(kCfgScanAll) != 0;
  // The notice switches count by their low byte.
  c->blockOpenForWrite = (word(kCfgBlockOpenForWrite) & 0xFF) != 0;
  c->blockRename = (word(kCfgBlockRename) & 0xFF) != 0;
  c->blockDelete = (word(kCfgBlockDelete) & 0xFF) != 0;
  c->blockFormat = (word(kCfgBlockFormat) & 0xFF) != 0;
  c->silentMode = word(kCfgSilentMode) != 0;
  c->scannedExtensions = listItems(block.subspan(kCfgScannedExtensions, kCfgShortListSize));
  c->blockedExtensions = listItems(block.subspan(kCfgBlockedExtensions, kCfgShortListSize));
  c->exceptions = listItems(block.subspan(kCfgExceptions, kCfgLongListSize));
  return c;
}

std::shared_ptr<const WatchConfig> emptyWatchConfig() {
  // Built on first use and then shared; callers get a const object, so none can alter it for the
  // others.
  static const std::vector<u8> zeros(qnrx::kStandardConfigSize);
  static const auto empty = parseWatchConfig(zeros);
  return empty;
}

}  // namespace qnwatch
