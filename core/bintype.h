// Classification of files for the scanner: executable image, compound document or data, and the
// size and entry point of DOS executables. Stateless; any thread.
#pragma once
#include "core/export.h"

#define BINTYPE_MZ 1u
#define BINTYPE_COM_MZ 0x80000001u
#define BINTYPE_DATA 100u
#define BINTYPE_EXEC_EXT 101u
#define BINTYPE_COMPOUND 102u
#define BINTYPE_EXE_NO_MZ 0x80000065u
// Bit 31 marks a type taken from the name alone.
#define BINTYPE_BY_NAME 0x80000000u

// Type of a file from its name and its first 8 bytes (`header` must hold at least 8).
QN_API u32 orxGetBinType(const char* name, const void* header);

// Size in bytes of an MZ image from its header (at least 6 bytes).
QN_API u32 orxGetImageSize(const void* header);

// Size, start address (initial CS:IP) and entry offset of an MZ image (header of at least 24
// bytes), or the entry of a COM program (at least 4 bytes; size and start become 0xFFFFFFFF).
// Result non-zero for an MZ image and for a COM program that opens with a jump, a call or one of
// the one-byte instructions that may precede one.
QN_API u32 orxGetImageBasic(u32 type, const void* header, u32* size, u32* start, u32* entry);
