/*
 * Answers clients' information requests: folder and drive listings, facts about a file, ini
 * settings, update requests and version or computer data. start() reads the definitions header and
 * publishes the virus list; while its result is not 0, handle() returns that result for all but a
 * few update-related requests. Past that, handle() checks for a stopping server and for
 * administrator rights, then passes the body to one method, which writes its answer over the
 * request in the same body. Listings post that body once per item as a notice and finish with
 * kErrNoMoreItems. Folder listings, file facts and reads of other ini files take on the session's
 * file-system identity.
 */
#include "engine/info/information_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/drives.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/module_names.h"
#include "core/qdf.h"
#include "core/server_cfg.h"
#include "core/system_areas.h"
#include "core/system_info.h"
#include "engine/comm/comm_server.h"
#include "engine/info/request_names.h"
#include "engine/security/user_record.h"
#include "platform/win/find_data.h"
#include "platform/win/profile.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace qn::info {
namespace {

namespace fs = std::filesystem;

// Answer fields of the folder listing.
constexpr u32 kVolumeLabel = 292;
constexpr u32 kVolumeLabelSize = 16;
// Directly behind the label: 292 + 16 = 308.
constexpr u32 kDriveType = 308;
// End of the area that connectedFolders() clears for each drive.
constexpr u32 kListingEnd = kFileInfoData + kFileInfoDataSize;
// Where the file name lies inside the find data of an answer, so that a drive's name can be set
// without building a whole record.
constexpr u32 kFindName = kFileInfoData + offsetof(plat::FindData, fileName);
// MSG_COMPUTER_ID fields.
constexpr u32 kIdDomain = 32, kIdDomainSize = 32, kIdHost = 64, kIdHostSize = 128,
              kIdComputer = 192, kIdComputerSize = 16, kIdAddress = 208;
constexpr u32 kConnectedCapacity = 128;
constexpr u32 kSectionNamesSize = 8192;
constexpr u32 kSectionSize = 32768;
constexpr u32 kUpdateManualRequest = 0x10;
// Slots 0 to 5 are accepted by updateNow(), which indexes UpdStruct with them.
constexpr u32 kLastUpdateSlot = 5;

// The last detection of any session: its object, virus, task, user and time.
constexpr char kLastDetectionSection[] = "Virus";

// Blanks around the name and its case are ignored, so " virus\t" meets the same check as "Virus".
bool isLastDetection(std::string_view section) {
  while (!section.empty() && (section.front() == ' ' || section.front() == '\t'))
    section.remove_prefix(1);
  while (!section.empty() && (section.back() == ' ' || section.back() == '\t'))
    section.remove_suffix(1);
  return plat::asciiIEquals(section, kLastDetectionSection);
}

// A fixed field that is full has no terminator; the length is therefore bounded by the field's
// size.
std::string fixedText(const char* p, size_t size) { return std::string(p, strnlen(p, size)); }

// Compares normalised path texts without regard to case: "/d/./a.ini" and "/D/A.ini" count as the
// same file.
bool isSuiteIni(const std::string& path) {
  return plat::asciiIEquals(fs::path(path).lexically_normal().string(),
                            fs::path(orxGetIniFile()).lexically_normal().string());
}

// The name has to be relative: joining an absolute path with fs::path would drop the data folder.
std::string rwFile(std::string_view name) { return (fs::path(orxGetRWFolder()) / name).string(); }

// A name, key or value of the suite's file as a person reads it: deciphered when the file is
// ciphered; an entry that does not decipher (the [Encryption] section) as it stands.
std::string readable(std::string_view text, bool suite) {
  if (!suite) return std::string(text);
  // One byte more than the text, all zero, so the result is terminated even when it is as long as
  // the input.
  std::vector<char> out(text.size() + 1);
  if (!qnscfgDecryptString(out.data(), std::string(text).c_str(), static_cast<u32>(text.size()),
                           false))
    return std::string(text);
  return out.data();
}

// The zero-terminated texts of a Windows profile list.
std::vector<std::string_view> listItems(const char* list, size_t size) {
  // "A\0BC\0\0" gives "A" and "BC": the position goes 0, 2, 5 and stops at the empty text. The
  // items are views into the list, so the buffer must stay unchanged while they are used.
  std::vector<std::string_view> items;
  for (size_t at = 0; at < size && list[at];) {
    size_t n = strnlen(list + at, size - at);
    items.emplace_back(list + at, n);
    at += n + 1;
  }
  return items;
}

}  // namespace

InformationServer::InformationServer(EngineTable& engines, InfoHost host)
    : engines_(engines), host_(std::move(host)) {}

InformationServer::~InformationServer() { stop(); }

u32 InformationServer::start() {
  u8 header[kVirusListHeaderSize] = {};
  u32 rc = host_.definitionsHeader ? host_.definitionsHeader(header)
                                   : orxReadQDFHeader(header, sizeof header);
  // Only a header that cannot be read sets this. When publishing fails instead, the update
  // requests are held back like the others.
  definitionsUnreadable_ = rc != 0;
  if (rc == 0) rc = list_.publish(header, engines_);
  startResult_ = rc;
  return rc;
}

void InformationServer::stop() {
  list_.clear();
  // With the flag below cleared too, every request after a stop gets this result, the update
  // requests included.
  startResult_ = plat::kErrNotSupported;
  definitionsUnreadable_ = false;
}

// Lifts only the block by start()'s result; the administrator check in handle() still follows for
// those ids that need it.
bool InformationServer::servesWithoutDefinitions(u32 id) {
  // What an administrator needs to fetch the definitions: the update settings and the request.
  switch (id) {
    case MSG_PROFILE_GET:
    case MSG_PROFILE_WRITE:
    case MSG_UPDATE_NOW:
    case MSG_UPDATE_REFRESH:
      return true;
  }
  return false;
}

bool InformationServer::isAdministrator(u32 session) const {
  u8 id[comm::kIdentitySize];
  // A host without the callback, or a session it does not know, counts as not an administrator.
  if (!host_.identity || !host_.identity(session, id)) return false;
  return (plat::loadLe32(id + comm::kIdFlags) & security::kAccAdminMask) != 0;
}

std::optional<plat::FsIdentity> InformationServer::fsIdentityOf(u32 session) const {
  return host_.fsIdentity ? host_.fsIdentity(session) : std::nullopt;
}

u32 InformationServer::notice(const MessageBody& b) {
  return host_.post ? host_.post(b, MSGF_OUTGOING) : plat::kErrNotSupported;
}

u32 InformationServer::handle(MessageRecord& record) {
  MessageBody& b = record.body;
  const u32 id = b.id();
  // A missing or damaged definitions file must not keep the update that mends it from being asked.
  if (startResult_ != 0 && !(definitionsUnreadable_ && servesWithoutDefinitions(id)))
    return startResult_;
  // A stopping server answers 0 and leaves the body as it came.
  if (qnscfgServerFlags() & SrvFlag::ServerStopping) return 0;
  // Rights are settled here, and the methods for these ids do not check again, so a new id that
  // changes something belongs in this list. MSG_PROFILE_GET stays open to others; profileGet() is
  // told who asks and withholds single values.
  switch (id) {
    case MSG_PROFILE_WRITE:
    case MSG_PROFILE_FILE:
    case MSG_UPDATE_NOW:
    case MSG_UPDATE_REFRESH:
    case MSG_REPAIR_FLOPPY_BOOT:
      // These change the computer or show every secret of the settings.
      if (!isAdministrator(b.session())) return RC_ACCESS_DENIED;
      break;
  }
  switch (id) {
    case MSG_FOLDER_CONTENT:
      return folderContent(b);
    case MSG_FILE_INFO:
      return fileInfo(b);
    case MSG_EMPTY_INTEGRITY:
      return emptyIntegrity(b);
    case MSG_PROFILE_GET:
      return profileGet(b, isAdministrator(b.session()));
    case MSG_PROFILE_WRITE:
      return profileWrite(b);
    case MSG_PROFILE_FILE:
      return profileFile(b);
    case MSG_WORK_DATA:
      b.setU32(kBodyData, globalServerCfg ? globalServerCfg->dwFlags : 0);
      b.setU32(kBodyData + 4, globalServerCfg ? globalServerCfg->dwPacksAvailable : 0);
      return 0;
    case MSG_UPDATE_NOW:
      return updateNow(b);
    case MSG_REPAIR_FLOPPY_BOOT:
      return repairFloppy(b);
    case MSG_COMPUTER_ID:
      return computerId(b);
    case MSG_DEFINITIONS_VERSION:
      return definitionsVersion(b);
    case MSG_UPDATE_REFRESH:
      qnscfgUpdateRefresh();
      return 0;
  }
  return RC_UNKNOWN_MESSAGE;
}

u32 InformationServer::folderContent(MessageBody& b) {
  // Copied, because the text lies in the body that the answer is written into. An empty path asks
  // for the drives instead.
  const std::string path(b.text(kInfoPath, kInfoPathSize));
  if (path.empty()) return connectedFolders(b);
  std::vector<plat::FindData> entries;
  {
    // Read as the session would; the notices leave afterwards, with the server's rights.
    plat::FsIdentityScope as(fsIdentityOf(b.session()));
    if (!as.ok()) return plat::kErrAccessDenied;
    char label[64] = {};
    aGetVolumeName(path.c_str(), label, sizeof label);
    b.setText(kVolumeLabel, kVolumeLabelSize, label);
    b.setU32(kDriveType, aGetDriveType(path.c_str()));

    // The entries are looked up relative to this descriptor, so they come from the opened folder
    // even if its path is renamed meanwhile. O_DIRECTORY refuses anything but a folder.
    int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return plat::lastErrorFromErrno();
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
      // The error is saved before close() can change errno. The descriptor is closed by hand only
      // here; once fdopendir() succeeds, closedir() does it.
      u32 rc = plat::lastErrorFromErrno();
      ::close(dfd);
      return rc;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    }
    // readdir() promises no order; sorting gives the client a stable one.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      plat::FindData data{};
      // A link is described by its target first. If that fails, as for a link to a missing file,
      // the link itself is listed, and only a name that fails both ways is skipped.
      if (plat::findFileDataAt(dfd, name.c_str(), data) != 0 &&
          plat::findFileDataAt(dfd, name.c_str(), data, /*followLinks=*/false) != 0)
        continue;  // gone meanwhile
      entries.push_back(data);
    }
    ::closedir(dir);
  }
  for (const plat::FindData& data : entries) {
    // Each entry overwrites the one before; the label and drive type set above stay in the body
    // for every notice.
    plat::storeFindData(data, b.bytes + kFileInfoData);
    notice(b);
  }
  return plat::kErrNoMoreItems;
}

u32 InformationServer::connectedFolders(MessageBody& b) {
  std::vector<ConnectedFolder> records(kConnectedCapacity);
  // Goes in as the capacity and comes back as the number found; the loop checks both bounds before
  // it indexes the records.
  u32 count = kConnectedCapacity;
  if (u32 rc = aFindConnectedFolders(records.data(), &count, kFindDrives | kFindNetwork)) return rc;
  for (u32 i = 0; i < count && i < kConnectedCapacity; ++i) {
    const ConnectedFolder& f = records[i];
    // The body is reused for each drive, so a label or find data left from the previous one must
    // not show up in this notice.
    std::memset(b.bytes + kVolumeLabel, 0, kListingEnd - kVolumeLabel);
    const std::string name = fixedText(f.szName, sizeof f.szName);
    b.setText(kFindName, sizeof(plat::FindData::fileName), name);
    // Diskette drives are not touched: reading their label would spin up the drive.
    if (!(f.dwFlags & kConnectedNetwork) && f.cLetter > 'B') {
      char label[64] = {};
      plat::FsIdentityScope as(fsIdentityOf(b.session()));
      // When the identity cannot be taken, the drive is still reported, with an empty label.
      if (as.ok()) aGetVolumeName(name.c_str(), label, sizeof label);
      b.setText(kVolumeLabel, kVolumeLabelSize, label);
    }
    b.setU32(kDriveType, f.dwType);
    notice(b);
  }
  return plat::kErrNoMoreItems;
}

u32 InformationServer::fileInfo(MessageBody& b) {
  std::string path(b.text(kInfoPath, kInfoPathSize));
  // A finding's name as the client was sent it, shortened when long, stands for the full name.
  std::string full;
  if (host_.reportedName && host_.reportedName(b.session(), path, full))
    path = full;
  else
    path = parseObjectNameText(path).name;
  plat::FsIdentityScope as(fsIdentityOf(b.session()));
  if (!as.ok()) return plat::kErrAccessDenied;
  plat::FindData data{};
  u32 rc = plat::findFileData(path.c_str(), data);
  // Variables are expanded only after the name as given was not found, so a file whose real name
  // looks like a variable is found first. If expansion changes nothing, the first error is
  // returned.
  if (rc != 0) {
    const std::string expanded = expandEnvironment(path, processEnvironment);
    if (expanded == path) return rc;
    if ((rc = plat::findFileData(expanded.c_str(), data)) != 0) return rc;
  }
  plat::storeFindData(data, b.bytes + kFileInfoData);
  return 0;
}

u32 InformationServer::emptyIntegrity(MessageBody& b) {
  b.setU32(kBodyData, globalServerCfg ? globalServerCfg->addrLocal : 0);
  u32 size = 0;
  if (u32 rc = engines_.EnginesDbSize(&size)) return rc;
  // Size 0 and size 0xFFFFFFFF are treated alike: RC_INTEGRITY_EMPTY when IntegrityUsed is set,
  // else 0. Any other size, say 4096, returns 1.
  if (size != 0 && size != 0xFFFFFFFFu) return 1;
  return qnscfgIsFlags(SrvFlag::IntegrityUsed) ? RC_INTEGRITY_EMPTY : 0;
}

u32 InformationServer::profileGet(MessageBody& b, bool administrator) {
  const std::string section(b.text(kProfileSection, kProfileNameSize));
  const std::string key(b.text(kProfileKey, kProfileNameSize));
  const std::string_view file = b.text(kProfileFile, kProfileNameSize);
  // Checked before the path is built, so a client's name cannot lead out of the data folder.
  if (!isBareFileName(file)) return plat::kErrInvalidParameter;
  const std::string path = rwFile(file);
  const bool suite = isSuiteIni(path);
  // Account passwords are settings too, in the suite's file or any other of the data folder;
  // they are nobody's business but the administrators'.
  if (!administrator && isSecretSetting(key)) return RC_ACCESS_DENIED;
  char value[kProfileValueSize] = {};
  if (suite) {
    // The answer is an empty value with status 0, just as for a setting that does not exist, so
    // the client is not told that something was withheld.
    if (!administrator && isLastDetection(section) && !seesLastDetection(b.session())) {
      b.setText(kProfileValue, kProfileValueSize, "");
      return 0;
    }
    qnscfgGetProfileString(section.c_str(), key.c_str(), "", value, sizeof value);
  } else {
    plat::FsIdentityScope as(fsIdentityOf(b.session()));
    if (!as.ok()) return RC_ACCESS_DENIED;
    plat::getPrivateProfileString(section.c_str(), key.c_str(), "", value, sizeof value,
                                  path.c_str());
  }
  b.setText(kProfileValue, kProfileValueSize, value);
  return 0;
}

// The last detection may belong to another user's file, so a session sees it only if it could open
// that file itself. A file that is gone or cannot be opened hides it.
bool InformationServer::seesLastDetection(u32 session) const {
  char object[kProfileValueSize] = {};
  qnscfgGetProfileString(kLastDetectionSection, "VirusFile", "", object, sizeof object);
  // A system area or a mail profile is nobody's file.
  if (object[0] == '\0' || object[0] == '*') return true;
  plat::FsIdentityScope as(fsIdentityOf(session));
  u32 length = 0;
  if (!as.ok() || aFindRealBaseFile(object, &length) != 0) return false;
  // The stored name is the object's text: the file is its path, backslashes undoubled.
  const std::string file = parseObjectNameText(object).path();
  // Opening the file lets the system decide on access, under the identity that `as` holds until
  // the return. O_NONBLOCK keeps a named pipe without a writer from blocking the open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

u32 InformationServer::profileWrite(MessageBody& b) {
  const std::string section(b.text(kProfileSection, kProfileNameSize));
  const std::string key(b.text(kProfileKey, kProfileNameSize));
  const std::string_view file = b.text(kProfileFile, kProfileNameSize);
  std::string value(b.text(kProfileValue, kProfileValueSize));
  if (!isBareFileName(file)) return plat::kErrInvalidParameter;
  // The placeholder becomes the server's clock in seconds since 1970, as decimal text. This comes
  // before the validity check, which thus sees the number that is stored.
  if (plat::asciiIEquals(value, kProfileTimeValue))
    value = std::to_string(static_cast<u32>(std::time(nullptr)));
  const std::string path = rwFile(file);
  const bool suite = isSuiteIni(path);
  // Only the suite's own file has its settings checked; other files of the data folder take any
  // value.
  if (suite && !isModuleSettingValid(section, key, value)) return plat::kErrInvalidParameter;
  bool ok = suite ? qnscfgWriteProfileString(section.c_str(), key.c_str(), value.c_str())
                  : plat::writePrivateProfileString(section.c_str(), key.c_str(), value.c_str(),
                                                    path.c_str());
  return ok ? 0 : plat::kErrNotEnoughMemory;
}

u32 InformationServer::profileFile(MessageBody& b) {
  std::string prefix, name;
  if (!splitSymbolicName(b.text(kProfileValue, kProfileValueSize), prefix, name))
    return plat::kErrInvalidParameter;
  std::string path = rwFile(name);
  // A name without a prefix stays in the data folder; with one, the expanded path replaces it
  // entirely.
  if (!prefix.empty()) {
    char expanded[260] = {};
    if (u32 rc = aExpandSymbolicPath(expanded, (prefix + name).c_str())) return rc;
    path = expanded;
  }
  const bool suite = isSuiteIni(path);
  b.setText(kProfileValue, kProfileValueSize, "");
  b.setText(kProfileFile, kProfileNameSize, name);
  std::vector<char> sections(kSectionNamesSize), lines(kSectionSize);
  plat::getPrivateProfileSectionNames(sections.data(), kSectionNamesSize, path.c_str());
  for (std::string_view section : listItems(sections.data(), sections.size())) {
    // The name as it stands in the file is kept for the lookup below, since the deciphered form
    // sent to the client would not match a ciphered section.
    const std::string sectionName(section);
    b.setText(kProfileSection, kProfileNameSize, readable(section, suite));
    // Keeps lines of a longer section before this one from lingering in the buffer.
    std::fill(lines.begin(), lines.end(), 0);
    plat::getPrivateProfileSection(sectionName.c_str(), lines.data(), kSectionSize, path.c_str());
    for (std::string_view line : listItems(lines.data(), lines.size())) {
      // The first '=' separates: "a=b=c" gives key "a" and value "b=c". Lines without one are
      // skipped.
      size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      b.setText(kProfileKey, kProfileNameSize, readable(line.substr(0, eq), suite));
      b.setText(kProfileValue, kProfileValueSize, readable(line.substr(eq + 1), suite));
      notice(b);
    }
  }
  return plat::kErrNoMoreItems;
}

u32 InformationServer::updateNow(MessageBody& b) {
  const u32 slot = b.param();
  if (slot > kLastUpdateSlot) return plat::kErrInvalidParameter;
  if (!globalServerCfg) return plat::kErrNotSupported;
  // Only marks the slot; the answer 0 means that the request was noted, not that an update ran.
  // The atomic OR keeps the other bits of dwCheck, including those set at the same moment
  // elsewhere.
  __atomic_or_fetch(&globalServerCfg->UpdStruct[slot].dwCheck, kUpdateManualRequest,
                    __ATOMIC_SEQ_CST);
  return 0;
}

u32 InformationServer::repairFloppy(MessageBody& b) {
  std::string first, second;
  if (!floppyTexts(b, first, second)) return plat::kErrInvalidParameter;
  // The call takes the two texts in the opposite order to floppyTexts(): second, then first.
  return orxRepairDisketteBootSector(static_cast<char>(b.bytes[kFloppyDrive]), second.c_str(),
                                     first.c_str(), b.u32At(kBodyData));
}

u32 InformationServer::computerId(MessageBody& b) {
  b.setText(kIdDomain, kIdDomainSize, aGetNetDomain());
  // Without the shared configuration the host name is sent empty and the address as 0, and the
  // request still succeeds.
  b.setText(kIdHost, kIdHostSize,
            globalServerCfg ? fixedText(globalServerCfg->szDNS, sizeof globalServerCfg->szDNS)
                            : std::string());
  b.setText(kIdComputer, kIdComputerSize, aGetComputer());
  b.setU32(kIdAddress, globalServerCfg ? globalServerCfg->addrLocal : 0);
  return 0;
}

u32 InformationServer::definitionsVersion(MessageBody& b) {
  u32 version = 0;
  // On an error the body is left without a version, so the client must look at the status first.
  if (u32 rc = engines_.EnginesDataVersion(&version)) return rc;
  b.setU32(kBodyData, version);
  return 0;
}

}  // namespace qn::info
