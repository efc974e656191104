// Number and text conversions, small text tests and message texts. Stateless; any thread.
// Output sizes are the caller's business unless a size is passed: the hex texts need twice the
// byte count plus one.
#pragma once
#include <time.h>

#include "core/export.h"

// UTF-8 text (zero-terminated) to UTF-16 in out[size], its zero included. Returns the characters
// written with the zero; with size 0 the characters needed; 0 when out is too small (last error
// 122; out then holds an empty text) or a pointer is null.
QN_API int aA2U(const char* text, char16_t* out, int size);
// UTF-16 text (zero-terminated) to UTF-8 in out[size]; same contract as aA2U, counted in bytes.
QN_API int aU2A(const char16_t* text, char* out, int size);

// Value of one hex digit, unchecked: a letter gives its upper-case code minus 55, anything else
// its code minus '0'.
QN_API u8 aC2B(char c);
// The text as an unsigned hexadecimal number (leading white space, a sign and "0x" allowed);
// overflow gives 0xFFFFFFFF, no digits 0.
QN_API u32 aatox(const char* text);
// Zeroes out[size], then converts min(size, strlen(hex) / 2) digit pairs; returns that count.
QN_API u32 aS2A(const char* hex, u8* out, u32 size);
// Upper-case hex text of count bytes and its zero; an empty text for count below 1.
QN_API void aA2S(const u8* bytes, int count, char* out);
// Lower-case hex text of count bytes and its zero; an empty text for count 0.
QN_API void aHexFromBin(const u8* bytes, u32 count, char* out);
// count bytes from digit pairs of hex; bytes past the end of a shorter text become 0.
QN_API void aHexToBin(u8* out, u32 count, const char* hex);

// Every occurrence of from becomes to, in place.
QN_API void aReplaceCharacter(char* text, char from, char to);
// True when text holds a character that set lacks, or a pointer is null; false when either text
// is empty.
QN_API bool aExistDifferentChar(const char* text, const char* set);

// The 24-character date text of *time ("Wed Jun 30 21:49:08 1993"), local time when local is set,
// else UTC, into out[25]. An empty text when the time cannot be shown.
QN_API void aConvertTimeToString(const time_t* time, char* out, bool local);
// Message text for a Win32 number into out[size]: 0, 317 when the number has no text, 122 when
// out is too small, 87 for a null out.
QN_API u32 aGetWin32ErrorString(u32 code, char* out, u32 size);
