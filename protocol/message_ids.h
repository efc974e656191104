// Message ids (class << 16 | command), their used lengths, the sub-commands of MSG_TASK_OP and the
// body offsets of every request and answer field. Offsets are byte offsets into the MessageBody.
#pragma once
#include <array>
#include <string_view>

#include "platform/win/types.h"

inline constexpr u32 messageClass(u32 id) { return id >> 16; }
inline constexpr u32 messageCommand(u32 id) { return id & 0xFFFFu; }

// Communication types (class 0), served by the communication server itself.
inline constexpr u32 MSG_LOGIN = 1;
inline constexpr u32 MSG_LOGOUT = 2;
inline constexpr u32 MSG_DISTRIBUTE = 3;
inline constexpr u32 MSG_LOGIN_INFO = 5;
inline constexpr u32 MSG_LOGIN_EX = 6;
inline constexpr u32 MSG_START_TCPIP = 7;
// Tasks server (class 2).
inline constexpr u32 MSG_TASK_OP = 0x20100;
inline constexpr u32 MSG_TASK_SAVE = 0x20101;
inline constexpr u32 MSG_STOP_CLIENTS = 0x20102;
inline constexpr u32 MSG_TASK_UPDATE = 0x20103;
inline constexpr u32 MSG_TASK_CHANGED = 0x20105;
inline constexpr u32 MSG_SESSION_CLOSED = 0x20106;
inline constexpr u32 MSG_TASK_PROPERTY = 0x20110;
inline constexpr u32 MSG_OBJECT_RESULT = 0x20130;
inline constexpr u32 MSG_TASK_STATISTICS = 0x20132;
inline constexpr u32 MSG_RESULTS_CLOSE = 0x20135;
inline constexpr u32 MSG_FILE_ACTION = 0x20140;
inline constexpr u32 MSG_VALIDATE_RIGHTS = 0x20148;
// Information server (class 3).
inline constexpr u32 MSG_FOLDER_CONTENT = 0x30180;
inline constexpr u32 MSG_FILE_INFO = 0x30182;
inline constexpr u32 MSG_EMPTY_INTEGRITY = 0x30183;
inline constexpr u32 MSG_INTEGRITY_MAINTAINED = 0x30184;
inline constexpr u32 MSG_PROFILE_GET = 0x30185;
inline constexpr u32 MSG_PROFILE_WRITE = 0x30186;
inline constexpr u32 MSG_PROFILE_FILE = 0x30187;
inline constexpr u32 MSG_WORK_DATA = 0x30188;
inline constexpr u32 MSG_UPDATE_NOW = 0x30189;
inline constexpr u32 MSG_REPAIR_FLOPPY_BOOT = 0x3018A;
inline constexpr u32 MSG_COMPUTER_ID = 0x3018B;
inline constexpr u32 MSG_DEFINITIONS_VERSION = 0x3018C;
inline constexpr u32 MSG_UPDATE_REFRESH = 0x30190;
// Security server (class 5).
inline constexpr u32 MSG_SECURITY_SAVE = 0x50280;
inline constexpr u32 MSG_SECURITY_COUNT = 0x50281;
inline constexpr u32 MSG_SECURITY_GET = 0x50282;
inline constexpr u32 MSG_SECURITY_SET = 0x50283;
inline constexpr u32 MSG_SECURITY_DELETE = 0x50284;
inline constexpr u32 MSG_SECURITY_UPDATE = 0x50285;
// Messages a client program queues to itself; never sent.
inline constexpr u32 MSG_LOCAL_FIRST = 0x508000;
inline constexpr u32 MSG_LOCAL_TASK_NOTICE = 0x508000;
inline constexpr u32 MSG_LOCAL_FREE_CHANNEL = 0x508001;
inline constexpr u32 MSG_LOCAL_SERVER_CLOSED = 0x508002;
inline constexpr u32 MSG_CMDSCAN_ESCAPE = 0x50800A;
inline constexpr u32 MSG_CMDSCAN_SHOW_VIRUS_LIST = 0x50800B;
// Configuration notice between programs.
inline constexpr u32 MSG_CONFIG_CHANGED = 0xA0000;

// MSG_TASK_OP sub-commands: low byte of d8; the upper 24 bits carry the caller's flags.
inline constexpr u32 TASK_OP_GET_NAMES = 0;
inline constexpr u32 TASK_OP_LOCK = 1;
inline constexpr u32 TASK_OP_GET_INFO = 2;
inline constexpr u32 TASK_OP_FLUSH = 3;
inline constexpr u32 TASK_OP_NEW = 4;
inline constexpr u32 TASK_OP_COPY = 5;
inline constexpr u32 TASK_OP_DELETE = 6;
inline constexpr u32 TASK_OP_EXEC_PREPARE = 8;
inline constexpr u32 TASK_OP_EXEC_CLEAN = 9;
inline constexpr u32 TASK_OP_EXEC_START = 10;
inline constexpr u32 TASK_OP_EXEC_STOP = 11;
inline constexpr u32 TASK_OP_EXEC_PAUSE = 12;
inline constexpr u32 TASK_OP_EXEC_CONTINUE = 13;
inline constexpr u32 TASK_OP_FEED = 14;
inline constexpr u32 TASK_OP_SET_OWNER = 15;
inline constexpr u32 TASK_OP_PROVIDER_STOP = 16;
inline constexpr u32 TASK_OP_PROVIDER_PAUSE = 17;
inline constexpr u32 TASK_OP_PROVIDER_CONTINUE = 18;
inline constexpr u32 kTaskOpSubCommandMask = 0xFFu;
inline constexpr u32 kTaskLockNoRight = 0x400u;  // TASK_OP_LOCK: the server asks no right
// TASK_OP_NEW: a task for one run of its client, kept in memory only and never written to the
// tasks file (not part of the new task's FlagsType).
inline constexpr u32 kNewTaskTemporary = 0x80000000u;

// FlagsFile of a new task and of QnLite's scan: every file (0x1) and every pack's containers
// (0x3F000: archives, mail, packed programs).
inline constexpr u32 kNewTaskFileTypes = 0x3F001;

// MSG_TASK_PROPERTY sub-commands (d8).
inline constexpr u32 kPropertySet = 0;
inline constexpr u32 kPropertyGet = 1;
inline constexpr u32 kPropertyDelete = 2;
inline constexpr u32 kPropertyEnumerate = 3;
inline constexpr u32 kPropertyAdd = 4;

// MSG_FILE_ACTION actions (low byte of the word at kFileActionAction).
inline constexpr u32 kFileActionIgnore = 0;
inline constexpr u32 kFileActionAccept = 1;
inline constexpr u32 kFileActionDelete = 2;
inline constexpr u32 kFileActionRepair = 3;
inline constexpr u32 kFileActionMove = 4;

// Request and answer fields, by message.
// MSG_LOGIN / MSG_LOGIN_EX answer.
// The login's task rights (owner, group, others) and account flags, as the server checked them.
inline constexpr u32 kLoginAnswerRights = 192;
inline constexpr u32 kLoginAnswerAccountFlags = 204;
inline constexpr u32 kLoginAnswerDefinitionsTime = 244;
inline constexpr u32 kLoginAnswerOsVersion = 248;  // OSVERSIONINFOA, 148 bytes
inline constexpr u32 kLoginAnswerOsVersionSize = 148;
inline constexpr u32 kLoginAnswerServerVersion = 396;
inline constexpr u32 kLoginAnswerServerBuild = 400;
inline constexpr u32 kServerVersion = 3;
inline constexpr u32 kServerBuild = 225;
// MSG_LOGIN_INFO answer: d8 sessions, d9 a word of the shared record.
inline constexpr u32 kLoginInfoConfigWord = 36;
// MSG_TASK_OP.
inline constexpr u32 kTaskOpFlagByte = 36;
inline constexpr u32 kTaskOpText = 37;
inline constexpr u32 kTaskOpTextSize = 304 - 37;
inline constexpr u32 kTaskOpOwnerName = 37;
inline constexpr u32 kTaskOpGroupName = 69;
inline constexpr u32 kTaskOpOwnerFieldSize = 32;
inline constexpr u32 kTaskOpProvider = 304;
// MSG_TASK_UPDATE / MSG_SECURITY_UPDATE.
inline constexpr u32 kUpdatePath = 32;
inline constexpr u32 kUpdatePathSize = 260;
// MSG_TASK_CHANGED: task state block.
inline constexpr u32 kTaskChangedState = 32;
// MSG_TASK_PROPERTY.
inline constexpr u32 kPropertyName = 36;
inline constexpr u32 kPropertyNameSize = 130;
inline constexpr u32 kPropertyValue = 166;
inline constexpr u32 kPropertyValueSize = 390;
// MSG_OBJECT_RESULT.
inline constexpr u32 kResultObjectName = 32;
inline constexpr u32 kResultObjectNameSize = 260;
inline constexpr u32 kResultData24 = 292;
inline constexpr u32 kResultValue316 = 316;
inline constexpr u32 kResultValue320 = 320;
inline constexpr u32 kResultVirusName = 324;
inline constexpr u32 kResultVirusNameSize = 48;
inline constexpr u32 kResultFlags = 372;
// Its flags. A container whose members were queued ahead of it is reported after them.
inline constexpr u32 kResultQueued = 0x80000000u;
inline constexpr u32 kResultContainerFirst = 0x10;  // members were queued ahead of it
inline constexpr u32 kResultMember = 0x1;
inline constexpr u32 kResultPackedMember = 0x2;  // member of a container other than an executable
inline constexpr u32 kResultKnown = 0x4;         // the integrity engine knows the file
inline constexpr u32 kResultFixedDisk = 0x8;     // a plain file on a fixed disk
inline constexpr u32 kResultValue376 = 376;
// MSG_TASK_STATISTICS / MSG_WORK_DATA: 72 bytes at 32.
inline constexpr u32 kStatisticsData = 32;
inline constexpr u32 kStatisticsDataSize = 72;
// The job's objects that were not checked: for their type (the task's file types), for a size
// bound of the unpacking module. Then the server's eight counters and the job's eight.
inline constexpr u32 kStatisticsSkippedType = 32;
inline constexpr u32 kStatisticsSkippedSize = 36;
inline constexpr u32 kStatisticsServer = 40;
inline constexpr u32 kStatisticsJob = 72;
// MSG_FILE_ACTION.
inline constexpr u32 kFileActionPath = 32;
inline constexpr u32 kFileActionPathSize = 260;
inline constexpr u32 kFileActionSecondPath = 292;
inline constexpr u32 kFileActionAction = 552;
inline constexpr u32 kFileActionValue556 = 556;
inline constexpr u32 kFileActionValue560 = 560;
inline constexpr u32 kFileActionValue564 = 564;
// MSG_FOLDER_CONTENT / MSG_FILE_INFO.
inline constexpr u32 kInfoPath = 32;
inline constexpr u32 kInfoPathSize = 260;
inline constexpr u32 kFileInfoData = 312;
inline constexpr u32 kFileInfoDataSize = 320;
// MSG_EMPTY_INTEGRITY notice (36 bytes used) / MSG_INTEGRITY_MAINTAINED: server address in d8.
inline constexpr u32 kEmptyIntegrityNoticeLength = 36;
inline constexpr u32 kIntegrityServerAddress = 32;
// MSG_PROFILE_GET / _WRITE / _FILE.
inline constexpr u32 kProfileSection = 32;
inline constexpr u32 kProfileKey = 64;
inline constexpr u32 kProfileFile = 96;
inline constexpr u32 kProfileNameSize = 32;
inline constexpr u32 kProfileValue = 128;
inline constexpr u32 kProfileValueSize = 260;
inline constexpr std::string_view kProfileTimeValue = "%%tm%%";
// MSG_REPAIR_FLOPPY_BOOT.
inline constexpr u32 kFloppyDrive = 36;
inline constexpr u32 kFloppyTexts = 37;
inline constexpr u32 kFloppyTextsSize = 359;
// MSG_COMPUTER_ID answer.
inline constexpr u32 kComputerIdData = 32;
inline constexpr u32 kComputerIdDataSize = 180;
// MSG_SECURITY_GET / _SET: the 228-byte user record.
inline constexpr u32 kSecurityUserRecord = 36;
inline constexpr u32 kSecurityUserRecordSize = 228;
// MSG_CONFIG_CHANGED.
inline constexpr u32 kConfigChangedKind = 32;  // 0 language, 1 other settings
inline constexpr u32 kConfigChangedComputerId = 36;
inline constexpr u32 kConfigChangedLanguage = 40;

struct MessageInfo {
  u32 id;
  std::string_view name;
  u32 usedLength;  // of a request (or of the message where it is not a request)
};

inline constexpr std::array<MessageInfo, 43> kMessageTable{{
    {MSG_LOGIN, "MSG_LOGIN", 404},
    {MSG_LOGOUT, "MSG_LOGOUT", 32},
    {MSG_DISTRIBUTE, "MSG_DISTRIBUTE", 0},  // as the wrapped message
    {MSG_LOGIN_INFO, "MSG_LOGIN_INFO", 32},
    {MSG_LOGIN_EX, "MSG_LOGIN_EX", 404},
    {MSG_START_TCPIP, "MSG_START_TCPIP", 32},
    {MSG_TASK_OP, "MSG_TASK_OP", 308},
    {MSG_TASK_SAVE, "MSG_TASK_SAVE", 32},
    {MSG_STOP_CLIENTS, "MSG_STOP_CLIENTS", 36},
    {MSG_TASK_UPDATE, "MSG_TASK_UPDATE", 292},
    {MSG_TASK_CHANGED, "MSG_TASK_CHANGED", 496},
    {MSG_SESSION_CLOSED, "MSG_SESSION_CLOSED", 32},
    {MSG_TASK_PROPERTY, "MSG_TASK_PROPERTY", 556},
    {MSG_OBJECT_RESULT, "MSG_OBJECT_RESULT", 380},
    {MSG_TASK_STATISTICS, "MSG_TASK_STATISTICS", 104},
    {MSG_RESULTS_CLOSE, "MSG_RESULTS_CLOSE", 32},
    {MSG_FILE_ACTION, "MSG_FILE_ACTION", 568},
    {MSG_VALIDATE_RIGHTS, "MSG_VALIDATE_RIGHTS", 32},
    {MSG_FOLDER_CONTENT, "MSG_FOLDER_CONTENT", 632},
    {MSG_FILE_INFO, "MSG_FILE_INFO", 632},
    {MSG_EMPTY_INTEGRITY, "MSG_EMPTY_INTEGRITY", 32},  // 36 as a notice
    {MSG_INTEGRITY_MAINTAINED, "MSG_INTEGRITY_MAINTAINED", 36},
    {MSG_PROFILE_GET, "MSG_PROFILE_GET", 388},
    {MSG_PROFILE_WRITE, "MSG_PROFILE_WRITE", 388},
    {MSG_PROFILE_FILE, "MSG_PROFILE_FILE", 388},
    {MSG_WORK_DATA, "MSG_WORK_DATA", 104},
    {MSG_UPDATE_NOW, "MSG_UPDATE_NOW", 32},
    {MSG_REPAIR_FLOPPY_BOOT, "MSG_REPAIR_FLOPPY_BOOT", 396},
    {MSG_COMPUTER_ID, "MSG_COMPUTER_ID", 212},
    {MSG_DEFINITIONS_VERSION, "MSG_DEFINITIONS_VERSION", 36},
    {MSG_UPDATE_REFRESH, "MSG_UPDATE_REFRESH", 32},
    {MSG_SECURITY_SAVE, "MSG_SECURITY_SAVE", 32},
    {MSG_SECURITY_COUNT, "MSG_SECURITY_COUNT", 264},
    {MSG_SECURITY_GET, "MSG_SECURITY_GET", 264},
    {MSG_SECURITY_SET, "MSG_SECURITY_SET", 264},
    {MSG_SECURITY_DELETE, "MSG_SECURITY_DELETE", 264},
    {MSG_SECURITY_UPDATE, "MSG_SECURITY_UPDATE", 292},
    {MSG_LOCAL_TASK_NOTICE, "MSG_LOCAL_TASK_NOTICE", 1584},
    {MSG_LOCAL_FREE_CHANNEL, "MSG_LOCAL_FREE_CHANNEL", 1584},
    {MSG_LOCAL_SERVER_CLOSED, "MSG_LOCAL_SERVER_CLOSED", 1584},
    {MSG_CMDSCAN_ESCAPE, "MSG_CMDSCAN_ESCAPE", 1584},
    {MSG_CMDSCAN_SHOW_VIRUS_LIST, "MSG_CMDSCAN_SHOW_VIRUS_LIST", 1584},
    {MSG_CONFIG_CHANGED, "MSG_CONFIG_CHANGED", 1584},
}};

// The table entry of a message id, or null for an id nobody defines.
inline constexpr const MessageInfo* findMessageInfo(u32 id) {
  for (const auto& m : kMessageTable) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// Used length of a request with this id; 0 for an unknown id (and for MSG_DISTRIBUTE).
inline constexpr u32 messageUsedLength(u32 id) {
  const MessageInfo* m = findMessageInfo(id);
  return m ? m->usedLength : 0;
}
