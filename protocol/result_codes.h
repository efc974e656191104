// Result codes that travel in a message's status word (Win32 numbers and the product's RC_*
// codes) and the client libraries' ERROR_QN_* codes, which never travel in a message.
#pragma once
#include "platform/win/types.h"

inline constexpr u32 RC_CLIENT_NOT_STARTED = 34500;
inline constexpr u32 RC_NOT_LOGGED_IN = 34501;
inline constexpr u32 RC_PEER_UNREACHABLE = 34505;
inline constexpr u32 RC_EXCEPTION = 34510;
inline constexpr u32 RC_BAD_LOGIN = 34513;
inline constexpr u32 RC_ACCESS_DENIED = 34515;
inline constexpr u32 RC_UNKNOWN_MESSAGE = 34517;
inline constexpr u32 RC_NOT_SCANNED = 34518;
inline constexpr u32 RC_VIRUS_FOUND = 34520;
inline constexpr u32 RC_CHANGED = 34521;
inline constexpr u32 RC_NOT_FOR_ENGINE = 34522;
inline constexpr u32 RC_REPAIR_FAILED = 34523;
inline constexpr u32 RC_UNCHANGED = 34524;
inline constexpr u32 RC_ENGINE_EXCEPTION = 34525;
inline constexpr u32 RC_SEGMENT_EXCEPTION = 34526;
inline constexpr u32 RC_NO_DEFINITIONS = 34535;
inline constexpr u32 RC_SEGMENT_UNREADABLE = 34527;
inline constexpr u32 RC_BOOT_SEGMENT_EXCEPTION = 34528;
inline constexpr u32 RC_BOOT_SEGMENT_UNREADABLE = 34529;
inline constexpr u32 RC_DOCUMENT_UNREADABLE = 34531;
inline constexpr u32 RC_REPAIRED = 34534;
inline constexpr u32 RC_DOCUMENT_ENCRYPTED = 34536;
inline constexpr u32 RC_NO_DECISION = 34538;
inline constexpr u32 RC_SCAN_DELETED_EXCEPTION = 34580;
inline constexpr u32 RC_DB_OPEN = 34581;
inline constexpr u32 RC_INTEGRITY_EMPTY = 34583;
inline constexpr u32 RC_NO_REPAIR_DATA = 34584;
inline constexpr u32 RC_DB_ERROR = 34590;
inline constexpr u32 RC_DB_WRITE = 34591;
inline constexpr u32 RC_NOT_IN_DB = 34592;
inline constexpr u32 RC_INTEGRITY_UNAVAILABLE = 34593;
inline constexpr u32 RC_UNPACK_FAILED = 34602;
inline constexpr u32 RC_NOT_FOR_MEMBER = 34603;
inline constexpr u32 RC_ARCHIVE_WRITE = 34604;
inline constexpr u32 RC_CONTAINER_IN_USE = 34605;
// A file action found the object changed or replaced since it was reported; nothing was done.
inline constexpr u32 RC_OBJECT_CHANGED = 34606;
// An object a bound of the unpacking module left not fully checked: a container nested deeper
// than the depth bound, a member larger (or expanding more) than the member bound, a container
// with more members or more bytes of members than its bounds.
inline constexpr u32 RC_LIMIT_DEPTH = 34613;
inline constexpr u32 RC_LIMIT_SIZE = 34614;
inline constexpr u32 RC_LIMIT_COUNT = 34615;
inline constexpr u32 RC_LIMIT_TOTAL = 34616;
// A compressed file or archive of a format that no pack opens: only its own bytes were checked.
inline constexpr u32 RC_FORMAT_NOT_OPENED = 34617;
// A container nested so deep that its members' names no longer fit a member name.
inline constexpr u32 RC_NAMES_TOO_LONG = 34618;
inline constexpr u32 RC_MEMBER_SKIPPED = 34611;

inline constexpr u32 ERROR_QN_LINK_START = 0x7FE00000u;
inline constexpr u32 ERROR_QN_SERVER_START = 0x7FE00001u;
inline constexpr u32 ERROR_QN_PROCESS_THREAD = 0x7FE00004u;
inline constexpr u32 ERROR_QN_NO_LANGUAGE_MODULE = 0x7FE00019u;
inline constexpr u32 ERROR_QN_CLEAN_THREAD = 0x7FE0001Bu;
inline constexpr u32 ERROR_QN_CANCELLED = 0x7FE01000u;
inline constexpr u32 ERROR_QN_NOT_AVAILABLE = 0x7FE01001u;
inline constexpr u32 ERROR_QN_SERVER_BUSY = 0x7FE01002u;
inline constexpr u32 ERROR_QN_EVENT_CREATE = 0x7FE01005u;
inline constexpr u32 ERROR_QN_CLIENT_STOPPING = 0x7FE01009u;
inline constexpr u32 ERROR_QN_TASK_NOT_FOUND = 0x7FE02000u;
inline constexpr u32 ERROR_QN_TASK_RUNNING = 0x7FE02001u;
