// One builder per kind of request: each fills a zeroed body (id, used length, d4 = 1, tag and the
// request's fields) and hands it to the connection of the session. Texts longer than their field
// are cut to it; the lengths a request must not exceed are refused with 87 before anything is sent.
#include <cstring>
#include <string_view>

#include "client/link/link_internal.h"
#include "client/link/qnlink.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

// Length given to MessageBody::request for the requests that share one layout. It covers the whole
// layout, so a request that leaves some of its fields zero still declares the full length.
constexpr u32 kTaskOpLength = 308;
constexpr u32 kPropertyLength = 556;
constexpr u32 kFileActionLength = 568;
constexpr u32 kInfoLength = 632;
constexpr u32 kProfileLength = 388;
constexpr u32 kSecurityLength = 264;
constexpr u32 kFloppyLength = 396;
constexpr u32 kShortLength = 32;
// Low byte of a flags word. In task, property and file requests it holds the operation and the
// bits above it hold the caller's flags; elsewhere it narrows a u32 argument to a byte-sized yes
// or no.
constexpr u32 kLowByte = 0xFFu;

// A string_view must not be built from a null pointer, so null becomes an empty view whose size
// can be added up like any other.
std::string_view sv(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// An optional text: null or empty leaves the field zero.
void putText(MessageBody& b, u32 offset, u32 size, const char* s) {
  // Skipping the write relies on the body being zeroed by MessageBody::request. On the wire a null
  // text and an empty one are therefore the same.
  if (s && *s) b.setText(offset, size, s);
}

// Last step of the builders. Whatever sendToSession throws becomes RC_EXCEPTION, so a failed send
// reaches the caller of an exported function as a result code. The 87 for a session without a
// connection comes back through here unchanged.
u32 send(u32 session, MessageBody& b) {
  try {
    return qn::link::sendToSession(session, b);
  } catch (...) {
    return RC_EXCEPTION;
  }
}

// For requests that consist of nothing but their id: whatever the length covers beyond the common
// fields goes out as zeros.
u32 plain(u32 id, u32 length, u32 tag, u32 session) {
  MessageBody b = MessageBody::request(id, length, tag);
  return send(session, b);
}

// Returns the body unsent so that the caller can still add a provider, a text or a flag byte. A
// task of 0 is used by the requests that name no existing task, and subCommand may already carry
// flags above its low byte.
MessageBody taskOp(u32 tag, u32 task, u32 subCommand) {
  MessageBody b = MessageBody::request(MSG_TASK_OP, kTaskOpLength, tag);
  b.setHandle(task);
  b.setSubCommand(subCommand);
  return b;
}

u32 simpleTaskOp(u32 tag, u32 session, u32 task, u32 subCommand) {
  MessageBody b = taskOp(tag, task, subCommand);
  return send(session, b);
}

// Used for pause and continue; stopping a provider also needs the flag byte and so builds its own
// body.
u32 providerOp(u32 tag, u32 session, u32 task, u32 provider, u32 subCommand) {
  MessageBody b = taskOp(tag, task, subCommand);
  b.setU32(kTaskOpProvider, provider);
  return send(session, b);
}

// Merges caller flags with an operation. The low byte of flags is dropped, not refused: flags
// 0x0203 contribute 0x0200, so stray low bits cannot turn the request into another operation.
u32 withFlags(u32 flags, u32 subCommand) { return (flags & ~kLowByte) | subCommand; }

// The longest name accepted is kPropertyNameSize - 1 characters, which leaves room for the
// terminator. An empty name passes and goes out as a zero field.
bool propertyNameBad(const char* name) { return !name || std::strlen(name) >= kPropertyNameSize; }

u32 setOrAddProperty(u32 tag, u32 session, u32 task, const char* name, const char* value,
                     u32 subCommand) {
  // Refusing here keeps the text from being cut later: a shortened name could address a different
  // property. A null value is allowed and is sent like an empty one.
  if (propertyNameBad(name) || (value && std::strlen(value) >= kPropertyValueSize)) {
    return plat::kErrInvalidParameter;
  }
  MessageBody b = MessageBody::request(MSG_TASK_PROPERTY, kPropertyLength, tag);
  b.setHandle(task);
  b.setSubCommand(subCommand);
  putText(b, kPropertyName, kPropertyNameSize, name);
  putText(b, kPropertyValue, kPropertyValueSize, value);
  return send(session, b);
}

// Common part of the file requests. The action may carry flags above its low byte; the second path
// and the extra values stay zero unless the caller sets them afterwards. A null path is not
// refused but leaves the field zero.
MessageBody fileAction(u32 tag, u32 task, const char* path, u32 action, u32 value) {
  MessageBody b = MessageBody::request(MSG_FILE_ACTION, kFileActionLength, tag);
  b.setHandle(task);
  putText(b, kFileActionPath, kFileActionPathSize, path);
  b.setU32(kFileActionAction, action);
  b.setU32(kFileActionValue564, value);
  return b;
}

u32 changedFileAction(u32 tag, u32 session, const char* path, u32 result, u32 value, u32 task,
                      u32 action) {
  // This 0 means that nothing was sent, so no answer with this tag will follow; a caller that
  // waits for one has to check the result code itself first.
  if (result != RC_CHANGED) return 0;  // only a changed file is ignored or accepted
  MessageBody b = fileAction(tag, task, path, action, value);
  return send(session, b);
}

// Here the whole sub-command field is the index; no bits are set apart for flags as in the task
// requests.
u32 securityOp(u32 id, u32 tag, u32 session, u32 index) {
  MessageBody b = MessageBody::request(id, kSecurityLength, tag);
  b.setSubCommand(index);
  return send(session, b);
}

}  // namespace

QN_API u32 clnLoginInfo(u32 tag, u32 session) {
  return plain(MSG_LOGIN_INFO, kShortLength, tag, session);
}

// The names are not asked of one particular task, so the handle is 0.
QN_API u32 clnGetTaskNames(u32 tag, u32 session, u32 flags) {
  MessageBody b = taskOp(tag, 0, withFlags(flags, TASK_OP_GET_NAMES));
  return send(session, b);
}

QN_API u32 clnLockTask(u32 tag, u32 session, u32 task, u32 lock, u32 rightsFlag) {
  // Only the low byte of rightsFlag counts: 1 adds kTaskLockNoRight to the operation, while 0x100
  // is treated as 0.
  MessageBody b =
      taskOp(tag, task, (rightsFlag & kLowByte) ? (kTaskLockNoRight | TASK_OP_LOCK) : TASK_OP_LOCK);
  // The cast keeps the low byte of lock, so 0x100 would be sent as 0.
  b.bytes[kTaskOpFlagByte] = static_cast<u8>(lock);
  return send(session, b);
}

QN_API u32 clnGetTaskInfo(u32 tag, u32 session, u32 task) {
  return simpleTaskOp(tag, session, task, TASK_OP_GET_INFO);
}
QN_API u32 clnFlushTask(u32 tag, u32 session, u32 task) {
  return simpleTaskOp(tag, session, task, TASK_OP_FLUSH);
}
// There is no task to name yet, so the handle is 0.
QN_API u32 clnNewTask(u32 tag, u32 session, u32 flags) {
  return simpleTaskOp(tag, session, 0, withFlags(flags, TASK_OP_NEW));
}
QN_API u32 clnCopyTask(u32 tag, u32 session, u32 task, u32 flags) {
  return simpleTaskOp(tag, session, task, withFlags(flags, TASK_OP_COPY));
}
QN_API u32 clnDeleteTask(u32 tag, u32 session, u32 task) {
  return simpleTaskOp(tag, session, task, TASK_OP_DELETE);
}
QN_API u32 clnTaskExecPrepare(u32 tag, u32 session, u32 task) {
  return simpleTaskOp(tag, session, task, TASK_OP_EXEC_PREPARE);
}
QN_API u32 clnTaskExecClean(u32 tag, u32 session, u32 task) {
  return simpleTaskOp(tag, session, task, TASK_OP_EXEC_CLEAN);
}
QN_API u32 clnTaskExecStart(u32 tag, u32 session, u32 task, u32 flags) {
  // Unlike withFlags, this refuses flags that reach into the operation byte: 0x100 passes, 0x101
  // returns 87. The OR below can then not alter the operation.
  if (flags & kLowByte) return plat::kErrInvalidParameter;
  return simpleTaskOp(tag, session, task, flags | TASK_OP_EXEC_START);
}
QN_API u32 clnTaskExecStop(u32 tag, u32 session, u32 task) {
  return simpleTaskOp(tag, session, task, TASK_OP_EXEC_STOP);
}
QN_API u32 clnTaskExecPause(u32 tag, u32 session, u32 task) {
  return simpleTaskOp(tag, session, task, TASK_OP_EXEC_PAUSE);
}
QN_API u32 clnTaskExecContinue(u32 tag, u32 session, u32 task) {
  return simpleTaskOp(tag, session, task, TASK_OP_EXEC_CONTINUE);
}

QN_API u32 clnFeedTask(u32 tag, u32 session, u32 task, const char* objectName) {
  MessageBody b = taskOp(tag, task, TASK_OP_FEED);
  putText(b, kTaskOpText, kTaskOpTextSize, objectName);
  return send(session, b);
}

QN_API u32 clnSetTaskOwnership(u32 tag, u32 session, u32 task, const char* owner,
                               const char* group) {
  // Owner and group have fields of the same size; each is cut on its own, and a null one leaves
  // its field zero.
  MessageBody b = taskOp(tag, task, TASK_OP_SET_OWNER);
  putText(b, kTaskOpOwnerName, kTaskOpOwnerFieldSize, owner);
  putText(b, kTaskOpGroupName, kTaskOpOwnerFieldSize, group);
  return send(session, b);
}

QN_API u32 clnTaskProviderStop(u32 tag, u32 session, u32 task, u32 provider, u32 flag) {
  MessageBody b = taskOp(tag, task, TASK_OP_PROVIDER_STOP);
  b.setU32(kTaskOpProvider, provider);
  // The same byte that clnLockTask uses for its lock value; only the low byte of flag is sent.
  b.bytes[kTaskOpFlagByte] = static_cast<u8>(flag);
  return send(session, b);
}

QN_API u32 clnTaskProviderPause(u32 tag, u32 session, u32 task, u32 provider) {
  return providerOp(tag, session, task, provider, TASK_OP_PROVIDER_PAUSE);
}

QN_API u32 clnTaskProviderContinue(u32 tag, u32 session, u32 task, u32 provider) {
  return providerOp(tag, session, task, provider, TASK_OP_PROVIDER_CONTINUE);
}

QN_API u32 clnValidateAccessRights(u32 tag, u32 session, u32 task, u32 rights) {
  MessageBody b = MessageBody::request(MSG_VALIDATE_RIGHTS, kShortLength, tag);
  b.setHandle(task);
  b.setParam(rights);
  return send(session, b);
}

QN_API u32 clnResultsClose(u32 tag, u32 session, u32 value) {
  MessageBody b = MessageBody::request(MSG_RESULTS_CLOSE, kShortLength, tag);
  // The value travels in the handle field, where the task requests carry their task.
  b.setHandle(value);
  return send(session, b);
}

QN_API u32 clnGetProperty(u32 tag, u32 session, u32 task, const char* name) {
  // The name is checked before the body is built; the value field stays zero, as a get has nothing
  // to put there.
  if (propertyNameBad(name)) return plat::kErrInvalidParameter;
  MessageBody b = MessageBody::request(MSG_TASK_PROPERTY, kPropertyLength, tag);
  b.setHandle(task);
  b.setSubCommand(kPropertyGet);
  putText(b, kPropertyName, kPropertyNameSize, name);
  return send(session, b);
}

QN_API u32 clnSetProperty(u32 tag, u32 session, u32 task, const char* name, const char* value) {
  return setOrAddProperty(tag, session, task, name, value, kPropertySet);
}

QN_API u32 clnAddProperty(u32 tag, u32 session, u32 task, const char* name, const char* value) {
  return setOrAddProperty(tag, session, task, name, value, kPropertyAdd);
}

QN_API u32 clnDelProperty(u32 tag, u32 session, u32 task, const char* name, u32 flags) {
  // A low byte in flags would mix with kPropertyDelete and could select another property
  // operation, so it is refused along with a bad name.
  if ((flags & kLowByte) || propertyNameBad(name)) return plat::kErrInvalidParameter;
  MessageBody b = MessageBody::request(MSG_TASK_PROPERTY, kPropertyLength, tag);
  b.setHandle(task);
  b.setSubCommand(flags | kPropertyDelete);
  putText(b, kPropertyName, kPropertyNameSize, name);
  return send(session, b);
}

QN_API u32 clnEnumProperty(u32 tag, u32 session, u32 task) {
  MessageBody b = MessageBody::request(MSG_TASK_PROPERTY, kPropertyLength, tag);
  // Neither name nor value is filled, yet the request keeps the full property length.
  b.setHandle(task);
  b.setSubCommand(kPropertyEnumerate);
  return send(session, b);
}

QN_API u32 clnFileIgnore(u32 tag, u32 session, const char* path, u32 result, u32 value, u32 task) {
  return changedFileAction(tag, session, path, result, value, task, kFileActionIgnore);
}

QN_API u32 clnFileUpdate(u32 tag, u32 session, const char* path, u32 result, u32 value, u32 task) {
  return changedFileAction(tag, session, path, result, value, task, kFileActionAccept);
}

// Takes no scan result, so unlike clnFileIgnore and clnFileUpdate it sends the request whatever
// the state of the file.
QN_API u32 clnFileDelete(u32 tag, u32 session, const char* path, u32 flags, u32 value, u32 task) {
  if (flags & kLowByte) return plat::kErrInvalidParameter;
  MessageBody b = fileAction(tag, task, path, flags | kFileActionDelete, value);
  return send(session, b);
}

QN_API u32 clnFileMove(u32 tag, u32 session, const char* path, const char* target, u32 flags,
                       u32 value, u32 task) {
  if (flags & kLowByte) return plat::kErrInvalidParameter;
  MessageBody b = fileAction(tag, task, path, flags | kFileActionMove, value);
  // The target uses the second path field, which has the same size as the first; a null target
  // leaves it zero.
  putText(b, kFileActionSecondPath, kFileActionPathSize, target);
  return send(session, b);
}

QN_API u32 clnFileRepair(u32 tag, u32 session, const char* path, const char* secondPath, u32 flags,
                         u32 value556, u32 value560, u32 value, u32 task) {
  if (flags & kLowByte) return plat::kErrInvalidParameter;
  MessageBody b = fileAction(tag, task, path, flags | kFileActionRepair, value);
  putText(b, kFileActionSecondPath, kFileActionPathSize, secondPath);
  b.setU32(kFileActionValue556, value556);
  b.setU32(kFileActionValue560, value560);
  return send(session, b);
}

QN_API u32 clnFileInfo(u32 tag, u32 session, const char* path) {
  // An empty path is refused here, whereas clnFolderContent sends one as a zero field.
  if (!path || !*path) return plat::kErrInvalidParameter;
  MessageBody b = MessageBody::request(MSG_FILE_INFO, kInfoLength, tag);
  putText(b, kInfoPath, kInfoPathSize, path);
  return send(session, b);
}

QN_API u32 clnFolderContent(u32 tag, u32 session, const char* path) {
  MessageBody b = MessageBody::request(MSG_FOLDER_CONTENT, kInfoLength, tag);
  putText(b, kInfoPath, kInfoPathSize, path);
  return send(session, b);
}

QN_API u32 clnEmptyIntegrity(u32 tag, u32 session) {
  return plain(MSG_EMPTY_INTEGRITY, kShortLength, tag, session);
}
QN_API u32 clnRetrieveWorkData(u32 tag, u32 session) {
  return plain(MSG_WORK_DATA, 104, tag, session);
}
QN_API u32 clnGetComputerId(u32 tag, u32 session) {
  return plain(MSG_COMPUTER_ID, 212, tag, session);
}
QN_API u32 clnGetVDVersion(u32 tag, u32 session) {
  return plain(MSG_DEFINITIONS_VERSION, 36, tag, session);
}

QN_API u32 clnUpdateImmediately(u32 tag, u32 session, u32 index) {
  MessageBody b = MessageBody::request(MSG_UPDATE_NOW, kShortLength, tag);
  b.setParam(index);
  return send(session, b);
}

QN_API u32 clnUpdateRefresh(u32 tag, u32 session) {
  return plain(MSG_UPDATE_REFRESH, kShortLength, tag, session);
}

QN_API u32 clnSecurityGetSize(u32 tag, u32 session) {
  return securityOp(MSG_SECURITY_COUNT, tag, session, 0);
}
QN_API u32 clnSecurityGetObject(u32 tag, u32 session, u32 index) {
  return securityOp(MSG_SECURITY_GET, tag, session, index);
}
QN_API u32 clnSecurityDelObject(u32 tag, u32 session, u32 index) {
  return securityOp(MSG_SECURITY_DELETE, tag, session, index);
}

QN_API u32 clnSecuritySetObject(u32 tag, u32 session, u32 index, const void* record) {
  MessageBody b = MessageBody::request(MSG_SECURITY_SET, kSecurityLength, tag);
  b.setSubCommand(index);
  // Copied as raw bytes, so record must have kSecurityUserRecordSize readable bytes; a null record
  // sends zeros.
  if (record) std::memcpy(b.bytes + kSecurityUserRecord, record, kSecurityUserRecordSize);
  return send(session, b);
}

QN_API u32 clnRepairFloppyBoot(u32 tag, u32 session, char drive, u32 kind, const char* text1,
                               const char* text2) {
  const std::string_view t1 = sv(text1), t2 = sv(text2);
  const char letter = plat::asciiUpper(drive);
  // The 2 stands for the two terminators: texts of 3 and 5 characters need 10 bytes. The drive may
  // be given in either case but must be A or B, and kind must be 0 to 4 or 0xFFFFFFFF.
  if (t1.size() + t2.size() + 2 > kFloppyTextsSize || (letter != 'A' && letter != 'B') ||
      (kind != 0xFFFFFFFFu && kind > 4)) {
    return plat::kErrInvalidParameter;
  }
  MessageBody b = MessageBody::request(MSG_REPAIR_FLOPPY_BOOT, kFloppyLength, tag);
  b.bytes[kFloppyDrive] = static_cast<u8>(letter);
  b.setSubCommand(kind);
  u8* p = b.bytes + kFloppyTexts;
  // The second text goes first. No terminator is written, because stepping over size + 1 leaves a
  // zero byte of the fresh body: with a text2 of 3 characters, bytes 0 to 2 hold it, byte 3 ends
  // it and text1 starts at 4.
  std::memcpy(p, t2.data(), t2.size());
  p += t2.size() + 1;
  std::memcpy(p, t1.data(), t1.size());
  return send(session, b);
}

QN_API u32 clnGetProfileString(u32 tag, u32 session, const char* section, const char* key,
                               const char* file) {
  // Only null is refused; an empty section, key or file is sent as a zero field.
  if (!section || !key || !file) return plat::kErrInvalidParameter;
  MessageBody b = MessageBody::request(MSG_PROFILE_GET, kProfileLength, tag);
  putText(b, kProfileSection, kProfileNameSize, section);
  putText(b, kProfileKey, kProfileNameSize, key);
  putText(b, kProfileFile, kProfileNameSize, file);
  return send(session, b);
}

QN_API u32 clnWriteProfileString(u32 tag, u32 session, const char* section, const char* key,
                                 const char* value, const char* file) {
  if (!section || !key || !file) return plat::kErrInvalidParameter;
  MessageBody b = MessageBody::request(MSG_PROFILE_WRITE, kProfileLength, tag);
  putText(b, kProfileSection, kProfileNameSize, section);
  putText(b, kProfileKey, kProfileNameSize, key);
  putText(b, kProfileFile, kProfileNameSize, file);
  // The value is the one text that may be null, and the receiver cannot tell that from an empty
  // value. One longer than its field is cut, not refused.
  putText(b, kProfileValue, kProfileValueSize, value);
  return send(session, b);
}

QN_API u32 clnGetProfileFile(u32 tag, u32 session, const char* file) {
  MessageBody b = MessageBody::request(MSG_PROFILE_FILE, kProfileLength, tag);
  // The file name goes into the value field, not into kProfileFile as in the two requests above.
  putText(b, kProfileValue, kProfileValueSize, file);
  return send(session, b);
}

QN_API u32 clnInitializeTCPIP(u32 tag, u32 session, u32 enable) {
  // Only the low byte decides, so 0x100 counts as 0 and is answered as not supported.
  if ((enable & kLowByte) == 0) return plat::kErrNotSupported;
  try {
    // The endpoint is made before the server is told to start; if that fails, its error is
    // returned and nothing is sent. The call lies outside send, hence a catch of its own.
    if (u32 r = qn::link::makeTcpEndpoint()) return r;
  } catch (...) {
    return RC_EXCEPTION;
  }
  MessageBody b = MessageBody::request(MSG_START_TCPIP, kShortLength, tag);
  b.setParam(enable & kLowByte);
  return send(session, b);
}

QN_API u32 clnDistributeMessage(u32 session, void* body) {
  if (!body) return plat::kErrInvalidParameter;
  MessageBody& b = *static_cast<MessageBody*>(body);
  // Works on the caller's own body: the original id moves to the parameter before MSG_DISTRIBUTE
  // replaces it, and the reverse order would lose it. The body stays changed afterwards, so
  // passing it again without resetting the id would wrap MSG_DISTRIBUTE itself.
  b.setParam(b.id());
  b.setId(MSG_DISTRIBUTE);
  return send(session, b);
}

QN_API u32 clnSystemResults(u32, u32) { return plat::kErrNotSupported; }
