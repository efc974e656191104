/*
 * Reads the line-based text source into a Definitions value. parseSource splits each line into
 * words, picks the statement by the first word and converts the rest with parseHex, parseByte or
 * parsePart. The first error ends the parse and is returned with its line number. Only the form of
 * the statements is checked here; limits such as signature and name lengths are left to the
 * writer.
 */
#include "tools/qdfbuild/qdf_source.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace qdfbuild {
namespace {

// Splits a line into words; a double-quoted word may hold blanks.
bool splitWords(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    // Carriage returns count as blanks too, so sources with CRLF line ends parse the same.
    if (std::isspace(static_cast<unsigned char>(line[i]))) {
      ++i;
    } else if (line[i] == '#') {
      // A '#' starts a comment only where a word could begin: ab#c is one word, and a '#' inside
      // quotes is kept.
      break;
    } else if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) return false;
      // The quotes are dropped and there is no escape for a quote inside; "" gives an empty word.
      words->push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t end = i;
      while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
      words->push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return true;
}

bool parseHex(const std::string& text, std::vector<u8>* out) {
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    // Both digits are tested first because stoul would also take a sign: "+1" would otherwise pass
    // as 1.
    if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
        !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
      return false;
    out->push_back(static_cast<u8>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

bool parseByte(const std::string& text, u8* out) {
  char* end = nullptr;
  // Base 0 takes decimal, hex and octal, so 31, 0x1F and 037 all give 31. Trailing characters and
  // values above 255, such as 256, are refused.
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end || v > 0xFF) return false;
  *out = static_cast<u8>(v);
  return true;
}

// A segment part: hex bytes, "-" for none, or "@file" relative to the source's folder.
bool parsePart(const std::string& word, const std::string& baseDir, std::vector<u8>* out,
               std::string* err) {
  out->clear();
  if (word == "-") return true;
  if (!word.empty() && word[0] == '@') {
    std::string path = word.substr(1);
    // A path starting with '/' is used as it stands; others are joined to the source's folder.
    if (!path.empty() && path[0] != '/' && !baseDir.empty()) path = baseDir + "/" + path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *err = "cannot read " + path;
      return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), {});
    return true;
  }
  if (!parseHex(word, out)) {
    *err = "bad hex bytes";
    return false;
  }
  return true;
}

}  // namespace

// The result is reset first and filled line by line, so after an error it holds the statements
// before the bad line. Callers must use it only when the returned text is empty.
std::string parseSource(const std::string& text, const std::string& baseDir, Definitions* defs) {
  *defs = Definitions{};
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> w;
  for (int n = 1; std::getline(in, line); ++n) {
    auto fail = [&](const std::string& what) { return "line " + std::to_string(n) + ": " + what; };
    if (!splitWords(line, &w)) return fail("unterminated quote");
    if (w.empty()) continue;
    const std::string& kw = w[0];
    if (kw == "version") {
      if (w.size() != 3) return fail("version <major> <minor>");
      unsigned long a = std::strtoul(w[1].c_str(), nullptr, 10);
      unsigned long b = std::strtoul(w[2].c_str(), nullptr, 10);
      if (a > 0xFFFF || b > 0xFFFF) return fail("version numbers are 16-bit");
      defs->major = static_cast<u16>(a);
      defs->minor = static_cast<u16>(b);
    } else if (kw == "date") {
      if (w.size() != 2) return fail("date DD.MM.YYYY");
      defs->date = w[1];
    } else if (kw == "first" || kw == "checksum") {
      if (w.size() < 5) return fail(kw + " <flags> <attr2> <name> <hex signature>");
      Record r;
      if (!parseByte(w[1], &r.flags) || !parseByte(w[2], &r.attr2))
        return fail("bad flags or attribute");
      r.name = w[3];
      std::string hex;
      // A signature may be spread over several words: 0A1B 2C and 0A 1B 2C give the same three
      // bytes. The digits are joined before they are paired.
      for (size_t i = 4; i < w.size(); ++i) hex += w[i];
      if (!parseHex(hex, &r.signature)) return fail("bad hex signature");
      (kw == "first" ? defs->firstByte : defs->checksum).push_back(std::move(r));
    } else if (kw == "triple" || kw == "pair") {
      bool triple = kw == "triple";
      // A pair has no extra part, so its code is the second argument and not the third.
      if (w.size() != (triple ? 4u : 3u))
        return fail(triple ? "triple <data> <extra> <code>" : "pair <data> <code>");
      Segment s;
      std::string err;
      if (!parsePart(w[1], baseDir, &s.data, &err)) return fail(err);
      if (triple && !parsePart(w[2], baseDir, &s.extra, &err)) return fail(err);
      if (!parsePart(w[triple ? 3 : 2], baseDir, &s.code, &err)) return fail(err);
      (triple ? defs->triples : defs->pairs).push_back(std::move(s));
    } else {
      return fail("unknown statement \"" + kw + "\"");
    }
  }
  return "";
}

}  // namespace qdfbuild
