// The transfer encodings of mail parts: decoders that read lines from a message and write what
// they decode to a sink, the two encoders that a repair writes back, and the blanking text that
// fills what a deletion or repair frees. Decoders read at most to the source's end and never look
// past a line; any byte sequence is accepted.
#pragma once
#include <string>
#include <string_view>

#include "plugins/unpack/byte_source.h"
#include "plugins/unpack/line_reader.h"

namespace unpack {

// Base64 from the reader's position: lines with trailing CR, LF, blanks and tabs removed, groups
// of four alphabet characters (others are ignored). Ends after a line shorter than the one before
// it or holding '=' (that line still counts), before a line that begins with "--" (a boundary), or
// at the end. 0 or the sink's error.
u32 decodeBase64(LineReader& reader, ByteSink& sink);
// uuencode from the reader's position: lines are skipped up to one that begins with "begin" (one
// that begins with "end" first ends the decoding); then each line gives as many bytes as its count
// character asks for, until an empty line, an "end" line or a count of 0. 0 or the sink's error.
u32 decodeUu(LineReader& reader, ByteSink& sink);
// Quoted-printable, one line (with its line break) appended to out. True when the line ends with
// a hard line break (a CR or LF that no soft break '=' precedes).
bool decodeQpLine(std::string_view line, std::string& out);

// Encoders of a repair: 57 source bytes to a base64 line, 45 to a uuencoded line; lines end with
// CR LF. The *Size functions give the encoded length in advance.
std::string encodeBase64Lines(std::string_view data);
std::string encodeUuLines(std::string_view data);
u64 base64LinesSize(u64 n);
u64 uuLinesSize(u64 n);

// n bytes of blanks laid out as text lines: the first line 78 blanks and CR LF, each later one 77
// blanks and CR LF, the last line cut so that exactly n bytes result.
std::string blanking(size_t n);

}  // namespace unpack
