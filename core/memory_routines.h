// Address checks and byte searches in memory.
#pragma once
#include "core/export.h"

// True when address is not null and [address, address + size) can be read (and written when
// write is set). Consults the process's mapping list: not for inner loops.
QN_API bool aIsValidAddress(const void* address, u32 size, bool write);
// First place in buffer[length] where count bytes of value follow one another; count 1 or less
// gives the first byte of value. Null when there is none.
QN_API void* aFindMemory(const void* buffer, u32 length, u8 value, u32 count);
// First occurrence of pattern[patternLength] in buffer[length]; null when there is none, when a
// pointer is null, the pattern is empty or longer than the buffer.
QN_API void* aFindMemory1(const void* buffer, u32 length, const void* pattern, u32 patternLength);
