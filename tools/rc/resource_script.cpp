/*
 * Compiles a resource script into a resource image. A lexer splits the text into tokens, and a
 * recursive-descent parser with one token of lookahead reads block after block, encodes each and
 * hands it to the image writer. Ids are recorded on the way to catch duplicates, and references
 * between blocks are collected and checked only after the last block, so blocks may come in any
 * order. The first error stops the run and is returned with its line.
 */
#include "tools/rc/resource_script.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/res/ui_resource.h"
#include "platform/win/text.h"

namespace qn::rc {

namespace {

// Limit in bytes, applied by the lexer to one quoted text and by joinedText to the sum of its
// parts.
constexpr size_t kMaxText = 0xFFFF;
// Used where a block has no language clause, either because it was left out or because that kind
// of block takes none.
constexpr u16 kDefaultLanguage = 1033;

constexpr u32 kMaxUiId = 0xFFFF;
// One less than the marker value, so a script cannot give a control kControlNoId as its id.
constexpr u32 kMaxControlId = plat::kControlNoId - 1;
// The largest value a signed 16-bit number holds.
constexpr u32 kMaxDialogUnits = 0x7FFF;

template <typename T>
struct Named {
  std::string_view name;
  T value;
};

// Linear search with exact, case-sensitive comparison; nullopt lets the caller word the error.
template <typename T, size_t N>
std::optional<T> lookup(const Named<T> (&table)[N], std::string_view name) {
  for (const Named<T>& n : table) {
    if (n.name == name) return n.value;
  }
  return std::nullopt;
}

using plat::ControlKind;
constexpr Named<ControlKind> kControlKinds[] = {
    {"push", ControlKind::kPush},
    {"check", ControlKind::kCheck},
    {"radio", ControlKind::kRadio},
    {"groupbox", ControlKind::kGroupBox},
    {"ownerdrawn", ControlKind::kOwnerDrawn},
    {"edit", ControlKind::kEdit},
    {"static", ControlKind::kStatic},
    {"picture", ControlKind::kPicture},
    {"line", ControlKind::kLine},
    {"frame", ControlKind::kFrame},
    {"listbox", ControlKind::kListBox},
    {"combobox", ControlKind::kComboBox},
    {"extcombo", ControlKind::kExtendedCombo},
    {"listview", ControlKind::kListView},
    {"treeview", ControlKind::kTreeView},
    {"tab", ControlKind::kTabControl},
    {"progress", ControlKind::kProgressBar},
    {"updown", ControlKind::kUpDown},
    {"ipaddress", ControlKind::kIpAddress},
    {"animation", ControlKind::kAnimation},
    {"browser", ControlKind::kBrowser},
};

namespace CS = plat::ControlStyle;
// Each word adds its bits to the control's style, so words combine in any order.
constexpr Named<u32> kControlStyles[] = {
    {"default", CS::kDefault},     {"tristate", CS::kThreeState}, {"group", CS::kGroup},
    {"multiline", CS::kMultiLine}, {"readonly", CS::kReadOnly},   {"password", CS::kPassword},
    {"disabled", CS::kDisabled},   {"hidden", CS::kHidden},       {"number", CS::kNumber},
    {"sort", CS::kSort},           {"icon", CS::kIconImage},      {"center", CS::kCenter},
    {"right", CS::kRight},         {"border", CS::kBorder},       {"system", CS::kSystemImage},
};

constexpr Named<plat::DialogKind> kDialogKinds[] = {
    {"popup", plat::DialogKind::kPopup},
    {"child", plat::DialogKind::kChild},
    {"overlapped", plat::DialogKind::kOverlapped},
};

constexpr Named<u8> kModifiers[] = {
    {"shift", plat::kAccelShift}, {"control", plat::kAccelControl}, {"alt", plat::kAccelAlt}};

// Windows virtual-key codes of the keys a script names by word.
std::optional<u16> virtualKey(std::string_view w) {
  constexpr Named<u16> kKeys[] = {
      {"Back", 0x08},   {"Tab", 0x09},      {"Enter", 0x0D}, {"Escape", 0x1B}, {"Space", 0x20},
      {"PageUp", 0x21}, {"PageDown", 0x22}, {"End", 0x23},   {"Home", 0x24},   {"Left", 0x25},
      {"Up", 0x26},     {"Right", 0x27},    {"Down", 0x28},  {"Insert", 0x2D}, {"Delete", 0x2E}};
  if (auto k = lookup(kKeys, w)) return k;
  // A letter's virtual-key code is its upper-case ASCII code. This also takes a lone "F", so the
  // function-key branch below needs at least two characters.
  if (w.size() == 1 && w[0] >= 'A' && w[0] <= 'Z') return static_cast<u16>(w[0]);
  if (w.size() >= 2 && w.size() <= 3 && w[0] == 'F') {
    int n = 0;
    for (char c : w.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // F1 to F24 are consecutive from 0x70: "F5" gives 0x6F + 5 = 0x74. F0 and F25 fall through to
    // nullopt.
    if (n >= 1 && n <= 24) return static_cast<u16>(0x6F + n);
  }
  return std::nullopt;
}

// File names stay below the script's folder.
bool safeFileName(std::string_view name) {
  // Refuses absolute names and backslashes, which would be separators on Windows and escape the
  // split at '/' below.
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  // The comparison includes the end, so a trailing slash gives one more, empty part and is
  // refused. "a/b" yields "a" and "b" and then start is 4, past the size of 3.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// A default token is the end token, which the lexer relies on when the input runs out.
struct Token {
  enum class Kind { kWord, kNumber, kString, kEnd };
  Kind kind = Kind::kEnd;
  std::string text;  // word, number as written, or the string's value
  int line = 0;
};

// Splits the script into tokens on demand. It holds a view, not a copy, so the script text must
// outlive it.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // False with the error filled when the text cannot be split into tokens.
  bool next(Token& t, ScriptError& err) {
    skipBlanks();
    // The reset makes the kind kEnd, so the return at the end of the input needs to set nothing
    // and can be repeated.
    t = Token{};
    t.line = line_;
    if (pos_ >= s_.size()) return true;
    char c = s_[pos_];
    if (c == '"') return string(t, err);
    if (isDigit(c)) {
      size_t start = pos_;
      while (pos_ < s_.size() && (isAlnum(s_[pos_]) || s_[pos_] == '.')) ++pos_;
      t.kind = Token::Kind::kNumber;
      t.text = s_.substr(start, pos_ - start);
      return true;
    }
    if (isAlpha(c) || c == '_') {
      size_t start = pos_;
      while (pos_ < s_.size() && (isAlnum(s_[pos_]) || s_[pos_] == '_')) ++pos_;
      t.kind = Token::Kind::kWord;
      t.text = s_.substr(start, pos_ - start);
      return true;
    }
    err = {line_, std::string("unexpected character '") + printable(c) + "'"};
    return false;
  }

 private:
  // These tests cover ASCII only and do not depend on the locale; a byte above 0x7F belongs to no
  // class and is legal only inside quotes or a comment.
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool isAlnum(char c) { return isDigit(c) || isAlpha(c); }
  // Shows control and non-ASCII bytes as hex, for example \xE9, so an error message stays
  // readable.
  static std::string printable(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return std::string(1, c);
    static const char* hex = "0123456789ABCDEF";
    return std::string("\\x") + hex[u >> 4] + hex[u & 15];
  }
  // Returns -1 for anything that is not a hex digit.
  static int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The only place that counts lines. That is enough because a quoted text cannot run over a line
  // end, and a comment stops before its newline, which the next round then counts.
  void skipBlanks() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // Entered with pos_ on the opening quote. On success t holds the text with its escapes resolved
  // and pos_ is behind the closing quote.
  bool string(Token& t, ScriptError& err) {
    ++pos_;
    std::string v;
    while (true) {
      // Tested before each character, the closing quote included, so a text of exactly 65535 bytes
      // passes. Escapes count as the byte they produce.
      if (v.size() > kMaxText) {
        err = {t.line, "text longer than 65535 bytes"};
        return false;
      }
      if (pos_ >= s_.size() || s_[pos_] == '\n') {
        err = {t.line, "text not closed on its line"};
        return false;
      }
      char c = s_[pos_++];
      if (c == '"') break;
      if (c != '\\') {
        v += c;
        continue;
      }
      // A backslash as the last byte of the script: going round again reaches the end test above,
      // which reports it.
      if (pos_ >= s_.size()) continue;  // reported as not closed
      char e = s_[pos_++];
      switch (e) {
        case 't':
          v += '\t';
          break;
        case 'n':
          v += '\n';
          break;
        case 'r':
          v += '\r';
          break;
        case '"':
        case '\\':
          v += e;
          break;
        case 'x': {
          // A position past the end gives -1, so a cut-off escape gets the same error as a wrong
          // digit.
          int hi = pos_ < s_.size() ? hexValue(s_[pos_]) : -1;
          int lo = pos_ + 1 < s_.size() ? hexValue(s_[pos_ + 1]) : -1;
          if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
            err = {line_, "\\x needs two hex digits and may not give a zero byte"};
            return false;
          }
          // "\x41" gives 4 * 16 + 1 = 65, the letter A. The result is a raw byte; whether the
          // bytes together form UTF-8 is checked later in the parser's text().
          v += static_cast<char>(hi * 16 + lo);
          pos_ += 2;
          break;
        }
        default:
          err = {line_, std::string("unknown escape \\") + printable(e)};
          return false;
      }
    }
    t.kind = Token::Kind::kString;
    t.text = std::move(v);
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
};

// Reads the blocks with cur_ as the one token of lookahead. Most parsing methods start with cur_
// on the first token of what they read and leave it on the token after it; where this differs it
// is noted. A method that returns false has filled err, and the callers pass that straight up.
class Parser {
 public:
  Parser(std::string_view s, const ReadScriptFile& readFile) : lex_(s), readFile_(readFile) {}

  bool run(std::vector<u8>& image, ScriptError& err) {
    // Loads the first token; until then cur_ is the default end token and the loop would not run.
    if (!advance(err)) return false;
    while (cur_.kind != Token::Kind::kEnd) {
      if (cur_.kind != Token::Kind::kWord) return fail(err, "a block kind was expected");
      // Copied because advance overwrites cur_. The line is kept so that errors about the block as
      // a whole point to its start.
      const std::string kind = cur_.text;
      const int line = cur_.line;
      if (!advance(err)) return false;
      bool ok;
      if (kind == "strings") {
        ok = entries(plat::kResTypeString, 0xFFFF, err);
      } else if (kind == "messages") {
        ok = entries(plat::kResTypeMessage, 0xFFFFFFFFu, err);
      } else if (kind == "version") {
        ok = version(line, err);
      } else if (kind == "dialog") {
        ok = dialog(line, err);
      } else if (kind == "menu") {
        ok = menu(line, err);
      } else if (kind == "accelerators") {
        ok = accelerators(line, err);
      } else if (kind == "toolbar") {
        ok = toolbar(line, err);
      } else if (kind == "bitmap") {
        ok = bitmap(line, err);
      } else if (kind == "icon") {
        ok = imageGroup(line, plat::kResTypeIconGroup, plat::kResTypeIcon, err);
      } else if (kind == "cursor") {
        ok = imageGroup(line, plat::kResTypeCursorGroup, plat::kResTypeCursor, err);
      } else if (kind == "animation") {
        ok = animation(line, err);
      } else if (kind == "dialoginit") {
        ok = dialogInit(line, err);
      } else {
        err = {line, "unknown block kind '" + kind + "'"};
        return false;
      }
      if (!ok) return false;
    }
    // Must follow the loop: a dialog may name a menu or picture that is defined further down.
    if (!checkReferences(err)) return false;
    u16 dupType = 0;
    u32 dupId = 0;
    u32 r = writer_.finish(image, &dupType, &dupId);
    if (r != 0) {
      err = {0, r == plat::kErrResDuplicate ? "an id is defined twice" : "image too large"};
      return false;
    }
    return true;
  }

 private:
  bool advance(ScriptError& err) { return lex_.next(cur_, err); }
  // Reports at the current token. Checks made after the token was consumed use a saved line
  // instead.
  bool fail(ScriptError& err, std::string message) {
    err = {cur_.line, std::move(message)};
    return false;
  }
  bool isWord(std::string_view w) const {
    return cur_.kind == Token::Kind::kWord && cur_.text == w;
  }

  // Looks at the current token without consuming it. Returns nullopt for another kind of token, a
  // bad digit or a value above max.
  std::optional<u32> number(u32 max) const {
    if (cur_.kind != Token::Kind::kNumber) return std::nullopt;
    std::string_view t = cur_.text;
    int base = 10;
    // A bare "0x" is too short for this branch and then fails on its 'x' as a decimal digit. There
    // is no octal: "010" is 10.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
      base = 16;
      t.remove_prefix(2);
    }
    // With at most 10 digits even hex stays below 2 to the power 40, so the u64 sum cannot
    // overflow before it is compared with max.
    if (t.empty() || t.size() > 10) return std::nullopt;
    u64 v = 0;
    for (char c : t) {
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (base == 16 && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      if (d >= base) return std::nullopt;
      v = v * static_cast<u64>(base) + static_cast<u64>(d);
    }
    if (v > max) return std::nullopt;
    return static_cast<u32>(v);
  }

  // Optional "language <id>".
  bool language(u16& lang, ScriptError& err) {
    // Set before the test, so a missing clause succeeds with the default and consumes nothing.
    lang = kDefaultLanguage;
    if (!isWord("language")) return true;
    if (!advance(err)) return false;
    auto n = number(0xFFFF);
    if (!n) return fail(err, "a language id (0 to 65535) was expected");
    lang = static_cast<u16>(*n);
    return advance(err);
  }

  bool text(std::string& out, ScriptError& err) {
    if (cur_.kind != Token::Kind::kString) return fail(err, "a quoted text was expected");
    // The conversion is done only to validate; the text is passed on as UTF-8, since escapes could
    // have produced any bytes.
    std::u16string ignored;
    if (!plat::utf8ToUtf16(cur_.text, ignored)) return fail(err, "the text is not valid UTF-8");
    out = cur_.text;
    return advance(err);
  }

  // Records the id or fails with the line of its first use. The language is not part of the key,
  // so a script cannot define one id in two languages, even in separate blocks.
  bool remember(u16 type, u32 id, int line, ScriptError& err) {
    // emplace keeps the earlier entry when the key exists, which is where the first line in the
    // message comes from.
    auto [it, added] = seen_.emplace(std::make_pair(type, id), line);
    if (added) return true;
    err = {line, "id " + std::to_string(id) + " is defined twice (first on line " +
                     std::to_string(it->second) + ")"};
    return false;
  }

  // Reads the body of a strings or messages block: an optional language, then pairs of id and text
  // up to "end". Several blocks of the same kind are allowed and share one id space.
  bool entries(u16 type, u32 maxId, ScriptError& err) {
    u16 lang;
    if (!language(lang, err)) return false;
    while (!isWord("end")) {
      if (cur_.kind == Token::Kind::kEnd) return fail(err, "'end' is missing");
      const int line = cur_.line;
      auto id = number(maxId);
      if (!id) {
        return fail(err, "an id (0 to " + std::to_string(maxId) + ") or 'end' was expected");
      }
      if (!remember(type, *id, line, err) || !advance(err)) return false;
      std::string value;
      if (!joinedText(value, err)) return false;
      writer_.add(type, lang, *id, std::move(value));
    }
    return advance(err);
  }

  // Ids of dialogs, menus, pictures and the like.
  bool uiId(u32& id, ScriptError& err) {
    auto n = number(kMaxUiId);
    // Zero is kept out because it has meanings of its own: a separator in a toolbar, and no image
    // in a control.
    if (!n || *n == 0) return fail(err, "an id (1 to 65535) was expected");
    id = *n;
    return advance(err);
  }

  // Reads a number from 0 to max; what names it in the error message.
  bool count(u32& v, u32 max, const char* what, ScriptError& err) {
    auto n = number(max);
    if (!n)
      return fail(err, std::string(what) + " (0 to " + std::to_string(max) + ") was expected");
    v = *n;
    return advance(err);
  }

  // count() for narrower fields. The value is cast after the range check, so max must fit into T
  // or the cast would drop bits.
  template <typename T>
  bool narrow(T& out, u32 max, const char* what, ScriptError& err) {
    u32 v;
    if (!count(v, max, what, err)) return false;
    out = static_cast<T>(v);
    return true;
  }

  // Texts that may be split into joined parts.
  bool joinedText(std::string& out, ScriptError& err) {
    const int line = cur_.line;
    if (!text(out, err)) return false;
    while (cur_.kind == Token::Kind::kString) {
      std::string more;
      // Each part is validated by itself, so a multi-byte character cannot be split between two
      // quoted parts.
      if (!text(more, err)) return false;
      out += more;
      // The lexer limits single parts only, so the sum needs its own check.
      if (out.size() > kMaxText) {
        err = {line, "text longer than 65535 bytes"};
        return false;
      }
    }
    return true;
  }

  // Takes the encoder's result as encoded, so all block methods report a refused entry in the same
  // way. Callers chain advance after it, so "end" is consumed only when the entry was accepted.
  bool add(u16 type, u32 id, int line, bool encoded, std::string data, ScriptError& err,
           u16 lang = kDefaultLanguage) {
    if (!encoded) {
      err = {line, "the entry passes the format's limits"};
      return false;
    }
    writer_.add(type, lang, id, std::move(data));
    return true;
  }

  // Reads id, optional caption, size, kind and options, then the controls up to "end". The order
  // of the first four is fixed; the options may follow in any order.
  bool dialog(int line, ScriptError& err) {
    plat::DialogTemplate d;
    if (!uiId(d.id, err) || !remember(plat::kResTypeDialog, d.id, line, err)) return false;
    // Defaults, set before the options so that a font clause can replace them.
    d.fontFace = "MS Sans Serif";
    d.fontPoints = 8;
    if (cur_.kind == Token::Kind::kString && !text(d.caption, err)) return false;
    if (!narrow(d.cx, kMaxDialogUnits, "a width", err) ||
        !narrow(d.cy, kMaxDialogUnits, "a height", err))
      return false;
    std::optional<plat::DialogKind> kind;
    if (cur_.kind != Token::Kind::kWord || !(kind = lookup(kDialogKinds, cur_.text)))
      return fail(err, "popup, child or overlapped was expected");
    d.kind = *kind;
    if (!advance(err)) return false;
    while (true) {
      if (isWord("resizable")) {
        d.resizable = true;
        if (!advance(err)) return false;
      } else if (isWord("appwindow")) {
        d.appWindow = true;
        if (!advance(err)) return false;
      } else if (isWord("menu")) {
        const int at = cur_.line;
        if (!advance(err) || !uiId(d.menu, err)) return false;
        // Only noted here, with the line of the clause; checkReferences looks the menu up at the
        // end.
        menuRefs_.push_back({at, d.menu});
      } else if (isWord("font")) {
        if (!advance(err) || !text(d.fontFace, err) ||
            !narrow(d.fontPoints, 0xFFFF, "a point size", err))
          return false;
      } else {
        break;
      }
    }
    // Creates the entry even for a dialog without controls. The reference stays valid because a
    // std::map does not move its elements.
    std::set<u32>& ids = dialogControls_[d.id];
    while (!isWord("end")) {
      if (cur_.kind == Token::Kind::kEnd) return fail(err, "'end' is missing");
      plat::ControlTemplate c;
      const int at = cur_.line;
      // A label has no number, so it skips the duplicate check and a dialog may have many.
      if (isWord("label")) {
        if (!advance(err)) return false;
      } else {
        if (!count(c.id, kMaxControlId, "a control id or label", err)) return false;
        if (!ids.insert(c.id).second) {
          err = {at, "control id " + std::to_string(c.id) + " is used twice in dialog " +
                         std::to_string(d.id)};
          return false;
        }
      }
      std::optional<ControlKind> ck;
      if (cur_.kind != Token::Kind::kWord || !(ck = lookup(kControlKinds, cur_.text)))
        return fail(err, "unknown control kind '" + cur_.text + "'");
      c.kind = *ck;
      if (!advance(err)) return false;
      if (cur_.kind == Token::Kind::kString && !text(c.text, err)) return false;
      if (!narrow(c.x, kMaxDialogUnits, "a position", err) ||
          !narrow(c.y, kMaxDialogUnits, "a position", err) ||
          !narrow(c.cx, kMaxDialogUnits, "a width", err) ||
          !narrow(c.cy, kMaxDialogUnits, "a height", err))
        return false;
      // A control has no end word of its own. Its style list stops at a number, which is the next
      // control's id, or at "label" or "end".
      while (cur_.kind == Token::Kind::kWord && !isWord("end") && !isWord("label")) {
        if (isWord("image")) {
          if (!advance(err) || !uiId(c.image, err)) return false;
          continue;
        }
        auto style = lookup(kControlStyles, cur_.text);
        if (!style) return fail(err, "unknown style word '" + cur_.text + "'");
        c.style |= *style;
        if (!advance(err)) return false;
      }
      // Only pictures that show an image of this script are checked later. The system style
      // exempts the image id, and the icon style decides whether it is looked up among icon groups
      // or bitmaps.
      if (c.kind == ControlKind::kPicture && c.image != 0 && !(c.style & CS::kSystemImage))
        imageRefs_.push_back({at, c.image, (c.style & CS::kIconImage) != 0});
      d.controls.push_back(std::move(c));
    }
    std::string data;
    bool ok = plat::encodeDialog(d, data);
    return add(plat::kResTypeDialog, d.id, line, ok, std::move(data), err) && advance(err);
  }

  // Reads items up to the matching "end" and consumes that word, so each popup closes its own
  // level.
  bool menuItems(std::vector<plat::MenuItem>& items, int depth, ScriptError& err) {
    // Called with depth 1 for the menu itself, so 17 is the first depth refused. The limit also
    // bounds the recursion on a deeply nested script.
    if (depth > 16) return fail(err, "menus nest at most 16 levels");
    while (!isWord("end")) {
      plat::MenuItem i;
      if (isWord("separator")) {
        i.kind = plat::MenuItem::Kind::kSeparator;
        if (!advance(err)) return false;
      } else if (isWord("popup")) {
        i.kind = plat::MenuItem::Kind::kPopup;
        if (!advance(err) || !text(i.text, err) || !menuItems(i.items, depth + 1, err))
          return false;
      } else if (isWord("item")) {
        if (!advance(err) || !uiId(i.id, err) || !text(i.text, err)) return false;
        while (isWord("checked") || isWord("grayed")) {
          i.flags |= isWord("checked") ? plat::kMenuChecked : plat::kMenuGrayed;
          if (!advance(err)) return false;
        }
      } else if (cur_.kind == Token::Kind::kEnd) {
        return fail(err, "'end' is missing");
      } else {
        return fail(err, "item, separator, popup or end was expected");
      }
      items.push_back(std::move(i));
    }
    return advance(err);
  }

  bool menu(int line, ScriptError& err) {
    plat::MenuTemplate m;
    if (!uiId(m.id, err) || !remember(plat::kResTypeMenu, m.id, line, err) ||
        !menuItems(m.items, 1, err))
      return false;
    menus_.insert(m.id);
    std::string data;
    bool ok = plat::encodeMenu(m, data);
    // There is no advance here, unlike in the other blocks: menuItems has already consumed the
    // final "end".
    return add(plat::kResTypeMenu, m.id, line, ok, std::move(data), err);
  }

  // Each line gives a command id, a key and any modifiers. Since a command is a number, the next
  // entry ends the modifier list of the one before.
  bool accelerators(int line, ScriptError& err) {
    plat::AcceleratorTable a;
    if (!uiId(a.id, err) || !remember(plat::kResTypeAccelerator, a.id, line, err)) return false;
    while (!isWord("end")) {
      if (cur_.kind == Token::Kind::kEnd) return fail(err, "'end' is missing");
      plat::Accelerator k;
      if (!uiId(k.command, err)) return false;
      // A key may also be given by its code, which reaches keys without a word here. The number
      // 0x70 and the word F1 give the same key.
      if (cur_.kind == Token::Kind::kNumber) {
        if (!narrow(k.key, 0xFF, "a virtual-key code", err)) return false;
      } else {
        std::optional<u16> key;
        if (cur_.kind != Token::Kind::kWord || !(key = virtualKey(cur_.text)))
          return fail(err, "unknown key '" + cur_.text + "'");
        k.key = *key;
        if (!advance(err)) return false;
      }
      while (cur_.kind == Token::Kind::kWord && !isWord("end")) {
        auto mod = lookup(kModifiers, cur_.text);
        if (!mod) return fail(err, "unknown modifier '" + cur_.text + "'");
        k.modifiers |= *mod;
        if (!advance(err)) return false;
      }
      a.keys.push_back(k);
    }
    std::string data;
    bool ok = plat::encodeAccelerators(a, data);
    return add(plat::kResTypeAccelerator, a.id, line, ok, std::move(data), err) && advance(err);
  }

  bool toolbar(int line, ScriptError& err) {
    plat::ToolbarTemplate t;
    if (!uiId(t.id, err) || !remember(plat::kResTypeToolbar, t.id, line, err) ||
        !narrow(t.buttonWidth, 0xFFFF, "a button width", err) ||
        !narrow(t.buttonHeight, 0xFFFF, "a button height", err))
      return false;
    u32 buttons = 0;
    while (!isWord("end")) {
      if (cur_.kind == Token::Kind::kEnd) return fail(err, "'end' is missing");
      if (isWord("separator")) {
        // Command 0 marks a separator; uiId refuses 0, so a button can never be mistaken for one.
        t.commands.push_back(0);
        if (!advance(err)) return false;
        continue;
      }
      u32 command;
      if (!uiId(command, err)) return false;
      t.commands.push_back(command);
      // Separators are not counted, because the bitmap strip holds pictures for buttons only.
      ++buttons;
    }
    // The bitmap with the same id may come later in the script, so its size is compared in
    // checkReferences.
    toolbars_.push_back({line, t.id, buttons, t.buttonWidth, t.buttonHeight});
    std::string data;
    bool ok = plat::encodeToolbar(t, data);
    return add(plat::kResTypeToolbar, t.id, line, ok, std::move(data), err) && advance(err);
  }

  bool file(std::string& name, std::string& bytes, ScriptError& err) {
    const int line = cur_.line;
    if (!text(name, err)) return false;
    // Must come before the read, so that the callback never gets a name leading out of the folder.
    if (!safeFileName(name)) {
      err = {line, "file '" + name + "' must name a place below the script's folder"};
      return false;
    }
    // An empty callback counts as unreadable; the compileScript overload without a reader depends
    // on this.
    if (!readFile_ || !readFile_(name, bytes)) {
      err = {line, "file '" + name + "' cannot be read"};
      return false;
    }
    return true;
  }

  // A picture file and the size and colour count the script gives for it.
  bool picture(std::string& bytes, plat::BitmapInfo& info, ScriptError& err) {
    // Saved because the name and three numbers are consumed before the picture is checked, and
    // cur_ has moved on by then.
    const int line = cur_.line;
    std::string name;
    u32 w, h, colours;
    if (!file(name, bytes, err) || !count(w, 0xFFFF, "a width", err) ||
        !count(h, 0xFFFF, "a height", err) || !count(colours, 256, "a colour count", err))
      return false;
    // Always returns false, so a failed check can set the error and leave in one statement.
    auto where = [&](std::string what) {
      err = {line, "picture '" + name + "' " + std::move(what)};
      return false;
    };
    if (!plat::readBitmapInfo({reinterpret_cast<const u8*>(bytes.data()), bytes.size()}, info))
      return where("is not an uncompressed BMP file");
    // The size written in the script is a cross-check: a picture file replaced by one of another
    // size stops the build here.
    if (info.width != w || info.height != h)
      return where("is " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                   ", the script says " + std::to_string(w) + " x " + std::to_string(h));
    if (info.colours != colours)
      return where("has " + std::to_string(info.colours) + " colours, the script says " +
                   std::to_string(colours));
    return true;
  }

  bool bitmap(int line, ScriptError& err) {
    u32 id;
    std::string bytes;
    plat::BitmapInfo info;
    u16 lang;
    if (!uiId(id, err) || !remember(plat::kResTypeBitmap, id, line, err) ||
        !picture(bytes, info, err) || !language(lang, err))
      return false;
    // Kept for two later checks: that a picture control's bitmap exists, and that a toolbar's
    // strip has the right size.
    bitmaps_[id] = info;
    return add(plat::kResTypeBitmap, id, line, true, std::move(bytes), err, lang);
  }

  // Serves icons and cursors. Each image becomes an entry of its own, and the group entry lists
  // their ids in script order.
  bool imageGroup(int line, u16 groupType, u16 imageType, ScriptError& err) {
    plat::ImageGroup g;
    if (!uiId(g.id, err) || !remember(groupType, g.id, line, err)) return false;
    while (!isWord("end")) {
      if (cur_.kind == Token::Kind::kEnd) return fail(err, "'end' is missing");
      if (!isWord("image")) return fail(err, "image or end was expected");
      const int at = cur_.line;
      u32 image;
      std::string bytes;
      plat::BitmapInfo info;
      // Image ids are shared by all groups of the same kind, so two icon groups cannot both define
      // image 5.
      if (!advance(err) || !uiId(image, err) || !remember(imageType, image, at, err) ||
          !picture(bytes, info, err))
        return false;
      writer_.add(imageType, kDefaultLanguage, image, std::move(bytes));
      g.images.push_back(image);
    }
    if (g.images.empty()) return fail(err, "a group needs at least one image");
    // Only icon groups are recorded, as no block refers to a cursor group.
    if (groupType == plat::kResTypeIconGroup) iconGroups_.insert(g.id);
    std::string data;
    bool ok = plat::encodeImageGroup(g, data);
    return add(groupType, g.id, line, ok, std::move(data), err) && advance(err);
  }

  bool animation(int line, ScriptError& err) {
    u32 id;
    std::string name, bytes;
    if (!uiId(id, err) || !remember(plat::kResTypeAnimation, id, line, err)) return false;
    const int at = cur_.line;
    if (!file(name, bytes, err)) return false;
    // A file shorter than six bytes simply compares unequal, so an empty file is refused as well.
    if (bytes.compare(0, 6, "GIF87a") != 0 && bytes.compare(0, 6, "GIF89a") != 0) {
      err = {at, "animation '" + name + "' is not a GIF file"};
      return false;
    }
    return add(plat::kResTypeAnimation, id, line, true, std::move(bytes), err);
  }

  // Reads items of control id, message number and data, where the data may be several quoted
  // parts. The dialog they belong to may be defined before or after this block.
  bool dialogInit(int line, ScriptError& err) {
    plat::DialogInit d;
    if (!uiId(d.id, err) || !remember(plat::kResTypeDialogInit, d.id, line, err)) return false;
    while (!isWord("end")) {
      if (cur_.kind == Token::Kind::kEnd) return fail(err, "'end' is missing");
      plat::DialogInitItem i;
      const int at = cur_.line;
      if (!count(i.control, kMaxControlId, "a control id", err) ||
          !count(i.message, 0xFFFF, "a message number", err) || !joinedText(i.data, err))
        return false;
      initRefs_.push_back({at, d.id, i.control});
      d.items.push_back(std::move(i));
    }
    std::string data;
    bool ok = plat::encodeDialogInit(d, data);
    return add(plat::kResTypeDialogInit, d.id, line, ok, std::move(data), err) && advance(err);
  }

  // What one entry names of another, checked once the whole script is read.
  bool checkReferences(ScriptError& err) {
    // Uses the sets and maps filled by the block methods, so it gives true results only after the
    // whole script is read. The first unresolved reference is reported at the line that made it.
    for (const MenuRef& r : menuRefs_) {
      if (!menus_.count(r.menu)) {
        err = {r.line, "menu " + std::to_string(r.menu) + " is not defined"};
        return false;
      }
    }
    for (const ImageRef& r : imageRefs_) {
      if (r.icon ? !iconGroups_.count(r.id) : !bitmaps_.count(r.id)) {
        err = {r.line, std::string(r.icon ? "icon " : "bitmap ") + std::to_string(r.id) +
                           " is not defined"};
        return false;
      }
    }
    for (const InitRef& r : initRefs_) {
      auto it = dialogControls_.find(r.dialog);
      // One message covers both a dialog that is not defined and a control id it does not have.
      // Labels are not in the set, so they cannot be initialised.
      if (it == dialogControls_.end() || !it->second.count(r.control)) {
        err = {r.line, "dialog " + std::to_string(r.dialog) + " has no control " +
                           std::to_string(r.control)};
        return false;
      }
    }
    for (const ToolbarRef& t : toolbars_) {
      auto it = bitmaps_.find(t.id);
      if (it == bitmaps_.end()) {
        err = {t.line, "toolbar " + std::to_string(t.id) + " has no bitmap of its id"};
        return false;
      }
      // The strip holds the buttons side by side in one row: 3 buttons of 16 x 15 need a bitmap of
      // exactly 48 x 15.
      if (it->second.width != t.buttons * t.width || it->second.height != t.height) {
        err = {t.line, "the strip of toolbar " + std::to_string(t.id) + " is not " +
                           std::to_string(t.buttons) + " buttons of " + std::to_string(t.width) +
                           " x " + std::to_string(t.height)};
        return false;
      }
    }
    return true;
  }

  // Entered with cur_ still on the keyword, which the first advance skips. Needs exactly four
  // parts, which the lexer delivers as one number token.
  bool versionNumber(u16 out[4], ScriptError& err) {
    if (!advance(err)) return false;
    if (cur_.kind != Token::Kind::kNumber) return fail(err, "a version a.b.c.d was expected");
    std::string_view t = cur_.text;
    for (int i = 0; i < 4; ++i) {
      size_t dot = t.find('.');
      std::string_view part = t.substr(0, dot);
      // At most five digits, so v stays below 100000 and cannot overflow before the test against
      // 65535.
      if (part.empty() || part.size() > 5) return fail(err, "a version a.b.c.d was expected");
      u32 v = 0;
      for (char c : part) {
        if (c < '0' || c > '9') return fail(err, "a version a.b.c.d was expected");
        v = v * 10 + static_cast<u32>(c - '0');
      }
      if (v > 0xFFFF) return fail(err, "a version part is above 65535");
      out[i] = static_cast<u16>(v);
      // A dot must follow the first three parts and none may follow the fourth: "1.2.3" fails at i
      // = 2 and "1.2.3.4.5" at i = 3.
      if ((i < 3) != (dot != std::string_view::npos)) {
        return fail(err, "a version a.b.c.d was expected");
      }
      t.remove_prefix(dot == std::string_view::npos ? t.size() : dot + 1);
    }
    return advance(err);
  }

  bool version(int line, ScriptError& err) {
    // The version entry has the fixed id 1, so a second version block in a script fails here as a
    // duplicate.
    if (!remember(plat::kResTypeVersion, 1, line, err)) return false;
    u16 lang;
    if (!language(lang, err)) return false;
    plat::ResVersion v;
    bool haveBlock = false;
    while (!isWord("end")) {
      if (isWord("fileversion")) {
        if (!versionNumber(v.file, err)) return false;
      } else if (isWord("productversion")) {
        if (!versionNumber(v.product, err)) return false;
      } else if (isWord("block")) {
        // The limit is per version block; the order of fileversion, productversion and block is
        // free.
        if (haveBlock) return fail(err, "a version has one block");
        haveBlock = true;
        if (!advance(err) || !text(v.blockName, err)) return false;
        // The inner block has its own "end", separate from the one that closes the version block.
        while (!isWord("end")) {
          if (cur_.kind == Token::Kind::kEnd) return fail(err, "'end' is missing");
          std::string name, value;
          if (!text(name, err) || !text(value, err)) return false;
          v.values.emplace_back(std::move(name), std::move(value));
        }
        if (!advance(err)) return false;
      } else if (cur_.kind == Token::Kind::kEnd) {
        return fail(err, "'end' is missing");
      } else {
        return fail(err, "fileversion, productversion, block or end was expected");
      }
    }
    std::string data;
    if (!plat::encodeResVersion(v, data)) return fail(err, "the version block is too large");
    writer_.add(plat::kResTypeVersion, lang, 1, std::move(data));
    return advance(err);
  }

  // This and the next three structs hold a reference until checkReferences runs; line is where it
  // was made, for the error message.
  struct MenuRef {
    int line;
    u32 menu;
  };
  struct ImageRef {
    int line;
    u32 id;
    bool icon;
  };
  struct InitRef {
    int line;
    u32 dialog, control;
  };
  // buttons leaves out the separators; width and height are those of one button, not of the strip.
  struct ToolbarRef {
    int line;
    u32 id, buttons, width, height;
  };

  Lexer lex_;
  // A reference, so the callback must outlive the parser. That holds in compileScript, where the
  // parser is a local variable.
  const ReadScriptFile& readFile_;
  Token cur_;
  plat::ResImageWriter writer_;
  // Maps type and id to the line of the first definition.
  std::map<std::pair<u16, u32>, int> seen_;
  // Maps a dialog id to the ids of its controls, labels excluded. It serves the duplicate check
  // while the dialog is read and the dialoginit check at the end.
  std::map<u32, std::set<u32>> dialogControls_;
  std::map<u32, plat::BitmapInfo> bitmaps_;
  std::set<u32> iconGroups_, menus_;
  std::vector<MenuRef> menuRefs_;
  std::vector<ImageRef> imageRefs_;
  std::vector<InitRef> initRefs_;
  std::vector<ToolbarRef> toolbars_;
};

}  // namespace

// For scripts without files: the reader is empty, so a block that names one fails with "cannot be
// read".
bool compileScript(std::string_view script, std::vector<u8>& image, ScriptError& error) {
  return compileScript(script, ReadScriptFile(), image, error);
}

bool compileScript(std::string_view script, const ReadScriptFile& readFile, std::vector<u8>& image,
                   ScriptError& error) {
  // Clears an error left from an earlier call, as the parser writes to it only on failure.
  error = {};
  Parser p(script, readFile);
  return p.run(image, error);
}

}  // namespace qn::rc
