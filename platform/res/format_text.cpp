/*
 * Expands message texts with values that carry their own kind, instead of C variable arguments.
 * formatText() takes each conversion apart with parseSpec(), rebuilds its specification and passes
 * snprintf one value, converted to the type that specification expects. A conversion it refuses is
 * copied as it stands and uses up no value. formatInsertions() expands the numbered form, and
 * formatSignature() uses the same parser to tell which values a text takes without formatting it.
 */
#include "platform/res/format_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace plat {

namespace {

// Widths and precisions beyond this are not formats a text needs; they are refused so that a
// text cannot make one call produce gigabytes.
constexpr long kMaxWidth = 4096;

// Width and precision are -1 while the text gives none, since 0 is a precision of its own.
struct Spec {
  size_t end = 0;  // one past the conversion character
  std::string flags;
  bool starWidth = false;
  bool starPrecision = false;
  long width = -1;
  long precision = -1;
  std::string length;
  char conv = 0;
};

// Reads the digits from t[j] on; none at all give 0, so "%.f" has precision 0 as in C. The limit
// is tested after each digit, which lets 4096 pass, refuses 4097 and keeps v from overflowing on a
// long run of digits.
bool digitsValue(std::string_view t, size_t& j, long& out) {
  long v = 0;
  size_t start = j;
  while (j < t.size() && t[j] >= '0' && t[j] <= '9') {
    v = v * 10 + (t[j] - '0');
    if (v > kMaxWidth) return false;
    ++j;
  }
  out = j > start ? v : 0;
  return true;
}

// Parses the conversion that starts at t[i] == '%'. False when it does not end in a letter that a
// printf conversion can end in.
bool parseSpec(std::string_view t, size_t i, Spec& s) {
  size_t j = i + 1;
  while (j < t.size() && std::string_view("-+ #0'").find(t[j]) != std::string_view::npos) {
    s.flags += t[j++];
  }
  if (j < t.size() && t[j] == '*') {
    s.starWidth = true;
    ++j;
  } else if (j < t.size() && t[j] >= '1' && t[j] <= '9') {
    // A leading zero was already taken as a flag: "%08d" has the flag "0" and the width 8.
    if (!digitsValue(t, j, s.width)) return false;
  }
  if (j < t.size() && t[j] == '.') {
    ++j;
    if (j < t.size() && t[j] == '*') {
      s.starPrecision = true;
      ++j;
    } else if (!digitsValue(t, j, s.precision)) {
      return false;
    }
  }
  static constexpr std::string_view kLengths[] = {"hh", "ll", "h", "l", "j", "z", "t", "L", "q"};
  // The two-letter modifiers come first in the list; otherwise "%lld" would match "l" and take the
  // second l for its conversion.
  for (std::string_view l : kLengths) {
    if (t.substr(j, l.size()) == l) {
      s.length = l;
      j += l.size();
      break;
    }
  }
  if (j >= t.size()) return false;
  s.conv = t[j];
  s.end = j + 1;
  return std::string_view("diouxXcsSCneEfFgGaAp").find(s.conv) != std::string_view::npos;
}

// Groups conversions by the C type their value is passed as. What is not listed counts as a real,
// so callers must have turned away n, p, S and C before.
char valueClass(char conv) {
  switch (conv) {
    case 'd':
    case 'i':
      return 'd';
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      return 'u';
    case 'c':
      return 'c';
    case 's':
      return 's';
    default:
      return 'f';
  }
}

// Bits an integer of this length modifier has; none and l are 32 bits, as in the texts' origin.
int lengthBits(const std::string& l) {
  if (l == "hh") return 8;
  if (l == "h") return 16;
  if (l.empty() || l == "l") return 32;
  return 64;
}

// The number of an insertion "%n" or "%nn" whose first digit is t[j]; j moves past it.
unsigned insertionNumber(std::string_view t, size_t& j) {
  unsigned n = static_cast<unsigned>(t[j++] - '0');
  // At most two digits belong to the number: "%123" is insertion 12 followed by the character 3.
  if (j < t.size() && t[j] >= '0' && t[j] <= '9') n = n * 10 + static_cast<unsigned>(t[j++] - '0');
  return n;
}

// The first call only measures and the second writes; size() + 1 lets the terminator fall on the
// string's own. T must be the type that spec names, as snprintf cannot check it.
template <class T>
std::string printOne(const std::string& spec, T value) {
  int n = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, spec.c_str(), value);
  return out;
}

}  // namespace

namespace {
// A real as an integer; values outside the integers' range (and NaN) give 0.
long long realToInteger(double d) {
  // Casting a real outside the range is undefined, so the bound stays just inside 2^63 (about
  // 9.22e18). NaN fails both comparisons.
  return d > -9.2e18 && d < 9.2e18 ? static_cast<long long>(d) : 0;
}
}  // namespace

long long FormatArg::asSigned() const {
  switch (kind_) {
    case Kind::kSigned:
      return i_;
    case Kind::kUnsigned:
      return static_cast<long long>(u_);
    case Kind::kReal:
      return realToInteger(d_);
    default:
      return 0;
  }
}

unsigned long long FormatArg::asUnsigned() const {
  switch (kind_) {
    case Kind::kSigned:
      return static_cast<unsigned long long>(i_);
    case Kind::kUnsigned:
      return u_;
    case Kind::kReal:
      // Going through the signed form makes -1.0 the number with all 64 bits set; reals from
      // 9.2e18 up give 0.
      return static_cast<unsigned long long>(realToInteger(d_));
    default:
      return 0;
  }
}

double FormatArg::asReal() const {
  switch (kind_) {
    case Kind::kSigned:
      return static_cast<double>(i_);
    case Kind::kUnsigned:
      return static_cast<double>(u_);
    case Kind::kReal:
      return d_;
    default:
      return 0;
  }
}

std::string FormatArg::asText() const {
  switch (kind_) {
    case Kind::kSigned:
      return std::to_string(i_);
    case Kind::kUnsigned:
      return std::to_string(u_);
    case Kind::kReal:
      return printOne("%g", d_);
    default:
      return std::string(s_);
  }
}

std::string formatText(std::string_view format, std::initializer_list<FormatArg> args) {
  return formatText(format, std::span<const FormatArg>(args.begin(), args.size()));
}

std::string formatText(std::string_view t, std::span<const FormatArg> args) {
  std::string out;
  size_t next = 0;
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '%') {
      size_t p = t.find('%', i);
      if (p == std::string_view::npos) p = t.size();
      out.append(t.substr(i, p - i));
      i = p;
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    Spec s;
    const bool parsed = parseSpec(t, i, s);
    // Each star takes a value of its own: "%*.*f" needs three.
    const size_t need = (s.starWidth ? 1 : 0) + (s.starPrecision ? 1 : 0) + 1;
    const bool wide =
        s.conv == 'S' || s.conv == 'C' || (s.length == "l" && (s.conv == 'c' || s.conv == 's'));
    if (!parsed || s.conv == 'n' || s.conv == 'p' || wide || args.size() - next < need) {
      // A '%' that did not parse is copied alone and the scan goes on behind it. A refused
      // conversion is copied whole: with no values left, "%5d" stays "%5d".
      size_t end = parsed ? s.end : i + 1;
      out.append(t.substr(i, end - i));
      i = end;
      continue;
    }
    long width = s.width, precision = s.precision;
    std::string flags = s.flags;
    if (s.starWidth) {
      long long w = args[next++].asSigned();
      // As in C, a negative star width aligns to the left: -8 becomes the flag '-' and the width
      // 8.
      if (w < 0) {
        flags += '-';
        w = -w;
      }
      width = static_cast<long>(std::min<long long>(w, kMaxWidth));
    }
    if (s.starPrecision) {
      long long p = args[next++].asSigned();
      // A negative star precision counts as none given, again as in C.
      precision = p < 0 ? -1 : static_cast<long>(std::min<long long>(p, kMaxWidth));
    }
    const FormatArg& a = args[next++];
    // The text's length modifier is left out here; the branches below add the one that fits the
    // type they pass.
    std::string spec = "%" + flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    const char cls = valueClass(s.conv);
    if (a.kind() == FormatArg::Kind::kText && cls != 's') {
      // A text where a number or character belongs: shown as text in the same field.
      std::string textSpec = "%";
      // Only left alignment and the width carry over; a precision meant for a number would cut the
      // text short.
      if (flags.find('-') != std::string::npos) textSpec += '-';
      if (width >= 0) textSpec += std::to_string(width);
      out += printOne(textSpec + "s", a.asText().c_str());
    } else if (cls == 'd') {
      const int bits = lengthBits(s.length);
      // Shifting up and back down keeps the low bits and spreads their sign: 65535 under "%hd" is
      // moved up by 48 and comes back as -1.
      const long long v =
          bits == 64 ? a.asSigned()
                     : static_cast<long long>(a.asUnsigned() << (64 - bits)) >> (64 - bits);
      out += printOne(spec + "lld", v);
    } else if (cls == 'u') {
      const int bits = lengthBits(s.length);
      unsigned long long v = a.asUnsigned();
      // Cuts the value to the modifier's size, so -1 under "%x" prints ffffffff. 64 bits are left
      // out because a shift by the full width is undefined.
      if (bits < 64) v &= (1ull << bits) - 1;
      out += printOne(spec + "ll" + s.conv, v);
    } else if (cls == 'c') {
      // Only the low byte counts. A zero byte still adds one character, because the length comes
      // from snprintf and not from a search for the terminator.
      out += printOne(spec + "c", static_cast<int>(static_cast<unsigned char>(a.asUnsigned())));
    } else if (cls == 's') {
      out += printOne(spec + "s", a.asText().c_str());
    } else {
      // The value is a double, so a modifier such as the L of "%Lf" must not reach snprintf.
      out += printOne(spec + s.conv, a.asReal());
    }
    i = s.end;
  }
  return out;
}

std::string formatInsertions(std::string_view t, std::span<const std::string_view> inserts) {
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c != '%' || i + 1 >= t.size()) {
      out += c;
      ++i;
      continue;
    }
    char d = t[i + 1];
    // "%0" ends the output at once; whatever follows it in the text is dropped.
    if (d == '0') break;
    if (d >= '1' && d <= '9') {
      size_t j = i + 1;
      const unsigned n = insertionNumber(t, j);
      // Numbers start at 1. With two inserts "%3" stays as written, and inserted text is not
      // searched for further insertions.
      if (n <= inserts.size()) {
        out.append(inserts[n - 1]);
      } else {
        out.append(t.substr(i, j - i));
      }
      i = j;
      continue;
    }
    // Apart from n, the character after '%' stands for itself: "%%" gives "%" and "%." gives ".".
    out += d == 'n' ? std::string("\r\n") : std::string(1, d);
    i += 2;
  }
  return out;
}

std::string FormatSignature::describe() const {
  std::string s;
  if (kind == Kind::kPrintf) {
    for (const std::string& c : conversions) s += (s.empty() ? "%" : " %") + c;
  } else if (kind == Kind::kInsertions) {
    for (unsigned n : insertions) s += (s.empty() ? "%" : " %") + std::to_string(n);
  }
  return s.empty() ? "no values" : s;
}

bool formatSignature(std::string_view t, FormatSignature& out, std::string* why) {
  auto fail = [&](size_t at, const std::string& reason) {
    if (why) *why = reason + " at offset " + std::to_string(at);
    return false;
  };
  // Built apart from out, which stays untouched when the text is refused.
  FormatSignature sig;
  std::vector<unsigned> numbers;
  bool printfSeen = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') continue;
    if (i + 1 < t.size() && t[i + 1] == '%') {
      ++i;
      continue;
    }
    Spec s;
    if (parseSpec(t, i, s)) {
      if (s.conv == 'n') return fail(i, "the writing conversion %n");
      if (s.conv == 'p') return fail(i, "a pointer conversion");
      if (s.conv == 'S' || s.conv == 'C' || (s.length == "l" && (s.conv == 'c' || s.conv == 's')))
        return fail(i, "a wide-text conversion");
      if (s.starWidth) sig.conversions.push_back("*d");
      if (s.starPrecision) sig.conversions.push_back("*d");
      const char cls = valueClass(s.conv);
      // Flags, width and precision do not change which value is taken, so "%5x" and "%u" both
      // become "u". The length is kept for integers only: "%ld" becomes "ld".
      sig.conversions.push_back((cls == 'd' || cls == 'u' ? s.length : std::string()) + cls);
      printfSeen = true;
      // The loop's own ++i then lands on the first character after the conversion.
      i = s.end - 1;
      continue;
    }
    // Reached only after parseSpec() failed, so "%1d" is a conversion of width 1, while "%1"
    // before a space or at the end of the text is an insertion.
    if (i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9') {
      size_t j = i + 1;
      numbers.push_back(insertionNumber(t, j));
      i = j - 1;
      continue;
    }
    return fail(i, "a '%' that starts no conversion");
  }
  if (printfSeen && !numbers.empty()) return fail(0, "printf conversions mixed with insertions");
  std::sort(numbers.begin(), numbers.end());
  // Sorted first, since unique() removes only neighbours: "%2 %1 %2" leaves 1 and 2.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  if (printfSeen) {
    sig.kind = FormatSignature::Kind::kPrintf;
  } else if (!numbers.empty()) {
    sig.kind = FormatSignature::Kind::kInsertions;
    sig.insertions = std::move(numbers);
  }
  out = std::move(sig);
  return true;
}

}  // namespace plat
