// QnDosVdd: the entry through which the DOS side of the suite has a program that a DOS program is
// about to run checked by the interception layer. The DOS host calls it with the DOS program's
// registers and its real-mode memory; the verdict comes back in ZF.
//   SI     in   1 = check a file; anything else does nothing
//   DS:DX  in   the file name in real-mode memory, NUL-terminated within 260 bytes
//   ZF     out  clear: the layer was reached and answered 0 (let it run); set: refused, no answer,
//               a bad name or another function
//   CF     out  always clear
#pragma once
#include <string>

#include "platform/win/types.h"

struct QnVddRegisters {
  u16 si;
  u16 ds;
  u16 dx;
  u8 zf;
  u8 cf;
};

inline constexpr u32 kVdmMemorySize = 0x100000;  // real mode: 1 MiB
inline constexpr u32 kVddNameSize = 260;

// The name DS:DX points at; false when it leaves the memory or holds no NUL within 260 bytes.
bool qnDosVddName(const QnVddRegisters& regs, const u8* memory, u32 memorySize, std::string& name);

extern "C" {
// Load-time entry (also the library's constructor's work): probes the layer once. Always 1.
u32 QnDosVddInitialize(u32 reason);
// The DOS side registers: accepted (CF clear).
void QnDosVddRegisterInit(QnVddRegisters* regs);
// The check call. memory: the DOS program's real-mode memory, memorySize bytes of it readable
// (at most 1 MiB is looked at).
void QnDosVddDispatch(QnVddRegisters* regs, const u8* memory, u32 memorySize);
}
