#include "engine/security/security_server.h"

#include <cstring>
#include <filesystem>

#include "engine/security/file_io.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace qn::security {
namespace {

constexpr u32 kRecordAt = 36;  // a UserRecord in a class-5 body
constexpr u32 kPathAt = 32;
constexpr u32 kPathSize = 260;
// Identity block places.
constexpr u32 kIdUser = 0, kIdGroup = 32, kIdFlags = 172;

}  // namespace

SecurityServer::SecurityServer(SecurityConfig config, IdentityLookup identity,
                               StoppingFlag stopping)
    : config_(std::move(config)), identity_(std::move(identity)), stopping_(std::move(stopping)) {}

SecurityServer::~SecurityServer() = default;

u32 SecurityServer::start() {
  store_ = std::make_unique<CDefinitions>(config_.store);
  startResult_ = store_->load();
  return startResult_;
}

void SecurityServer::stop() {
  if (store_) store_->save();
  store_.reset();
  startResult_ = 50;
}

bool SecurityServer::checkLogin(u8* body, bool ownLogin, bool remote, std::string_view peer) {
  if (!store_ || startResult_ != 0) return false;
  return store_->checkLogin(body, ownLogin, remote, peer);
}

bool SecurityServer::isAdministrator(u32 session) const {
  u8 id[192];
  if (!identity_ || !identity_(session, id)) return false;
  return (msg::ld32(id, kIdFlags) & kAccAdminMask) != 0;
}

bool isSpecialUserIdentity(const u8* identity) {
  return plat::asciiIEquals(msg::fieldText(identity + kIdUser, 32), kSpecialUser) &&
         msg::fieldText(identity + kIdGroup, 32).empty();
}

bool SecurityServer::isSpecialUser(u32 session) const {
  u8 id[192];
  if (!identity_ || !identity_(session, id)) return false;
  return isSpecialUserIdentity(id);
}

bool SecurityServer::insideUpdateFolder(const std::string& path) const {
  return regularFileInside(path, config_.updateFolder);
}

u32 SecurityServer::setOwnPassword(u32 session, const UserRecord& r) {
  u8 id[192];
  if (!identity_ || !identity_(session, id)) return RC_ACCESS_DENIED;
  std::string user = msg::fieldText(id + kIdUser, 32), group = msg::fieldText(id + kIdGroup, 32);
  // The guest's password belongs to everyone and SpecialUser's to the installation.
  if (user.empty() || (msg::ld32(id, kIdFlags) & kAccGuest) || isSpecialUserIdentity(id) ||
      r.isGroup() || !r.sameNames(user, group))
    return RC_ACCESS_DENIED;
  auto stored = findUser(user, group);
  if (!stored) return plat::kErrFileNotFound;
  if (stored->flags() & kAccGuest) return RC_ACCESS_DENIED;
  return store_->setPassword(user, group, r.digest());
}

std::optional<UserRecord> SecurityServer::findUser(const std::string& user,
                                                   const std::string& group) const {
  for (u32 i = 0, n = store_->count(); i < n; ++i) {
    auto r = store_->get(i);
    if (r && !r->isGroup() && r->sameNames(user, group)) return r;
  }
  return std::nullopt;
}

u32 SecurityServer::saved(u32 rc) {
  // A change is confirmed only once it is on disk: a server killed right after the answer must
  // come back with it. A failed save leaves the change to the next one, and the client hears why.
  return rc != 0 ? rc : store_->save();
}

u32 SecurityServer::handle(u8* record) {
  if (startResult_ != 0 || !store_) return startResult_ ? startResult_ : plat::kErrNotSupported;
  if (stopping_ && stopping_()) return 0;
  u8* body = msg::body(record);
  u32 id = msg::ld32(body, msg::kId);
  u32 session = msg::ld32(body, msg::kSession);
  u32 index = msg::ld32(body, msg::kValue);

  if (id == MSG_SECURITY_SAVE) return store_->save();
  if (id < MSG_SECURITY_COUNT || id > MSG_SECURITY_UPDATE) return RC_UNKNOWN_MESSAGE;

  if (id == MSG_SECURITY_UPDATE) {
    // Only the update program, logged in under its own account, merges a file it fetched.
    if (!isSpecialUser(session)) return RC_ACCESS_DENIED;
    std::string path = msg::fieldText(body + kPathAt, kPathSize);
    if (!insideUpdateFolder(path)) return plat::kErrAccessDenied;
    return saved(store_->mergeUpdateFile(path));
  }
  if (id == MSG_SECURITY_SET && !isAdministrator(session))
    return saved(setOwnPassword(session, UserRecord::fromBytes(body + kRecordAt)));
  // Otherwise the accounts are the administrators' business alone.
  if (!isAdministrator(session)) return RC_ACCESS_DENIED;
  switch (id) {
    case MSG_SECURITY_COUNT:
      msg::st32(body, msg::kValue, store_->count());
      return 0;
    case MSG_SECURITY_GET: {
      auto r = store_->get(index);
      if (!r) return plat::kErrInvalidParameter;
      // Password digests never leave the server.
      std::memset(r->digest(), 0, UserRecord::kDigestSize);
      std::memcpy(body + kRecordAt, r->bytes.data(), kUserRecordSize);
      return 0;
    }
    case MSG_SECURITY_SET:
      return saved(store_->set(index, UserRecord::fromBytes(body + kRecordAt)));
    case MSG_SECURITY_DELETE:
      return saved(store_->remove(index));
  }
  return RC_UNKNOWN_MESSAGE;
}

}  // namespace qn::security
