// QnSyncLink: the synchronous client. One client object per process starts QnLink with
// sclAddMessage as its host callback, queues every delivered body for the program's callback, and
// turns each request into a call that waits for its answer (or the time-out) and copies the answer
// fields out. Also the records of found objects and the file operations on them.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "client/sync/msg_processing.h"
#include "core/export.h"
#include "platform/res/resource_module.h"
#include "platform/win/types.h"
#include "protocol/message.h"

// sclInitClient flags.
inline constexpr u32 SCL_NO_SERVER_START = 0x1;       // do not start the scanning server
inline constexpr u32 SCL_SERVER_CHECK_TIMEOUT = 0x2;  // time-outs ask the server whether it lives

// One object reported by a MSG_OBJECT_RESULT.
struct FoundItem {
  char* moveTarget;  // copy of the move target made by sclFileMove (malloc); the caller frees it
  u32 flags;         // FOUND_* bits, the operation in bits 28-31, the result's low flag byte
  u32 status;        // scan result other than virus/changed; after an operation, its status
  u32 value320;
  u32 value376;
  u32 value316;  // change bits 0x800 and 0x1000 select the repair kind
  u32 session;
  const u32* taskRecord;  // caller-owned; its third word is the task handle (FOUND_TASK_VALID)
  u8 data[48];            // virus name, or the change data of a changed file
  char name[260];         // object name
};

inline constexpr u32 FOUND_VIRUS = 1u << 24;
inline constexpr u32 FOUND_CHANGED = 1u << 25;
inline constexpr u32 FOUND_OP_REQUESTED = 1u << 26;
inline constexpr u32 FOUND_TASK_VALID = 1u << 27;
inline constexpr u32 FOUND_OP_SHIFT = 28;
inline constexpr u32 FOUND_OP_DELETE = 1;
inline constexpr u32 FOUND_OP_MOVE = 2;
inline constexpr u32 FOUND_OP_REPAIR = 3;
inline constexpr u32 FOUND_OP_ACCEPT = 4;
inline constexpr u32 FOUND_OP_IGNORE = 5;

// Modes of the file operations.
inline constexpr u32 SCL_MODE_WAIT = 0;               // send and wait for the answer
inline constexpr u32 SCL_MODE_NO_WAIT = 0xFFFFFFFFu;  // send without waiting (tag 0)

// The process's client object: the queue with its synchro records, and how it was started.
class CSyncClient : public CSynchroMsgProcessing {
 public:
  static constexpr u32 kNoServerStart = 0x1;
  static constexpr u32 kServerCheck = 0x2;
  static constexpr u32 kLinkStarted = 1u << 29;
  static constexpr u32 kQueueReady = 1u << 31;

  ~CSyncClient() override;
  u32 m_flags = 0;
};

// The operating-system record a server sends with its login answer (148 bytes).
struct OSVERSIONINFOA {
  u32 dwOSVersionInfoSize;
  u32 dwMajorVersion;
  u32 dwMinorVersion;
  u32 dwBuildNumber;
  u32 dwPlatformId;  // 1 Windows 9x, 2 the NT family (also a Linux server)
  char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

// Measures the width of a text for sclDoFitFileName (pixels of a font, cells of a terminal).
struct SclTextMeasure {
  int (*extent)(void* context, const char* text, size_t length);
  void* context;
};

// Report files: a descriptor open for appending, or -1 for no report (every call then does
// nothing).
using ReportFile = int;
inline constexpr ReportFile kNoReportFile = -1;

// Library start (use-counted): starts QnCore and, when asked, loads the language module of the
// user's locale. 0, QnCore's error, or ERROR_QN_NO_LANGUAGE_MODULE (nothing stays started).
QN_API u32 sclInitLibrary(bool loadLanguage);
// What a failed sclInitLibrary means for a user at a terminal, in words (no trailing full stop).
QN_API std::string sclInitFailureText(u32 rc);
// The last call frees the language module and returns qncoreClose's result; others give 0.
QN_API u32 sclFreeLibrary();

// The current locale: 1029, 1031 or 1033.
QN_API u32 sclGetLanguage();
// The loaded language module (null before sclInitLibrary(true)); valid until the last
// sclFreeLibrary or the next successful sclReloadLanguage.
QN_API const plat::ResourceModule* sclGetLanguageModule();
// Loads the module of another locale; on success the old one is freed and the locale stored.
// False, and nothing changed, when it cannot be loaded.
QN_API bool sclReloadLanguage(u32 locale);
// Makes a locale current and stores it (user hive, else the ini); 0 or the store's error.
QN_API u32 sclSaveLocale(u32 locale);
// out (260): the program folder, '/', and the current locale's language folder name. 87 and an
// empty out when the ini names a folder that is not a single name under the program folder.
QN_API u32 sclCreateLanguageFolder(char* out);
// The ini value [Common] LangFolder<locale in 4 hex digits> (empty by default); its length.
QN_API u32 sclGetLanguageName(u32 locale, char* out, u32 size);
// Loads the module that format names with the current language folder in its one "%s" (for
// example "%s/QnLangSC.so"), under the same trust rules as the language module. Null with the
// last error set on failure; free it with sclFreePrivateResources.
QN_API plat::ResourceModule* sclLoadPrivateResources(const char* format);
QN_API void sclFreePrivateResources(plat::ResourceModule* module);

// The display form of an object name, in place in name[260] (cut to fit): special objects become
// texts of the language module, with a computer name a path becomes "\\computer\path".
QN_API u32 sclCreateFriendFileName(char* name, const char* computer);
// Shortens path in place by putting "..." for middle folders until it fits width; measure null
// counts characters. Returns the width of the (shortened) path, or width when it already fit.
QN_API int sclDoFitFileName(const SclTextMeasure* measure, char* path, int width);
// out (260): the system a server runs (its login record), or this computer's when info is null.
QN_API u32 sclObtainOSString(const OSVERSIONINFOA* info, char* out);
// The user's own folder for moved files ($XDG_DATA_HOME/quarn32/moved/, mode 0700, made when
// missing) with a trailing '/'; its length (0 and out empty when it does not fit or cannot be
// made).
QN_API u32 sclObtainDefaultMoveFolder(char* out, u32 size);
// Fills a new task as the special task of a type (1, 2, 4, 8, 16, 64, 128); 5 for other types,
// else 0 or the status of the first property that could not be set.
QN_API u32 sclCreateSpecialTask(u32 session, u32 task, u32 type);

// Report files. The name: "*" is the task's name (':', '*', '?', '/' and '\\' made blanks) with
// ".rpt" in the data folder; a bare name goes to the log folder (".rpt" added when it has no
// '.'); a path is only expanded. 0, or 206 and an empty out when the name passes 259 bytes.
QN_API u32 sclCreateReportFileName(char* out, const char* name, const char* taskName);
// Opens or creates the report (disposition as CreateFile: 1 new, 2 always new, 3 existing,
// 4 open or create, 5 truncate existing) and writes its header; kNoReportFile on failure.
QN_API ReportFile sclCreateReportFile(const char* path, const char* taskName, u32 disposition,
                                      time_t ignored);
// One line for an object: from the result body when given, else from the item.
QN_API void sclProcessReport(ReportFile file, const FoundItem* item, const void* body);
// String id formatted with a and b, and CR LF. 1 when written, else 0.
QN_API u32 sclProcessReportPar(ReportFile file, u32 id, u32 a, u32 b);
// One line for the operation done on an item; the item's operation bits when none is written.
QN_API u32 sclProcessOper(ReportFile file, const FoundItem* item);
// The summary lines of the counters (11) the mask selects.
QN_API void sclReportSummaryTable(ReportFile file, u32 mask, const u32* counters);
// Writes the end line with the processing time since start, closes the file and sets *file to
// kNoReportFile. 1 when closed, 0 when nothing was open, or when a write to the report or its
// close failed (the last error then says why).
QN_API u32 sclFreeReportFile(ReportFile* file, time_t start);
// Warns, through the shared user-interface library when it is installed, that a disk lies in the
// drive (a root path such as "/media/floppy/"). 0 when that library cannot be loaded, else
// whether it could be unloaded again.
QN_API u32 sclDiskettePresent(const char* drive);

QN_API u32 sclInitClient(MsgCallback callback, u32 flags, u32 timeoutMs);
QN_API u32 sclFreeClient(bool stopServer);
QN_API SynchroTimeoutCallback sclSetTimeoutCallback(SynchroTimeoutCallback callback);
QN_API u32 sclAddMessage(void* body);
QN_API u32 sclUserProcessMessage(void* body);
QN_API u32 sclFlushMessages();
QN_API u32 sclGetSynchroId();
QN_API void sclThreadTerminated(u32 threadId);
QN_API bool sclSetClientPriority(int priority);

QN_API u32 sclLogin(const u32* serverAddress, const char* user, const char* group,
                    const char* password, void* out);
QN_API u32 sclLogout(u32 session);
QN_API u32 sclNewTask(u32 session, u32 flags);
QN_API u32 sclCopyTask(u32 session, u32 task, u32 flags);
QN_API u32 sclDeleteTask(u32 session, u32 task);
QN_API u32 sclLockTask(u32 session, u32 task, u32 lock, u32 rightsFlag);
QN_API u32 sclFlushTask(u32 session, u32 task);
QN_API u32 sclSetTaskOwnerShip(u32 session, u32 task, const char* owner, const char* group);
QN_API u32 sclSetProperty(u32 session, u32 task, const char* name, const char* value);
QN_API u32 sclAddProperty(u32 session, u32 task, const char* name, const char* value);
QN_API u32 sclDelProperty(u32 session, u32 task, const char* name, u32 flags);
QN_API u32 sclGetProperty(u32 session, u32 task, const char* name, char* out, u32* size);
// Every property of a task as (name, value) pairs in the task's order; values come cut to 389
// characters as the server sends them.
QN_API u32 sclEnumProperties(u32 session, u32 task,
                             std::vector<std::pair<std::string, std::string>>* out);
QN_API u32 sclTaskExecPrepare(u32 session, u32 task);
QN_API u32 sclTaskExecClean(u32 session, u32 task);
QN_API u32 sclTaskExecStart(u32 session, u32 task, u32 flags);
QN_API u32 sclTaskExecStop(u32 session, u32 task);
QN_API u32 sclTaskExecPause(u32 session, u32 task);
QN_API u32 sclTaskExecContinue(u32 session, u32 task);
QN_API u32 sclTaskProviderPause(u32 session, u32 task, u32 provider);
QN_API u32 sclTaskProviderContinue(u32 session, u32 task, u32 provider);
QN_API u32 sclTaskProviderStop(u32 session, u32 task, u32 provider, u32 flag);
QN_API u32 sclValidateAccessRights(u32 session, u32 task, u32 rights);
QN_API u32 sclResultsClose(u32 session, u32 value);
QN_API u32 sclRepairFloppyBoot(u32 session, char drive, u32 kind, const char* text1,
                               const char* text2);
QN_API u32 sclFileInfo(u32 session, const char* path, void* out);
QN_API u32 sclGetComputerId(u32 session, void* out);
QN_API u32 sclRetrieveWorkData(u32 session, void* out);
QN_API u32 sclSecurityGetSize(u32 session, u32* count);
QN_API u32 sclSecurityGetObject(u32 session, u32 index, void* out);
QN_API u32 sclSecuritySetObject(u32 session, u32 index, const void* record);
QN_API u32 sclSecurityDelObject(u32 session, u32 index);
QN_API u32 sclInitializeTCPIP(u32 session, u32 enable);
QN_API u32 sclSendMessage(u32 session, void* body);
QN_API u32 sclTaskExecFeed(u32 session, u32 task, const char* objectName, void* out);
QN_API u32 sclGetProfileString(u32 session, const char* section, const char* key, char* out,
                               u32 size, const char* def, const char* file);
QN_API u32 sclWriteProfileString(u32 session, const char* section, const char* key,
                                 const char* value, const char* file);
QN_API u32 sclGetTaskNames(u32 session, u32 flags);
QN_API u32 sclSystemResults(u32 ignored1, u32 ignored2);

QN_API u32 sclInitResult(FoundItem* out, const void* body);
QN_API u32 sclFileAccept(u32 mode, FoundItem* item);
QN_API u32 sclFileIgnore(u32 mode, FoundItem* item);
QN_API u32 sclFileDelete(u32 mode, FoundItem* item, u32 flags);
QN_API u32 sclFileMove(u32 mode, FoundItem* item, const char* target, u32 flags);
QN_API u32 sclFileRepair(u32 mode, FoundItem* item, u32 flags);

QN_API u32 sclTranslateTaskState(u32 state, const void* taskStateBlock);
QN_API bool sclCheckQDFTime(u32 time);
