// A provider settings library with a block but no pages and no properties dialog.
#include <cstring>

#include "core/export.h"

QN_API u32 QnRuiGetConfigDataLength() { return 8; }
QN_API void QnRuiInitializeData(u8* block) { std::memcpy(block, "BAREBARE", 8); }
QN_API int resGetPageCount() { return 0; }
