// The records that travel between the interception layer, the verdict broker and the resident
// monitor, with their fixed little-endian layouts, and the control codes of the broker's device.
#pragma once
#include "platform/win/types.h"

namespace qnrx {

// Control codes of the "QNRXKER" device.
inline constexpr u32 IOCTL_QNRXKER_REGISTER = 0xB2D6000C;
inline constexpr u32 IOCTL_QNRXKER_GET_REQUEST = 0xB2D60010;
inline constexpr u32 IOCTL_QNRXKER_GET_GUI_DATA = 0xB2D60014;
inline constexpr u32 IOCTL_QNRXKER_SET_ANSWER = 0xB2D60018;
inline constexpr u32 IOCTL_QNRXKER_SET_GUI_ANSWER = 0xB2D6001C;
// Sent by the broker to the registered monitor in place of its two events: the block is one u32,
// 1 = a question waits, 2 = a notice waits, 3 = the link went down while the monitor stayed
// connected: register again. The broker may also send a question unasked, as the GET_REQUEST
// reply frame a fetch would bring (status 0, with its file); it is answered the same way.
inline constexpr u32 kQnrxSignalFrame = 0xB2D60000;
inline constexpr u32 kSignalRequest = 1, kSignalNotice = 2, kSignalRelink = 3;

// Statuses of the replies.
inline constexpr u32 kStatusSuccess = 0;
inline constexpr u32 kStatusInvalidParameter = 0xC000000D;
inline constexpr u32 kStatusInvalidDeviceRequest = 0xC0000010;
inline constexpr u32 kStatusAccessDenied = 0xC0000022;
inline constexpr u32 kStatusBufferTooSmall = 0xC0000023;

// QnrxRequest.
inline constexpr u32 kRequestSize = 536;
inline constexpr u32 kReqOwner = 0, kReqMode = 4, kReqValue = 8, kReqValue2 = 12;
inline constexpr u32 kReqName = 16, kReqName2 = 276, kReqNameField = 260;
inline constexpr u32 kReqBootDrive = 16, kReqBootSector = 20, kBootSectorSize = 512;
inline constexpr u32 QNRX_MODE_TEST_FILE = 0;
inline constexpr u32 QNRX_MODE_TEST_DLG = 1;
inline constexpr u32 QNRX_MODE_TEST_EXEC = 2;
inline constexpr u32 QNRX_MODE_TEST_BOOT = 4;
inline constexpr u32 QNRX_MODE_TEST_BOOT_DLG = 5;
inline constexpr u32 QNRX_MODE_CLEAN = 6;
inline constexpr u32 QNRX_MODE_DELETE = 7;

// QnrxAnswer: u32 verdict first (nonzero refuses), the rest the monitor's own. Of those, the u32 at
// kAnswerClean is 1 when the monitor had the file checked and nothing was found in it.
inline constexpr u32 kAnswerSize = 596;
inline constexpr u32 kAnswerClean = 4;

// QnrxGuiBlock.
inline constexpr u32 kGuiBlockSize = 1040;
inline constexpr u32 kGuiOwner = 0, kGuiReply = 4, kGuiConst100 = 8, kGuiConst440 = 12;
inline constexpr u32 kGuiType = 16, kGuiName = 20, kGuiNameField = 400, kGuiImage = 420;
inline constexpr u32 kGuiImageField = 16, kGuiThread = 452;
inline constexpr u32 kReplyAllow = 1, kReplyDeny = 2, kReplyAllowAndStop = 3;

static_assert(kReqName2 + kReqNameField == kRequestSize);
static_assert(kReqBootSector + kBootSectorSize <= kRequestSize);
static_assert(kGuiThread + 4 <= kGuiBlockSize);

}  // namespace qnrx
