// Small string routine shared by QnCore's routines.
#pragma once
#include "core/export.h"

// A new buffer of strlen(text) + 1 + extra bytes holding the text and its zero (the extra bytes
// are zero too); null for a null text, null with last error 8 when out of memory. Free it with
// free().
QN_API char* DuplicateString(const char* text, u32 extra);
