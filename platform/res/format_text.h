// Formatting with texts that come from resource modules. A module's text is data, not code, so it
// never reaches vsnprintf: formatText parses each conversion itself and takes the matching value
// from a typed argument list, and a text that asks for more or other values than the caller gives
// cannot read past them. The same parser gives the conversions of a text for the build's check
// that every language of a module asks for the same values. Stateless; any thread.
#pragma once
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace plat {

// One value for formatText.
class FormatArg {
 public:
  enum class Kind { kSigned, kUnsigned, kText, kReal };
  FormatArg(int v) : kind_(Kind::kSigned), i_(v) {}                   // NOLINT(google-explicit-*)
  FormatArg(long v) : kind_(Kind::kSigned), i_(v) {}                  // NOLINT
  FormatArg(long long v) : kind_(Kind::kSigned), i_(v) {}             // NOLINT
  FormatArg(unsigned v) : kind_(Kind::kUnsigned), u_(v) {}            // NOLINT
  FormatArg(unsigned long v) : kind_(Kind::kUnsigned), u_(v) {}       // NOLINT
  FormatArg(unsigned long long v) : kind_(Kind::kUnsigned), u_(v) {}  // NOLINT
  FormatArg(char c) : kind_(Kind::kUnsigned), u_(static_cast<unsigned char>(c)) {}  // NOLINT
  FormatArg(double v) : kind_(Kind::kReal), d_(v) {}                                // NOLINT
  FormatArg(const char* s) : kind_(Kind::kText), s_(s ? s : "") {}                  // NOLINT
  FormatArg(std::string_view s) : kind_(Kind::kText), s_(s) {}                      // NOLINT
  FormatArg(const std::string& s) : kind_(Kind::kText), s_(s) {}                    // NOLINT

  Kind kind() const { return kind_; }
  long long asSigned() const;
  unsigned long long asUnsigned() const;
  double asReal() const;
  // Numbers as decimal text.
  std::string asText() const;

 private:
  Kind kind_;
  long long i_ = 0;
  unsigned long long u_ = 0;
  double d_ = 0;
  std::string_view s_;
};

// printf-style formatting: flags, width, precision (also '*'), the length modifiers hh h l ll j z
// t L and the conversions d i u o x X c s e E f F g G a A and %%. Integers take the width the
// length asks for (none and l: 32 bits, as the texts were written for). A conversion without a
// value, or a text that is not a valid format, is copied as written.
std::string formatText(std::string_view format, std::initializer_list<FormatArg> args);
std::string formatText(std::string_view format, std::span<const FormatArg> args);

// Numbered insertions as message texts use them: %1 to %99 take inserts[n-1] (kept as written
// when there is no such insert), %% gives %, %n a CR LF, %0 ends the text; any other "%c" gives c.
std::string formatInsertions(std::string_view text, std::span<const std::string_view> inserts);

// What a text asks of its caller: printf conversions in order, or the numbers of its insertions.
struct FormatSignature {
  enum class Kind { kPlain, kPrintf, kInsertions };
  Kind kind = Kind::kPlain;
  std::vector<std::string> conversions;  // "d", "lu", "s", "*d" (one per value taken), in order
  std::vector<unsigned> insertions;      // sorted, without repeats
  bool operator==(const FormatSignature&) const = default;
  std::string describe() const;
};

// A text with printf conversions, or with numbered insertions (a '%' and a digit that is not a
// valid conversion), never both. False, with the reason, for a '%' that is neither, for the
// writing conversion %n, for wide-text conversions (%S, %C, %ls, %lc) and for a mix.
bool formatSignature(std::string_view text, FormatSignature& out, std::string* why = nullptr);

}  // namespace plat
