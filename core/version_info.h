// Version numbers from a module's version resource.
#pragma once
#include "core/export.h"

// Reads the version of `file`: an ELF file's version note (core/elf_note.h), else the fixed
// version block of a PE module's version resource. With `fileVersion` non-zero the file version,
// else the product version, as the high and low 32-bit words (a null pointer is skipped). 0; the
// load error (2 for a missing file); 193 for a file that is neither; 1812/1813/1814 when it holds
// no usable version information.
QN_API u32 aGetVersionNumber(const char* file, u32 fileVersion, u32* high, u32* low);
