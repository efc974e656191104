/*
 * Turns flat C calls into questions for the process-wide broker and waits for the result. The file
 * and boot routines differ only in the mode and values they hand to two shared helpers, which zero
 * the answer buffer, fill in a Question and call ask. An exception ends here as 0, so a caller
 * cannot tell a failure from a question that reached nobody.
 */
#include "Kernel/rxker/qnrx_exports.h"

#include <algorithm>

#include "Kernel/rxker/device.h"

namespace {

using qnrx::Question;

u32 askFile(u32 mode, u32 owner, const char* name, const char* name2, u32 value, u32 value2,
            u8* answer) {
  if (answer) std::fill(answer, answer + qnrx::kAnswerSize, 0);
  if (!name) return 0;
  // Callers come in through C linkage, so nothing may be thrown past this point.
  try {
    Question q;
    q.owner = owner;
    q.mode = mode;
    q.value = value;
    q.value2 = value2;
    q.name = name;
    if (name2) q.name2 = name2;
    return qnrx::driverDevice().broker().ask(q, answer);
  } catch (...) {
    return 0;
  }
}

u32 askBoot(u32 mode, u32 owner, u8 drive, const u8* sector, u8* answer) {
  if (answer) std::fill(answer, answer + qnrx::kAnswerSize, 0);
  if (!sector) return 0;
  try {
    Question q;
    q.owner = owner;
    q.mode = mode;
    q.boot = true;
    q.drive = drive;
    // The span views the caller's memory without copying it: sector must point at 512 readable
    // bytes that stay valid until ask returns.
    q.sector = std::span<const u8>(sector, qnrx::kBootSectorSize);
    return qnrx::driverDevice().broker().ask(q, answer);
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

u32 QnrxTestFile(u32 owner, const char* name, const char* name2, u8* answer) {
  return askFile(qnrx::QNRX_MODE_TEST_FILE, owner, name, name2, 0, 0, answer);
}
u32 QnrxTestFileDlg(u32 owner, const char* name, const char* name2, u8* answer) {
  return askFile(qnrx::QNRX_MODE_TEST_DLG, owner, name, name2, 0, 0, answer);
}
u32 QnrxTestExecFile(u32 owner, const char* name, const char* name2, u32 kinds, u8* answer) {
  return askFile(qnrx::QNRX_MODE_TEST_EXEC, owner, name, name2, kinds, 0, answer);
}
// Uses the same mode as QnrxTestFileDlg; only a nonzero kinds, carried in value, tells the two
// apart.
u32 QnrxTestExecFileDlg(u32 owner, const char* name, const char* name2, u32 kinds, u8* answer) {
  return askFile(qnrx::QNRX_MODE_TEST_DLG, owner, name, name2, kinds, 0, answer);
}
u32 QnrxCleanFile(u32 owner, const char* name, u32 value, u32 value2) {
  return askFile(qnrx::QNRX_MODE_CLEAN, owner, name, nullptr, value, value2, nullptr);
}
u32 QnrxDeleteFile(u32 owner, const char* name, u32 value, u32 value2) {
  return askFile(qnrx::QNRX_MODE_DELETE, owner, name, nullptr, value, value2, nullptr);
}
u32 QnrxTestBoot(u32 owner, u8 drive, const u8* sector, u8* answer) {
  return askBoot(qnrx::QNRX_MODE_TEST_BOOT, owner, drive, sector, answer);
}
u32 QnrxTestBootDlg(u32 owner, u8 drive, const u8* sector, u8* answer) {
  return askBoot(qnrx::QNRX_MODE_TEST_BOOT_DLG, owner, drive, sector, answer);
}
u32 QnrxCallGui(u32 owner, u8* block) {
  (void)owner;
  try {
    return qnrx::driverDevice().broker().callGui(block);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
