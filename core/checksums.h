// Checksums, digests, the record scrambler and data-file validity stamps. Stateless; any thread.
#pragma once
#include "core/export.h"

// CRC-32 (reflected 0xEDB88320 table, the suite's initial value, no final inversion); 0 for no
// data.
QN_API u32 aGenerateCRC(const void* data, u32 length);
// CRC-32 of a text; length -1 means strlen. 0 for a null or empty text.
QN_API u32 aGenerateCRCString(const char* text, int length);
// CRC-16 (CCITT 0x1021 table, MSB first, from 0; the byte enters after the table step).
QN_API u32 aGenerateCRC16(const void* data, u32 length);
// MD5 digest.
QN_API void aGenerateHash128(const void* data, u32 length, u8 digest[16]);
// 32 upper-case hex digits and a zero into out (33 bytes).
QN_API void aConvertHash128toString(const u8 digest[16], char* out);

// Scrambler keys lie in 0..5118.
QN_API u32 aSimpleCipherStart();
QN_API u32 aSimpleCipherStartEx(const char* text);
// XORs the buffer with the pad from position key; applying it twice restores the data. 87 for a
// null buffer with a non-zero length.
QN_API u32 aSimpleCipher(u8* buffer, u32 length, u32 key);

// Validity stamp: the first 16 bytes of a data file hold the MD5 of the file with them zeroed.
QN_API u32 aWriteDataFileValidity(const char* fileName);
// 0 when the stamp matches or the file is shorter than 16 bytes, 13 on a mismatch, else the error.
QN_API u32 aCheckDataFileValidity(const char* fileName);

// True when two 16-byte password digests are equal; all 16 bytes, in constant time.
QN_API bool orxValidatePassword(const void* a, const void* b);

namespace qn {
// The suite's change test of a file's content: the CRC of its first size - 2 bytes; above 4 GiB
// the CRCs of 1 GiB pieces are chained.
u32 changeCrc(const u8* data, u64 size);
}  // namespace qn
