/*
 * Blocks come from malloc, and a zero size still gets one byte.
 */
#include <cstdlib>

#include "outside/Qnrx32/qnrx32.h"

QN_API void* QnrxAlloc(u32 size) { return std::malloc(size ? size : 1); }
QN_API void QnrxFree(void* memory) { std::free(memory); }
