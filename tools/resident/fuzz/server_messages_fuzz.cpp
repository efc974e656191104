// QnResi32's notes of the server's messages on hostile bodies. The first byte picks the server the
// command line named (none, a DNS name, an address); then each body is led by one byte whose low
// bit picks the message (server known, task changed) and whose bit 7 marks it as an answer to the
// program's own listing; every body is a whole 1584-byte heap block (a short input is zero-filled).
// The listing ends only at the end of the program's own listing, every noted name lies within its
// field, and only a server notice makes the server known.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/message_bodies.h"
#include "outside/shared/qnshared.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "tools/resident/resident_notes.h"

namespace {

using qn::resident::kListTag;
constexpr const char* kServers[] = {"", "scan.example", "192.168.1.5"};
constexpr u32 kMessages[] = {MSG_LOCAL_SERVER_KNOWN, MSG_TASK_CHANGED};

MessageBody changed(u32 task, u32 flags, const char* name, u32 status, u32 tag) {
  MessageBody b = MessageBody::request(MSG_TASK_CHANGED, 496, tag);
  b.setStatus(status);
  b.setU32(32, task);
  b.setU32(36, flags);
  b.setText(44, 260, name);
  return b;
}

MessageBody known(const char* name, const u8 address[4], u32 status) {
  MessageBody b = MessageBody::request(MSG_LOCAL_SERVER_KNOWN, 300);
  b.setStatus(status);
  std::memcpy(b.bytes + 32, address, 4);
  b.setText(36, 260, name);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qnfuzz::makeSeeds([](const std::filesystem::path& dir) {
    const u8 address[4] = {192, 168, 1, 5}, other[4] = {10, 0, 0, 2};
    std::string listing(1, '\0');
    listing += qnfuzz::bodyChunk(0x81, changed(0x101, 0x20000000, "Resident", 0, kListTag));
    listing += qnfuzz::bodyChunk(0x81, changed(0x102, 0, "Nightly scan", 0, kListTag));
    listing += qnfuzz::bodyChunk(0x81, changed(0, 0, "", plat::kErrNoMoreItems, kListTag));
    qnfuzz::writeFile(dir / "listing", listing.data(), listing.size());
    std::string byName(1, '\1');
    byName += qnfuzz::bodyChunk(0x00, known("other.example", other, 0));
    byName += qnfuzz::bodyChunk(0x00, known("SCAN.example", other, 0));
    qnfuzz::writeFile(dir / "known_by_name", byName.data(), byName.size());
    std::string byAddress(1, '\2');
    byAddress += qnfuzz::bodyChunk(0x00, known("", address, 0));
    byAddress += qnfuzz::bodyChunk(0x01, changed(0x103, 0x80000000, "To clean", 0, 0x1234));
    byAddress += qnfuzz::bodyChunk(0x01, changed(0, 0, "", plat::kErrNoMoreItems, 0x1234));
    qnfuzz::writeFile(dir / "known_by_address", byAddress.data(), byAddress.size());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnfuzz::Reader in{data, size};
  qn::resident::ResidentNotes notes(kServers[in.byte() % 3]);
  bool ownEnd = false;
  u8 lead = 0;
  while (auto body = qnfuzz::nextBody(in, lead)) {
    body->setId(kMessages[lead & 1]);
    if (lead & 0x80) body->setTag(kListTag);
    const bool wasKnown = notes.serverKnown.isSet();
    notes.note(*body);
    if (body->id() == MSG_TASK_CHANGED && body->status() == plat::kErrNoMoreItems &&
        body->tag() == kListTag)
      ownEnd = true;
    if (!wasKnown && notes.serverKnown.isSet() && body->id() != MSG_LOCAL_SERVER_KNOWN)
      std::abort();
  }
  if (notes.listEnded.isSet() != ownEnd) std::abort();
  for (const auto& [task, t] : notes.tasks())
    if (t.name.size() > 260 || t.name.find('\0') != std::string::npos) std::abort();
  return 0;
}
