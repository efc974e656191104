// Export decoration for QnCore's C interface.
#pragma once
#include "platform/win/types.h"

#ifdef __cplusplus
#define QN_EXTERN_C extern "C"
#else
#define QN_EXTERN_C
#endif
#define QN_API QN_EXTERN_C __attribute__((visibility("default")))
