// QnStopper: finds the suite's running programs and stops them, softly through QnSupport or by
// force. A process is the suite's when the file it runs lies in the program folder under one of
// the table's names. No state between calls; any thread.
#pragma once
#include "platform/win/types.h"

#define QNSTOPPER_API extern "C" __attribute__((visibility("default")))

// At least one of the suite's programs runs.
inline constexpr u32 kRecRunning = 0x7FE03000u;

QNSTOPPER_API u32 recIsQuarn32Running();
QNSTOPPER_API u32 recIsEngineRunning();
// 0 when every program of the table ended, kRecRunning when one survived, or the listing's error.
QNSTOPPER_API u32 recStopQuarn32Processes();
// Runs "QnSupport kill" from the program folder, waits up to 10 s, then answers as
// recIsQuarn32Running.
QNSTOPPER_API u32 recStopQuarn32Softly();
