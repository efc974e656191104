/*
 * Shortens UTF-8 text by characters and picks the status text or the task name for an explorer
 * item. Cutting and counting share one notion of a character: a byte together with the
 * continuation bytes after it. Item texts are looked up by number in the language strings, and the
 * network flag decides whether they name a computer.
 */
#include "ui/console/layout/ui_texts.h"

#include "client/sync/client_text.h"
#include "platform/res/format_text.h"

namespace qn::console {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte length of the first `count` characters.
size_t prefixBytes(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t n = 0; n < count && pos < text.size(); ++n) {
    // The first byte is taken whatever it is, so stray bytes still move the walk on; for "Äb" and
    // a count of 1 the result is 2.
    ++pos;
    while (pos < text.size() && continuation(static_cast<unsigned char>(text[pos]))) ++pos;
  }
  return pos;
}

}  // namespace

size_t characterCount(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A leading continuation byte counts too, just as prefixBytes takes it for a character.
    if (i == 0 || !continuation(static_cast<unsigned char>(text[i]))) ++n;
  }
  return n;
}

std::string firstCharacters(std::string_view text, size_t count) {
  return std::string(text.substr(0, prefixBytes(text, count)));
}

std::string cutText(std::string_view text, size_t limit, size_t keep) {
  // Text of exactly limit characters is cut as well; with 16 and 12 the result has 15.
  if (characterCount(text) < limit) return std::string(text);
  return firstCharacters(text, keep) + "...";
}

std::string oemStatusText(std::string_view text) {
  std::string plain;
  for (char c : text) {
    if (c != '\n') plain += c;
  }
  // Line feeds are gone by now and do not count; a cut text has 17 + 3 = 20 characters.
  return cutText(plain, 21, 17);
}

std::string describeItem(const ItemDescription& item) {
  auto text = [](u32 id) { return qn::languageString(id); };
  const std::string& c = item.computer;
  switch (item.kind) {
    case TI_COMPUTER: {
      if (!item.network) return text(8369);
      std::string name = item.displayName.empty()
                             ? plat::formatText("%s/%s", {item.nameA, item.nameB})
                             : item.displayName;
      // A login outweighs having been seen.
      u32 state = item.loggedIn ? 8501 : item.seen ? 8503 : 8504;
      return plat::formatText(text(8500), {name, text(state)});
    }
    case TI_SCREEN_SAVER:
      return item.network ? plat::formatText(text(8494), {c}) : text(8502);
    case TI_EXPLORER_EXT:
      return item.network ? plat::formatText(text(8495), {c}) : text(8505);
    case TI_SIMPLE_UI:
      return item.network ? plat::formatText(text(8496), {c}) : text(8506);
    case TI_INTEGRITY_DB:
      return item.network ? plat::formatText(text(8498), {c}) : text(8508);
    case TI_MEMORY_SCAN:
      return item.network ? plat::formatText(text(8499), {c}) : text(8507);
    case TI_TASK:
      return item.comment.empty() ? text(30076) : item.comment;
    default:
      return std::string();
  }
}

const char* specialTaskName(u32 kind) {
  switch (kind) {
    case TI_SCREEN_SAVER:
      return "*SSaver";
    case TI_EXPLORER_EXT:
      return "*QnFast32";
    case TI_SIMPLE_UI:
      return "*Simple";
    case TI_INTEGRITY_DB:
      return "*DbfInt";
    case TI_MEMORY_SCAN:
      return "*Memory";
    case TI_BOOT_SCAN:
      return "*Boot";
    default:
      return "";
  }
}

}  // namespace qn::console
