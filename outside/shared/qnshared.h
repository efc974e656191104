// QnShared, the shared user-interface library, headless core: the program's connections to its
// scanning servers and their message callback, the lists of servers, groups and tasks, logins,
// feed and repair tasks, command lines run on findings, error texts and message boxes. Settings
// (CConfigInfo), the event log (CLog) and the second-instance check have headers of their own.
// Message boxes go to standard error until the library has windows.
//
// Lists: walk them only between comLock*(1) and comLock*(0) of the same list; records stay valid
// while the list is locked (task records also while a reference from comFindTask is held).
#pragma once
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "core/export.h"
#include "platform/win/registry.h"
#include "platform/win/types.h"

// A notice of the library to its program's callback (never sent to a server): a server became
// known (d2 0) or could not be reached (d2 the error); d5 the session when logged in, the server's
// IPv4 address (network order) at byte 32 and its name at byte 36.
inline constexpr u32 MSG_LOCAL_SERVER_KNOWN = 0x508003;

// comInitialize flags.
inline constexpr u32 COM_LIST_TASKS = 0x1;   // ask the local server for its tasks after the login
inline constexpr u32 COM_LOCAL_LOGIN = 0x2;  // log in to the local server (starting it when needed)
inline constexpr u32 COM_LOCAL_ONLY = 0x4;   // log in to the local server, no task listing
inline constexpr u32 COM_SERVER_NOTICES = 0x10;  // tell the callback about known servers

// Message-box flags of ErrorMessage.
inline constexpr u32 MB_QN_ERROR = 0x20000;
inline constexpr u32 MB_QN_WARNING = 0x40000;
inline constexpr u32 MB_QN_NOTICE = 0x80000;

struct _GROUP;

inline constexpr u32 COMPUTER_RIGHT_ADMIN = 0x1;  // accountFlags: administrator there

// One scanning server the program knows.
struct _SComputer {
  u32 connection = 0;  // session of the login, 0 when not logged in
  u32 address = 0;     // IPv4 in network order; 0 the local server
  u32 flags = 0;       // COMPUTER_* bits
  std::string name;    // computer name
  std::string dnsName;
  std::string user, group, domain;  // of the login
  time_t loginTime = 0;
  OSVERSIONINFOA os{};  // from the login answer
  u32 serverVersion = 0;
  u32 serverBuild = 0;
  u32 definitionsTime = 0;  // of the server's virus definitions, from the login answer
  u32 rights[3] = {};       // the login's task rights: owner, group, others
  u32 accountFlags = 0;     // the login's rights word, its account flags (bit 0: administrator)
  u32 feedTask = 0;         // made by comCreateFeedTask; deleted at the logout
  u32 connected = 0;        // a connection of another kind than a login (non-zero)
  _GROUP* owner = nullptr;  // its group; null (or the hidden group) for none
  _SComputer* next = nullptr;
};
inline constexpr u32 COMPUTER_LOGGED_IN = 0x1;
inline constexpr u32 COMPUTER_LOCAL = 0x2;
inline constexpr u32 COMPUTER_LISTED = 0x4;  // the task listing has ended
inline constexpr u32 COMPUTER_INTEGRITY_DB = 0x8;  // an integrity database may be made there
inline constexpr u32 COMPUTER_QDF_WARNED = 0x40;  // the program warned about its definitions
inline constexpr u32 COMPUTER_NO_LOGINS = 0x80;   // the computer takes no logins

// Orders names without regard to ASCII case.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// A group of computers. The record lives until the library ends (a removed group is unlisted,
// never freed), so pointers held by windows stay valid. parent, flags and the filter change only
// under comLockGroups; members only under `lock`.
struct _GROUP {
  _GROUP* parent = nullptr;  // the group it is created in; null at the top
  u32 flags = 0;             // GROUP_* bits
  u8 ipMask[4] = {255, 255, 255, 255};  // first field of the dotted form first
  u8 ipAddress[4] = {};
  std::string name;
  std::string nameMask;  // wildcards of the computer names it takes
  std::recursive_mutex lock;
  std::map<std::string, _SComputer*, NoCaseLess> members;  // a record may be null
  _GROUP* next = nullptr;
};
inline constexpr u32 GROUP_CHANGED = 0x1;
inline constexpr u32 GROUP_BY_NAME = 0x2;  // new computers match the name mask, else the address
inline constexpr u32 GROUP_HIDDEN = 0x4;   // the "no group" record

// One task of a connected server, kept current from its MSG_TASK_CHANGED notices.
struct _STask {
  u32 task = 0;
  u32 session = 0;
  std::string name;
  u32 flags = 0;      // TASKREC_* bits of the notices; higher bits belong to the program
  u32 typeFlags = 0;  // the task's FlagsType when the program reads it
  _SComputer* computer = nullptr;
  void* object = nullptr;  // the program's own task object
  u8 block[464] = {};      // the last task state block
  int refs = 0;            // comFindTask references (under the task lock)
  u32 id = 0;              // names the record in MSG_LOCAL_TASK_NOTICE (never reused)
  _STask* next = nullptr;
};
inline constexpr u32 TASKREC_RUNNING = 0x1;
inline constexpr u32 TASKREC_PAUSED = 0x2;
inline constexpr u32 TASKREC_HELD = 0x20;
inline constexpr u32 TASKREC_BEGUN = 0x100;
inline constexpr u32 TASKREC_REMOVING = 0x200;

// Library start and end (use-counted). 0 or an error.
QN_API u32 comInitLibrary();
QN_API u32 comFreeLibrary();
// 0, or 0x7FE01007 when the system lacks something the suite would like to have (a warning).
QN_API u32 comCheck();

// Connects the program: starts the synchronous client with the library's callback thread, which
// hands every message body to callback (valid during the call only), and does what flags ask.
// 0 or the first error (nothing stays started then).
QN_API u32 comInitialize(u32 flags, MsgCallback callback);
// Logs out of every server and stops the client; bit 0 also stops the local server.
QN_API u32 comRelease(u32 flags);
// A record that holds a program task object is not dropped at once when its task or login goes:
// it gets TASKREC_REMOVING and the callback a MSG_LOCAL_TASK_NOTICE with the record's id in d6.
// The program lets go of its object and hands the notice to comProcessMessage, which drops the
// record (freed at its last reference). MSG_LOCAL_SERVER_CLOSED (d5 a session) is handled like
// a MSG_LOGOUT of that session.
//
// The library's handling of a message: keeps the lists current. *inOut is the record the message
// concerns (in: the one the caller found, or null; out: the record, or null when the task went
// away or the server is not known). Returns true.
QN_API bool comProcessMessage(const void* body, void** inOut);

// The program's client flags, the one word the library keeps of how its program ends; other bits
// are kept and mean nothing to the library. Sets, then clears bits; returns the new word.
inline constexpr u32 COM_CLOSING = 0x20;         // the program is closing
inline constexpr u32 COM_HANDING_OVER = 0x100;   // it hands over to the other console: comRelease
                                                 // then leaves the local engine running
QN_API u32 comModifyClientFlags(u32 set, u32 clear);

QN_API void comLockServers(int lock);
QN_API void comLockGroups(int lock);
QN_API void comLockTasks(int lock);
QN_API _SComputer* comGetFirstServer();
QN_API _SComputer* comGetNextServer(const _SComputer* computer);
QN_API _GROUP* comGetFirstGroup();
QN_API _GROUP* comGetNextGroup(const _GROUP* group);
QN_API _STask* comGetFirstTask();
QN_API _STask* comGetNextTask(const _STask* task);
// The session of the local server's login; 0 when there is none.
QN_API u32 comGetLocal();
QN_API _SComputer* comGetLocalServer();
QN_API _SComputer* comFindServerConn(u32 connection);
QN_API _SComputer* comFindServerAddr(const u8 address[4]);
QN_API _SComputer* comFindServerDNS(const char* name);
// The server whose computer id (qnscfgGetComputerID of its name) is id; null when none.
QN_API _SComputer* comFindServerId(u32 id);
// The record of a task record id (see MSG_LOCAL_TASK_NOTICE) with a reference; null when gone.
QN_API _STask* comFindTaskId(u32 id);
// A task record with a reference (give it back with comRefTask(record, -1)); null when unknown.
QN_API _STask* comFindTask(u32 task, u32 session);
QN_API void comRefTask(_STask* record, int delta);

// Groups. comGetNoGroup is the hidden record of the computers of no visible group; it is in no
// list. comNewGroup makes an unlisted record (empty filter) that comGroupOperation 0 lists or
// comDiscardGroup frees. comGroupOperation: 0 a new group (its members join it), 1 removed (its
// computers belong to no group, its subgroups move to its parent), 2 changed (oldName its former
// name; computers that left it belong to no group, its members join it). 0, or 87 for a bad call.
QN_API _GROUP* comGetNoGroup();
QN_API _GROUP* comNewGroup();
QN_API void comDiscardGroup(_GROUP* group);
QN_API u32 comGroupOperation(u32 operation, _GROUP* group, const char* oldName);
// The listed group of that name (without regard to case); null when none. Call under
// comLockGroups when the record is used afterwards.
QN_API _GROUP* comFindGroup(const char* name);
// Whether the group's filter takes the computer: its name against the name mask, or its address
// under the mask.
QN_API bool comMatchGroup(const _GROUP* filter, const _SComputer* computer);
// The computers whose group is group, appended to *out; their number.
QN_API u32 comObtainGroupComputers(const _GROUP* group, std::vector<_SComputer*>* out);
// A known computer by its name or network name (without regard to case); domain is unused.
QN_API _SComputer* comFindServerName(const char* domain, const char* name);

// Logs in to a server record (or, with none, to the local server) and fills *connection. 0, or the
// login's error. A record's connection becomes the session.
QN_API u32 comLogin(u32* connection, _SComputer* server, u32* result, const char* user,
                    const char* group, const char* password);
// Logs in to the server at an IPv4 address (network order) and adds it to the list.
QN_API u32 comFarLogin(const u32* address, u32 reserved, const char* user, u32 reserved2,
                       const char* password, void* owner);
// Logs in with the stored autologin credentials; when there are none or they fail, and the call
// may ask (not quiet, with an owner window, the window half loaded), asks the user until a login
// works or the user gives up (ERROR_QN_CANCELLED). Without anybody to ask: the stored login's
// result, or ERROR_QN_CANCELLED when there is none.
QN_API u32 Login(u32* session, _SComputer* server, bool quiet, u32* kind, void* owner);
QN_API u32 comLogout(u32 connection, _SComputer* server, u32 reserved);
// How a login is shown: "user (group)", then " on computer" or " on domain\computer" when known.
QN_API void comCreateLoggedUser(std::string* out, const char* user, const char* group,
                                const char* computer, const char* domain);
// Stops using a server that failed: ends its login (and its tasks' records); the record stays.
QN_API void comStopServer(_SComputer* server);

// Starts building the integrity database of a computer (null or the local one: this computer's
// server) with the builder program of the program folder, without waiting. 0 or the start error.
QN_API u32 comCreateDatabase(_SComputer* server);
// Before the task name is deleted or renamed: when it is the task the simple console runs as its
// resident one (the settings' text), the user is asked; ERROR_QN_CANCELLED unless the answer is
// yes (nobody to ask: no). 0 for any other task.
QN_API u32 comCheckSimpleResTask(const char* name, void* owner);

// The definitions time of the local server (seconds since 1970); 0 when not known.
QN_API u32 comGetLocalQDFTime();

// Feed and repair tasks.
// Makes and starts the server's feed task (kept in server->feedTask) unless it has one.
QN_API u32 comCreateFeedTask(_SComputer* server);
// Scans one object with a feed task; the MSG_OBJECT_RESULT bodies go into *results (free them
// with comFreeArray).
QN_API u32 comTaskExecFeed(u32 session, u32 feedTask, const char* object,
                           std::vector<MessageBody>* results);
QN_API void comFreeArray(std::vector<MessageBody>* results);
// Repairs a found object and waits for the answer; mode 0x10000 repair, 0x4000 remove all macros.
// The server repairs without a task of the client, so *repairTask (when given) stays as it is.
QN_API u32 comFileRepair(u32 reserved, _SComputer* server, u32* repairTask, FoundItem* item,
                         u32 mode);

// Task areas: every path becomes an InclAreas entry ('+' appended to a folder, '-' to a file, so
// the scan walks a folder with its subfolders and a file alone) and flagsArea the task's
// FlagsArea. The task must be locked by the session. 0, 206 (nothing set) when the entries pass
// the 389 bytes a property holds, or the first failing property's status.
QN_API u32 ChangeTaskAreasUNC(u32 session, u32 task, const std::vector<std::string>& paths,
                              u32 flagsArea);
// Makes path (260 bytes, in place) absolute; with PATH_RESOLVE_LINKS also through symbolic links
// and mounted names to the object's own path. 0, or 206 when the result does not fit.
inline constexpr u32 PATH_RESOLVE_LINKS = 0x400000;
QN_API u32 PathToUNC(char* path, u32 flags);

// Runs every command line for a finding, each without waiting. In a line %1 (also %s) stands for
// the object, %2 for the virus and %3 for the task; the line is split into words first, so a
// substituted text is always one argument, whatever it holds. 0 or the first start error.
QN_API u32 comRunCmdLines(const std::vector<std::string>& lines, const char* object,
                          const char* virus, const char* task);

// Error texts: the language module's text of a result code (35000 + n for 34500 + n), else the
// system text of a Win32 code, else string defaultId; its length.
QN_API u32 comObtainErrorString(u32 code, char* out, u32 size, u32 defaultId);
QN_API bool GetWin32ErrorString(u32 code, std::string* out);

// Message boxes: in a box of the window half (QnSharedUi) when a program with windows links it,
// else written to standard error. ErrorMessage shows string id formatted with text (its %s; a
// title may stand before a TAB); 0 and ERROR_QN_CANCELLED show nothing. Returns 1 (OK).
QN_API int ErrorMessage(u32 flags, u32 code, u32 id, void* owner, const char* text, int n);
// A question (string id formatted with text, or text alone): 6 yes, 7 no. Without windows there
// is nobody to say yes: 7.
QN_API int Confirm(u32 id, void* owner, const char* text);

// String values of the user's settings key; names ending in "Pass" come from the private
// credentials file (see credentials.h). Its length; empty out when missing.
QN_API u32 comLoadString(char* out, u32 size, const char* name);
// Passwords are not coded: they are kept in a file only their owner can read. Leaves text as it
// is, so calling it twice gives the text back as callers expect.
QN_API void CodeStringPassword(char* text);
// "3.0.225.4": the suite's version text.
QN_API const char* orxGetVersion();
// The OEM's web address, [Common] OEMHomepage of the settings file (empty when not set), into out
// (size bytes, always ended). Its length.
QN_API u32 orxGetOEMHomepage(char* out, u32 size);

// Windows start-up services with nothing to do here: the clipboard and drag and drop need no OLE
// set-up under Qt, the library registers no classes, and the suite shows no splash window. They
// keep the programs' start-up order; InitOleForQuarn32 answers 0.
QN_API u32 InitOleForQuarn32();
QN_API void FreeOleForQuarn32();
QN_API void comSelfRegister();
QN_API void CloseSplash();

// Infected objects.
// The lines of the language module that describe a virus by its detection attribute word (the
// first attribute byte low, the second above it), one per line; empty when it says nothing.
QN_API std::string CreateVirusDescription(u32 attributes);
// Where an infected object is moved: into folder (empty: the quarantine folder "Quarantine" of the
// data folder) under the object's own name, the member's name for a container member; with
// MOVE_NAME_UNIQUE ".1", ".2" ... is added while a file of that name is there.
inline constexpr u32 MOVE_NAME_UNIQUE = 0x200000;
QN_API std::string CreateMoveName(const std::string& object, const std::string& folder, u32 flags);
// The alert of an infection. It always becomes an alert-level entry of the system log naming the
// recipients, the user and the message. Recipients with a mail address ("SMTP:", "MS:" or "RAW:"
// entries, or a plain address) are also mailed through the SMTP relay of [Common] SmtpRelay, from
// [Common] AlertSender (default "Quarn32@<computer>"); a failed or impossible delivery is logged.
// Names without an address ("DOMAIN:", "CURRENT:", users and computers) have no messenger service
// on Linux: the log entry is their alert. Blocks while mailing, within the mail time limits.
QN_API void NetAlertMessage(const std::vector<std::string>& recipients, const std::string& user,
                            const std::string& message);

namespace qn::shared {

// A message box the library asks for: its MB_QN_* flags, title (may be empty), text, the text of
// the error code (empty when none), the owner window (or null) and whether it asks yes or no. The
// string id and its insertion come along for a window half that finds the text in the calling
// module's resources when the language module has none.
struct MessageRequest {
  u32 flags;
  std::string title;
  std::string text;
  std::string detail;
  void* owner;
  bool question;
  u32 id;
  std::string insert;
};
// Shows a box and answers the button (1 OK, 6 yes, 7 no), or -1 when it cannot show one now.
using MessagePresenter = int (*)(const MessageRequest& request);
// Installed by the window half; boxes go to standard error while none is (or a test sink is) set.
void setMessagePresenter(MessagePresenter presenter);

// Asks the user for a login to server (null: the local one) over owner and logs in: 0, the
// login's error, or ERROR_QN_CANCELLED. The window half installs one; Login uses it when no stored
// login serves and it may ask.
using LoginDialog = u32 (*)(u32* session, _SComputer* server, void* owner);
void setLoginDialog(LoginDialog dialog);

// The process's synchronous client callback that comInitialize registers (tests drive it).
u32 messageCallback(void* body, u32 context);

// Adds a server to the list (address in network order, COMPUTER_* flags); the network browser
// and tests that play servers without logging in use it.
_SComputer* addServer(u32 address, u32 flags, const std::string& name);

}  // namespace qn::shared

// Binary values of the registry. ReadRegistry fills data only when the stored value has exactly
// size bytes (13 for another size, 2 when missing); 0 on success.
QN_API u32 ReadRegistry(plat::HKEY key, const char* name, void* data, u32 size);
QN_API u32 WriteRegistry(plat::HKEY key, const char* name, const void* data, u32 size);
// The same for the user's settings key HKEY_CURRENT_USER "Software\Orlex Software\Quarn32\3.0"
// (window rectangles such as "FlowHelp").
QN_API u32 comLoadBinary(const char* name, void* data, u32 size);
QN_API u32 comSaveBinary(const char* name, const void* data, u32 size);

// A new mail in the user's mail program (xdg-email) to address with subject, each handed over
// as one argument; nothing else of a "mailto:" address (headers, attachments) goes on. 87 for an
// empty address or one that would read as an option, else 0 or the start error.
QN_API u32 SendMail(const char* address, const char* subject);
