// The information server: the class-3 messages with which clients look at the server computer
// (folders, file data, settings files, the integrity database's state, update requests, the
// diskette boot-sector repair, the computer's identity, the definitions version), and the shared
// virus list it publishes at start.
//
// Threads: start and stop run on the main thread, handle() on the dispatcher thread only.
// Requests that change the computer (settings writes, the deciphered settings file, update
// requests, the boot-sector repair) are for administrators; client file names are single names.
// Folders, file data, volume labels and settings files other than the suite's are read with the
// asking session's file-system identity.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engines/engine_table.h"
#include "engine/info/virus_list.h"
#include "platform/win/fs_identity.h"
#include "protocol/message.h"

namespace qn::info {

struct InfoHost {
  // Queues a notice made inside the server (the communication server's postServerMessage).
  std::function<u32(const MessageBody& body, u32 flags)> post;
  // Copies the 192-byte identity block of a session; false when there is none.
  std::function<bool(u32 session, u8* identity)> identity;
  // Reads the 254-byte definitions header; empty: orxReadQDFHeader.
  std::function<u32(u8* header)> definitionsHeader;
  // The file-system identity taken to look at files for a session (none, or empty: the server's).
  std::function<std::optional<plat::FsIdentity>(u32 session)> fsIdentity;
  // The full name of an object reported to a session under `text` (a long name travels
  // shortened); false when none was.
  std::function<bool(u32 session, std::string_view text, std::string& name)> reportedName;
};

class InformationServer {
 public:
  InformationServer(EngineTable& engines, InfoHost host);
  ~InformationServer();
  InformationServer(const InformationServer&) = delete;
  InformationServer& operator=(const InformationServer&) = delete;

  // Publishes the virus list. The result is kept: while it is not 0 every class-3 message is
  // answered with it, except, when the definitions header could not be read, the settings and
  // update requests an administrator needs to fetch new definitions.
  u32 start();
  // Zeroes and releases the virus list.
  void stop();
  // Class-3 handler: the status for body word 2; listings post their notices first.
  u32 handle(MessageRecord& record);

 private:
  static bool servesWithoutDefinitions(u32 id);
  bool isAdministrator(u32 session) const;
  std::optional<plat::FsIdentity> fsIdentityOf(u32 session) const;
  u32 folderContent(MessageBody& b);
  u32 connectedFolders(MessageBody& b);
  u32 fileInfo(MessageBody& b);
  u32 emptyIntegrity(MessageBody& b);
  u32 profileGet(MessageBody& b, bool administrator);
  // The last detection ([Virus] of the suite's file) names another session's object: a session
  // sees it only when it may open that object (a container's file for a member) itself.
  bool seesLastDetection(u32 session) const;
  u32 profileWrite(MessageBody& b);
  u32 profileFile(MessageBody& b);
  u32 updateNow(MessageBody& b);
  u32 repairFloppy(MessageBody& b);
  u32 computerId(MessageBody& b);
  u32 definitionsVersion(MessageBody& b);
  u32 notice(const MessageBody& b);

  EngineTable& engines_;
  InfoHost host_;
  VirusListPublisher list_;
  u32 startResult_ = 50;
  bool definitionsUnreadable_ = false;
};

}  // namespace qn::info
