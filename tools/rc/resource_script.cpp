#include "tools/rc/resource_script.h"

#include <map>
#include <optional>
#include <utility>

#include "platform/win/text.h"

namespace qn::rc {

namespace {

constexpr size_t kMaxText = 0xFFFF;
constexpr u16 kDefaultLanguage = 1033;

// Kinds a later compiler builds; named here so that a script using one gets a clear answer.
constexpr std::string_view kLaterKinds[] = {"dialog",       "menu",       "bitmap",
                                            "icon",         "cursor",     "toolbar",
                                            "accelerators", "dialoginit", "animation"};

struct Token {
  enum class Kind { kWord, kNumber, kString, kEnd };
  Kind kind = Kind::kEnd;
  std::string text;  // word, number as written, or the string's value
  int line = 0;
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // False with the error filled when the text cannot be split into tokens.
  bool next(Token& t, ScriptError& err) {
    skipBlanks();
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
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool isAlnum(char c) { return isDigit(c) || isAlpha(c); }
  static std::string printable(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return std::string(1, c);
    static const char* hex = "0123456789ABCDEF";
    return std::string("\\x") + hex[u >> 4] + hex[u & 15];
  }
  static int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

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

  bool string(Token& t, ScriptError& err) {
    ++pos_;
    std::string v;
    while (true) {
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
          int hi = pos_ < s_.size() ? hexValue(s_[pos_]) : -1;
          int lo = pos_ + 1 < s_.size() ? hexValue(s_[pos_ + 1]) : -1;
          if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
            err = {line_, "\\x needs two hex digits and may not give a zero byte"};
            return false;
          }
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

class Parser {
 public:
  explicit Parser(std::string_view s) : lex_(s) {}

  bool run(std::vector<u8>& image, ScriptError& err) {
    if (!advance(err)) return false;
    while (cur_.kind != Token::Kind::kEnd) {
      if (cur_.kind != Token::Kind::kWord) return fail(err, "a block kind was expected");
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
      } else {
        for (std::string_view later : kLaterKinds) {
          if (kind == later) {
            err = {line, "'" + kind + "' resources are not supported by this compiler yet"};
            return false;
          }
        }
        err = {line, "unknown block kind '" + kind + "'"};
        return false;
      }
      if (!ok) return false;
    }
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
  bool fail(ScriptError& err, std::string message) {
    err = {cur_.line, std::move(message)};
    return false;
  }
  bool isWord(std::string_view w) const {
    return cur_.kind == Token::Kind::kWord && cur_.text == w;
  }

  std::optional<u32> number(u32 max) const {
    if (cur_.kind != Token::Kind::kNumber) return std::nullopt;
    std::string_view t = cur_.text;
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
      base = 16;
      t.remove_prefix(2);
    }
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
    std::u16string ignored;
    if (!plat::utf8ToUtf16(cur_.text, ignored)) return fail(err, "the text is not valid UTF-8");
    out = cur_.text;
    return advance(err);
  }

  bool remember(u16 type, u32 id, int line, ScriptError& err) {
    auto [it, added] = seen_.emplace(std::make_pair(type, id), line);
    if (added) return true;
    err = {line, "id " + std::to_string(id) + " is defined twice (first on line " +
                     std::to_string(it->second) + ")"};
    return false;
  }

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
      if (!text(value, err)) return false;
      while (cur_.kind == Token::Kind::kString) {
        std::string more;
        if (!text(more, err)) return false;
        value += more;
        if (value.size() > kMaxText) {
          err = {line, "text longer than 65535 bytes"};
          return false;
        }
      }
      writer_.add(type, lang, *id, std::move(value));
    }
    return advance(err);
  }

  bool versionNumber(u16 out[4], ScriptError& err) {
    if (!advance(err)) return false;
    if (cur_.kind != Token::Kind::kNumber) return fail(err, "a version a.b.c.d was expected");
    std::string_view t = cur_.text;
    for (int i = 0; i < 4; ++i) {
      size_t dot = t.find('.');
      std::string_view part = t.substr(0, dot);
      if (part.empty() || part.size() > 5) return fail(err, "a version a.b.c.d was expected");
      u32 v = 0;
      for (char c : part) {
        if (c < '0' || c > '9') return fail(err, "a version a.b.c.d was expected");
        v = v * 10 + static_cast<u32>(c - '0');
      }
      if (v > 0xFFFF) return fail(err, "a version part is above 65535");
      out[i] = static_cast<u16>(v);
      if ((i < 3) != (dot != std::string_view::npos)) {
        return fail(err, "a version a.b.c.d was expected");
      }
      t.remove_prefix(dot == std::string_view::npos ? t.size() : dot + 1);
    }
    return advance(err);
  }

  bool version(int line, ScriptError& err) {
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
        if (haveBlock) return fail(err, "a version has one block");
        haveBlock = true;
        if (!advance(err) || !text(v.blockName, err)) return false;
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

  Lexer lex_;
  Token cur_;
  plat::ResImageWriter writer_;
  std::map<std::pair<u16, u32>, int> seen_;
};

}  // namespace

bool compileScript(std::string_view script, std::vector<u8>& image, ScriptError& error) {
  error = {};
  Parser p(script);
  return p.run(image, error);
}

}  // namespace qn::rc
