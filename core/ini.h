// Settings in Quarn32.ini, plain or ciphered. In the ciphered form every section name, key name
// and value outside [Encryption] is a self-checking hex text; a damaged or hand-made entry fails
// its digest and reads as missing. Any thread; writes from several processes are serialised by
// the file's writer lock.
#pragma once
#include <string>
#include <string_view>

#include "core/export.h"

// The value as a decimal integer, or def when it is missing, empty or damaged.
QN_API int qnscfgGetProfileInt(const char* section, const char* key, int def);
// Copies the value (def when missing, empty or damaged) into out, cut to size - 1 characters;
// returns the length of the text in out.
QN_API u32 qnscfgGetProfileString(const char* section, const char* key, const char* def, char* out,
                                  u32 size);
// Stores a value, ciphered when the file is ciphered. False when the ini file name is empty, the
// file cannot be written, or (ciphered) the value is longer than a ciphered value can hold.
QN_API bool qnscfgWriteProfileString(const char* section, const char* key, const char* value);
// Deciphers one text of inLength characters into out, which must hold inLength + 1 bytes. With a
// plain file and force false the text is copied unchanged. False for a damaged text.
QN_API bool qnscfgDecryptString(char* out, const char* in, u32 inLength, bool force);
// Converts Quarn32.ini to the ciphered (on) or the plain form. 0 (also when it already has that
// form) or an error: 13 an entry fails its digest, 234 a text is too long for the ciphered form,
// else the file error. On any error the file is left as it was.
QN_API u32 qnscfgEncryptIni(bool on);

namespace qn {

inline constexpr u32 kIniRawValueSize = 520;    // raw value buffer, so 519 characters
inline constexpr u32 kIniCipherMaxText = 1085;  // longest text whose block fits 1104 bytes
inline constexpr u32 kIniCipherMaxValue = 240;  // longest value whose cipher fits the raw buffer

// The cipher of one text as lower-case hex; false when the text is too long to encipher.
bool iniEncipher(std::string_view text, std::string& hex);
// The text of a ciphered block; false when it is damaged (length, digits, digest, no end zero).
bool iniDecipher(std::string_view hex, std::string& text);

// The calls above on a named file with an explicit form; the exports use Quarn32.ini and the
// process's ini-ciphered flag.
int iniGetInt(const std::string& file, bool ciphered, const char* section, const char* key,
              int def);
u32 iniGetString(const std::string& file, bool ciphered, const char* section, const char* key,
                 const char* def, char* out, u32 size);
bool iniWriteString(const std::string& file, bool ciphered, const char* section, const char* key,
                    const char* value);
u32 iniConvert(const std::string& file, bool on);

// Reads [Encryption] Enabled of Quarn32.ini plainly and sets the process's ini-ciphered flag; the
// library calls it when it loads (a first access does it otherwise). Returns the flag.
bool iniLoadCipherFlag();
bool iniCiphered();
// Full name of Quarn32.ini.
std::string iniFileName();

// How long a connection to one of the suite's RPC servers may stay silent at first or stop half
// way through a call ([Server] ConnectionIdleTimeout), and live without an accepted login
// ([Server] ConnectionLoginTimeout): seconds in the file, 1 to 3600, default 30 each.
struct ConnectionTimeouts {
  u32 idleMs = 30000;
  u32 loginMs = 30000;
};
ConnectionTimeouts connectionTimeouts();

}  // namespace qn
