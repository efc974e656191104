// The broker's routines for the interception layer. Each asks the resident monitor through the
// process's device and answers 1 when it was reached (the answer buffer, 596 bytes, then holds its
// answer) or 0 when nobody was asked or it did not answer in time (the buffer then holds zeros).
// QnrxCallGui answers the reply word of the notice block (1040 bytes, in and out).
#pragma once
#include "platform/win/types.h"

extern "C" {
u32 QnrxTestFile(u32 owner, const char* name, const char* name2, u8* answer);
u32 QnrxTestFileDlg(u32 owner, const char* name, const char* name2, u8* answer);
u32 QnrxTestExecFile(u32 owner, const char* name, const char* name2, u32 kinds, u8* answer);
u32 QnrxTestExecFileDlg(u32 owner, const char* name, const char* name2, u32 kinds, u8* answer);
u32 QnrxCleanFile(u32 owner, const char* name, u32 value, u32 value2);
u32 QnrxDeleteFile(u32 owner, const char* name, u32 value, u32 value2);
u32 QnrxTestBoot(u32 owner, u8 drive, const u8* sector, u8* answer);
u32 QnrxTestBootDlg(u32 owner, u8 drive, const u8* sector, u8* answer);
u32 QnrxCallGui(u32 owner, u8* block);
}
