/*
 * Runs the information server inside the test process and checks its answers to hand-made
 * requests. Each test starts the scripted engines, builds a server on callbacks into the fixture,
 * calls start and passes records to handle, which returns a result code and writes single answers
 * into the same record. Listings come back as bodies collected in posted, and handle then ends
 * with 259, so posted has to be cleared between two listings in one test. The virus list is read
 * through a named shared mapping, as another process would do it. Engine script and server
 * configuration are global state that the tests set directly.
 */
#include "engine/info/information_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/folders.h"
#include "core/ini.h"
#include "core/server_cfg.h"
#include "core/system_info.h"
#include "engine/info/tests/info_fixture.h"
#include "platform/win/find_data.h"
#include "platform/win/named_object.h"
#include "platform/win/profile.h"
#include "platform/win/registry.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "protocol/virus_list.h"

namespace {

namespace fs = std::filesystem;

// Copies the bytes out instead of casting a pointer into the body, so the alignment of the offset
// does not matter.
plat::FindData findData(const MessageBody& b) {
  plat::FindData d;
  std::memcpy(&d, b.bytes + kFileInfoData, sizeof d);  // the wire form is this host's layout
  return d;
}

class InformationServerTest : public infotest::InfoRoot {
 protected:
  // Builds a server without starting it, so each test can check the result of start itself. The
  // callbacks hold this, so the server must not outlive the fixture, while headerCount is captured
  // by value because the callback runs after this function has returned. The default of 999 is
  // deliberately wrong: the published count must come from the records.
  std::unique_ptr<qn::info::InformationServer> makeServer(u16 headerCount = 999) {
    qn::info::InfoHost host;
    host.post = [this](const MessageBody& b, u32 f) { return post(b, f); };
    host.identity = [this](u32 s, u8* id) { return identity(s, id); };
    host.definitionsHeader = [headerCount](u8* h) {
      plat::storeLe16(h + kVirusListMajor, 0x0102);
      plat::storeLe16(h + kVirusListMinor, 3);
      std::memcpy(h + kVirusListDate, "14.12.2026", 10);
      plat::storeLe16(h + kVirusListCount, headerCount);
      return u32{0};
    };
    return std::make_unique<qn::info::InformationServer>(engines, host);
  }
  u32 send(qn::info::InformationServer& s, MessageRecord& r) { return s.handle(r); }
};

TEST_F(InformationServerTest, VirusListPublishedReadOnlyAndZeroedAtStop) {
  // The 40-character name is longer than a list record can hold and shows where the server cuts
  // it.
  infotest::gEngines.names = {"Alpha", "Beta", std::string(40, 'L')};
  startEngines();
  auto server = makeServer();
  ASSERT_EQ(server->start(), 0u);

  auto reader = plat::SharedMapping::openReadOnly(kVirusListName);
  ASSERT_NE(reader, nullptr);
  // Three names from the standard engine plus the single "Changed" of the integrity engine make 4
  // records.
  ASSERT_EQ(reader->size(), virusListSize(4));
  VirusListView view;
  ASSERT_TRUE(view.parse(reader->data(), reader->size()));
  EXPECT_EQ(view.majorVersion(), 0x0102);
  EXPECT_EQ(view.minorVersion(), 3);
  EXPECT_EQ(view.date(), "14.12.2026");
  ASSERT_EQ(view.count(), 4u);  // the header's 999 would run past the records
  struct Want {
    // The index starts again at 0 for each engine, so "Changed" is engine 3, index 0. The fake
    // integrity engine sets no attributes, so its expected 0 also shows that the record was
    // cleared before the engine filled it.
    u32 engine, index;
    u8 attribute1;
    std::string name;
  } want[] = {{0, 0, 1, "Alpha"},
              {0, 1, 2, "Beta"},
              {0, 2, 3, std::string(29, 'L')},  // cut to 29 characters and its end
              {3, 0, 0, "Changed"}};
  for (u32 i = 0; i < 4; ++i) {
    VirusListRecord r;
    ASSERT_TRUE(view.record(i, r));
    EXPECT_EQ(r.engine, want[i].engine);
    EXPECT_EQ(r.index, want[i].index);
    EXPECT_EQ(r.attribute1, want[i].attribute1);
    EXPECT_EQ(r.name, want[i].name);
  }
  // Valid positions are 0 to 3; the position equal to the count must already be refused.
  VirusListRecord none;
  EXPECT_FALSE(view.record(4, none));
  const u8* bytes = static_cast<const u8*>(reader->data());
  // The trailer behind the last record has to be zero. Its start is found from the end: the size
  // for 4 records less the trailer size.
  for (u32 i = virusListSize(4) - kVirusListTrailerSize; i < virusListSize(4); ++i)
    EXPECT_EQ(bytes[i], 0) << i;

  // A second server start while a reader holds the old list makes a new one of its own size.
  infotest::gEngines.names.push_back("Gamma");
  // Both servers are alive here. Opening the name again must reach the new list with 3 + 1 + 1 = 5
  // records, while the first reader keeps its mapping of 4.
  auto second = makeServer();
  ASSERT_EQ(second->start(), 0u);
  auto fresh = plat::SharedMapping::openReadOnly(kVirusListName);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->size(), virusListSize(5));
  second->stop();
  server->stop();
  // Readers that still hold the list see only zeros.
  for (size_t i = 0; i < reader->size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
  // A list of zeros is still well formed: it parses and has no records, so a late reader finds an
  // empty list and not an error.
  EXPECT_TRUE(view.parse(reader->data(), reader->size()));
  EXPECT_EQ(view.count(), 0u);
}

TEST_F(InformationServerTest, StartFailureStoppingAndUnknownMessages) {
  startEngines();
  qn::info::InfoHost host;
  host.identity = [this](u32 s, u8* id) { return identity(s, id); };
  // The failing header callback is the only obstacle, since the engines are running. Its code 2
  // comes back from start and then from each refused request.
  host.definitionsHeader = [](u8*) { return u32{2}; };
  qn::info::InformationServer missing(engines, host);
  MessageRecord r = request(MSG_WORK_DATA, kGuest);
  MessageRecord update = request(MSG_UPDATE_NOW, kAdmin);
  // The parameter picks the update entry: 3 stands for UpdStruct[3], whose bit 0x10 is checked
  // below.
  update.body.setParam(3);
  EXPECT_EQ(missing.handle(r), 50u);  // not started
  EXPECT_EQ(missing.handle(update), 50u);
  EXPECT_EQ(missing.start(), 2u);
  // Without definitions only what fetches them is served: the update settings and the request.
  for (u32 id : {MSG_WORK_DATA, MSG_DEFINITIONS_VERSION, MSG_FOLDER_CONTENT, MSG_FILE_INFO,
                 MSG_EMPTY_INTEGRITY, MSG_PROFILE_FILE, MSG_COMPUTER_ID}) {
    // Sent as administrator, so that the refusal cannot be due to missing rights.
    MessageRecord refused = request(id, kAdmin);
    EXPECT_EQ(missing.handle(refused), 2u) << std::hex << id;
  }
  // The rights check still applies without definitions. The guest goes first, so the bit can be
  // seen clear before the administrator's request sets it.
  MessageRecord guestUpdate = update;
  guestUpdate.body.setSession(kGuest);
  EXPECT_EQ(missing.handle(guestUpdate), RC_ACCESS_DENIED);
  EXPECT_EQ(globalServerCfg->UpdStruct[3].dwCheck & 0x10, 0u);
  EXPECT_EQ(missing.handle(update), 0u);
  EXPECT_EQ(globalServerCfg->UpdStruct[3].dwCheck & 0x10, 0x10u);
  MessageRecord write = request(MSG_PROFILE_WRITE, kAdmin);
  write.body.setText(kProfileSection, kProfileNameSize, "FileUpdate");
  write.body.setText(kProfileKey, kProfileNameSize, "Address");
  write.body.setText(kProfileFile, kProfileNameSize, "Quarn32.ini");
  write.body.setText(kProfileValue, kProfileValueSize, "/srv/upd.dat");
  EXPECT_EQ(missing.handle(write), 0u);
  // The read reuses the section, key and file of the write but comes from a guest, which shows
  // that ordinary settings can be read without administrator rights.
  MessageRecord read = write;
  read.body.setId(MSG_PROFILE_GET);
  read.body.setSession(kGuest);
  read.body.setText(kProfileValue, kProfileValueSize, "");
  EXPECT_EQ(missing.handle(read), 0u);
  EXPECT_EQ(read.body.text(kProfileValue, kProfileValueSize), "/srv/upd.dat");
  missing.stop();
  // After stop the answer is 50 again, as before start, and no longer the 2 of the failed start.
  EXPECT_EQ(missing.handle(update), 50u);

  auto server = makeServer();
  ASSERT_EQ(server->start(), 0u);
  MessageRecord unknown = request(0x30199, kGuest);
  EXPECT_EQ(server->handle(unknown), RC_UNKNOWN_MESSAGE);
  // While the server is stopping, the same unknown message gets 0 instead of RC_UNKNOWN_MESSAGE,
  // so the flag is looked at before the message id. It is cleared again because it sits in the
  // global configuration.
  qnscfgSetFlags(SrvFlag::ServerStopping);
  EXPECT_EQ(server->handle(unknown), 0u);
  qnscfgDelFlags(SrvFlag::ServerStopping);
}

TEST_F(InformationServerTest, ChangesAndSecretsAreForAdministrators) {
  startEngines();
  auto server = makeServer();
  ASSERT_EQ(server->start(), 0u);
  // Sends one settings request and returns the result code with the value field as the server left
  // it. For a read that field is the answer; for a write it carries the input.
  auto profile = [&](u32 id, u32 session, const char* section, const char* key, const char* value,
                     const char* file = "Quarn32.ini") {
    MessageRecord r = request(id, session);
    r.body.setText(kProfileSection, kProfileNameSize, section);
    r.body.setText(kProfileKey, kProfileNameSize, key);
    r.body.setText(kProfileFile, kProfileNameSize, file);
    r.body.setText(kProfileValue, kProfileValueSize, value);
    u32 rc = server->handle(r);
    return std::make_pair(rc, std::string(r.body.text(kProfileValue, kProfileValueSize)));
  };
  MessageRecord floppy = request(MSG_REPAIR_FLOPPY_BOOT, kGuest);
  floppy.body.bytes[kFloppyDrive] = 'A';
  MessageRecord update = request(MSG_UPDATE_NOW, kGuest);
  update.body.setParam(1);
  MessageRecord refresh = request(MSG_UPDATE_REFRESH, kGuest);
  MessageRecord whole = request(MSG_PROFILE_FILE, kGuest);
  whole.body.setText(kProfileValue, kProfileValueSize, "Quarn32.ini");
  // kOther has no account flags at all, so being refused must depend on the missing administrator
  // flag and not on the guest flag.
  for (u32 session : {kGuest, kOther}) {
    SCOPED_TRACE(session);
    EXPECT_EQ(profile(MSG_PROFILE_WRITE, session, "Client", "x", "1").first, RC_ACCESS_DENIED);
    for (MessageRecord* r : {&floppy, &update, &refresh, &whole}) {
      // Works on a copy because handle may write into the record, and the originals are used again
      // for the next session and further down.
      MessageRecord copy = *r;
      copy.body.setSession(session);
      EXPECT_EQ(server->handle(copy), RC_ACCESS_DENIED) << std::hex << r->body.id();
    }
    // Reading settings is open to all, but not the passwords and other secrets of any file.
    for (const char* key : {"AdministratorPassword", "SpecialUserPassword", "ProxyPass"})
      EXPECT_EQ(profile(MSG_PROFILE_GET, session, "Server", key, "").first, RC_ACCESS_DENIED);
    // The fixture creates no Other.ini, and a read from a missing file normally gives 0. The
    // refusal therefore comes from the key's name, whatever the file.
    EXPECT_EQ(profile(MSG_PROFILE_GET, session, "Mail", "SmtpSecret", "", "Other.ini").first,
              RC_ACCESS_DENIED);
  }
  // The refused requests must have had no effect: no update was marked and nothing was posted.
  EXPECT_EQ(globalServerCfg->UpdStruct[1].dwCheck & 0x10, 0u);
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(profile(MSG_PROFILE_GET, kAdmin, "Server", "AdministratorPassword", ""),
            std::make_pair(0u, std::string("secret")));
  EXPECT_EQ(profile(MSG_PROFILE_WRITE, kAdmin, "Client", "x", "1").first, 0u);
  EXPECT_EQ(profile(MSG_PROFILE_GET, kGuest, "Client", "x", ""),
            std::make_pair(0u, std::string("1")));
  update.body.setSession(kAdmin);
  EXPECT_EQ(server->handle(update), 0u);
  EXPECT_EQ(globalServerCfg->UpdStruct[1].dwCheck & 0x10, 0x10u);
  // 6 is outside the accepted update numbers and gives 87 even to an administrator, so it is the
  // parameter that is refused and not the session.
  update.body.setParam(6);
  EXPECT_EQ(server->handle(update), 87u);
  refresh.body.setSession(kAdmin);
  EXPECT_EQ(server->handle(refresh), 0u);
}

TEST_F(InformationServerTest, SettingsFilesAreSingleNamesInTheDataFolder) {
  startEngines();
  auto server = makeServer();
  ASSERT_EQ(server->start(), 0u);
  std::ofstream(rw + "/other.ini") << "[S]\r\nk=v\r\n";
  fs::create_directories(dir_ + "/elsewhere");
  // This file really exists, so a server that followed "../" would return "outside" instead of 87.
  std::ofstream(dir_ + "/elsewhere/x.ini") << "[S]\r\nk=outside\r\n";
  struct Case {
    const char* file;
    u32 result;
    const char* value;
  } cases[] = {
      {"other.ini", 0, "v"},
      {"OTHER.INI", 0, ""},  // names are case-sensitive; a missing
                             // file has no values
      {"../elsewhere/x.ini", 87, ""},
      {"..", 87, ""},
      {"a\\b.ini", 87, ""},
      {"", 87, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MessageRecord r = request(MSG_PROFILE_GET, kAdmin);
    r.body.setText(kProfileSection, kProfileNameSize, "S");
    r.body.setText(kProfileKey, kProfileNameSize, "k");
    r.body.setText(kProfileFile, kProfileNameSize, c.file);
    EXPECT_EQ(server->handle(r), c.result);
    EXPECT_EQ(r.body.text(kProfileValue, kProfileValueSize), c.value);
    MessageRecord w = r;
    w.body.setId(MSG_PROFILE_WRITE);
    // The server replaces this placeholder with the current time in seconds when it stores the
    // value. If the text were stored as it stands, strtoul would give 0 and the comparison with
    // before would fail.
    w.body.setText(kProfileValue, kProfileValueSize, "%%TM%%");
    const u32 before = static_cast<u32>(std::time(nullptr));
    EXPECT_EQ(server->handle(w), c.result);
    // Only other.ini is looked at. The write to OTHER.INI also succeeds, but its name starts with
    // a capital and it is a different file.
    if (c.result == 0 && c.file[0] == 'o') {
      char stored[32] = {};
      plat::getPrivateProfileString("S", "k", "", stored, sizeof stored,
                                    (rw + "/other.ini").c_str());
      EXPECT_GE(std::strtoul(stored, nullptr, 10), before);
    }
  }
  // Read directly, past the server, to show that the refused write through "../" left the file as
  // it was.
  char outside[32] = {};
  plat::getPrivateProfileString("S", "k", "", outside, sizeof outside,
                                (dir_ + "/elsewhere/x.ini").c_str());
  EXPECT_STREQ(outside, "outside");

  // The module the server loads for the integrity database is a bare name in the program folder.
  for (const char* value : {"/tmp/evil.so", "../lib/x.so", "\"..\""}) {
    MessageRecord w = request(MSG_PROFILE_WRITE, kAdmin);
    // The lower-case section and the blank before the key are intended: the check must recognise
    // the setting in these spellings too, or the value would get past it. The quoted ".." does the
    // same for the value.
    w.body.setText(kProfileSection, kProfileNameSize, "server");
    w.body.setText(kProfileKey, kProfileNameSize, " DbfEngine");
    w.body.setText(kProfileFile, kProfileNameSize, "Quarn32.ini");
    w.body.setText(kProfileValue, kProfileValueSize, value);
    EXPECT_EQ(server->handle(w), 87u) << value;
  }
  // The default "none" comes back only if none of the refused writes stored anything.
  char dbf[64] = {};
  qnscfgGetProfileString("Server", "DbfEngine", "none", dbf, sizeof dbf);
  EXPECT_STREQ(dbf, "none");
}

TEST_F(InformationServerTest, WholeSettingsFileIsListedDeciphered) {
  startEngines();
  auto server = makeServer();
  ASSERT_EQ(server->start(), 0u);
  ASSERT_TRUE(qnscfgWriteProfileString("Client", "Language", "\"en\""));
  // Enciphers the settings file first, so that the plain values expected below show that the
  // listing deciphers them.
  ASSERT_EQ(qnscfgEncryptIni(true), 0u);
  for (const char* file : {"Quarn32.ini", "rw\\Quarn32.ini", "RW\\quarn32.ini"}) {
    SCOPED_TRACE(file);
    posted.clear();
    MessageRecord r = request(MSG_PROFILE_FILE, kAdmin);
    r.body.setText(kProfileValue, kProfileValueSize, file);
    // Only the third spelling contains a lower-case "quarn32". It still ends with 259 and not 87,
    // so the folder part "RW" is accepted in either case while the file name must match exactly.
    bool exists = std::string(file).find("quarn32") == std::string::npos;
    EXPECT_EQ(server->handle(r), 259u);
    if (!exists) {
      EXPECT_TRUE(posted.empty());  // a name of another case is another (missing) file
      continue;
    }
    std::map<std::string, std::string> seen;
    for (const MessageBody& b : posted) {
      EXPECT_EQ(b.id(), MSG_PROFILE_FILE);
      EXPECT_EQ(b.tag(), 77u);
      EXPECT_EQ(b.session(), kAdmin);
      // The file is named without its folder, even when the request said "rw\\Quarn32.ini".
      EXPECT_EQ(b.text(kProfileFile, kProfileNameSize), "Quarn32.ini");
      seen[std::string(b.text(kProfileSection, kProfileNameSize)) + "/" +
           std::string(b.text(kProfileKey, kProfileNameSize))] =
          b.text(kProfileValue, kProfileValueSize);
    }
    EXPECT_EQ(seen["Server/AdministratorPassword"], "secret");
    // The quotes belong to the stored value and must survive the listing.
    EXPECT_EQ(seen["Client/Language"], "\"en\"");
    EXPECT_EQ(seen["Encryption/Enabled"], "1");
  }
  // In turn: a step up behind the permitted folder, an absolute path, a folder without a file
  // name, and a folder that is not accepted.
  for (const char* bad : {"rw\\..\\x.ini", "/etc/passwd", "ro\\", "etc\\passwd"}) {
    MessageRecord r = request(MSG_PROFILE_FILE, kAdmin);
    r.body.setText(kProfileValue, kProfileValueSize, bad);
    EXPECT_EQ(server->handle(r), 87u) << bad;
  }
}

TEST_F(InformationServerTest, FolderListingAndFileData) {
  startEngines();
  auto server = makeServer();
  ASSERT_EQ(server->start(), 0u);
  const std::string d = dir_ + "/list";
  fs::create_directories(d + "/sub");
  std::ofstream(d + "/b.txt") << "abc";
  std::ofstream(d + "/a.txt") << "";
  MessageRecord r = request(MSG_FOLDER_CONTENT, kGuest);
  r.body.setText(kInfoPath, kInfoPathSize, d);
  EXPECT_EQ(server->handle(r), 259u);
  ASSERT_EQ(posted.size(), 3u);
  // The entries were created as sub, b.txt, a.txt, so this order shows that the server sorts by
  // name.
  const char* order[] = {"a.txt", "b.txt", "sub"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(findData(posted[i]).fileName, order[i]);
    EXPECT_EQ(posted[i].u32At(308), 3u);  // a fixed disk
    EXPECT_EQ(posted[i].text(kInfoPath, kInfoPathSize), d);
  }
  EXPECT_EQ(findData(posted[1]).size(), 3u);
  EXPECT_EQ(findData(posted[2]).attributes, plat::kFileAttributeDirectory);

  r.body.setText(kInfoPath, kInfoPathSize, d + "/none");
  EXPECT_EQ(server->handle(r), 2u);
  // An existing file gives 3, unlike the missing path above with 2, so a caller can tell the two
  // apart.
  r.body.setText(kInfoPath, kInfoPathSize, d + "/a.txt");
  EXPECT_EQ(server->handle(r), 3u);  // not a folder

  // The drives: the root with its type, and a diskette drive whose medium is left alone.
  ::setenv("QUARN32_MACHINE_HIVE", (dir_ + "/machine.reg").c_str(), 1);
  const std::string image = dir_ + "/a.img";
  std::ofstream(image) << std::string(1024, 'x');
  // Makes an image file act as diskette drive A through the registry, so the test needs no real
  // drive.
  ASSERT_EQ(plat::regSetString(plat::kHKeyLocalMachine, qn::kProductRegistryKey, "FloppyA", image),
            0u);
  posted.clear();
  r.body.setText(kInfoPath, kInfoPathSize, "");
  EXPECT_EQ(server->handle(r), 259u);
  ::unsetenv("QUARN32_MACHINE_HIVE");
  // The machine running the test may have more drives, so the loop only looks for the two it knows
  // and ignores the others.
  bool root = false, floppy = false;
  for (const MessageBody& b : posted) {
    // Type 3 is a fixed disk and type 2 a removable one, as in the Windows drive types.
    root |= std::string(findData(b).fileName) == "/" && b.u32At(308) == 3;
    if (b.u32At(308) == 2) {
      floppy = true;
      EXPECT_EQ(b.text(292, 16), "");
      EXPECT_NE(std::string(findData(b).fileName), "");
    }
  }
  EXPECT_TRUE(root);
  EXPECT_TRUE(floppy);

  ::setenv("QN_INFO_TEST_DIR", d.c_str(), 1);
  // Both "$NAME" and "%NAME%" are expanded before the lookup, so "$QN_INFO_TEST_DIR/b.txt" finds
  // the b.txt in the list folder. An unset variable ends like a missing file, with 2.
  struct Case {
    std::string path;
    u32 result;
    const char* name;
  } cases[] = {{d + "/b.txt", 0, "b.txt"},
               {"$QN_INFO_TEST_DIR/b.txt", 0, "b.txt"},
               {"%QN_INFO_TEST_DIR%/sub", 0, "sub"},
               {d + "/missing", 2, ""},
               {"$QN_INFO_UNSET/b.txt", 2, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MessageRecord f = request(MSG_FILE_INFO, kGuest);
    f.body.setText(kInfoPath, kInfoPathSize, c.path);
    EXPECT_EQ(server->handle(f), c.result);
    EXPECT_STREQ(findData(f.body).fileName, c.name);
  }
  ::unsetenv("QN_INFO_TEST_DIR");
}

TEST_F(InformationServerTest, IntegrityStateVersionAndIdentity) {
  // A readable size that contradicts the flag is what gets reported: size 12 with the database
  // unused gives 1, size 0 with it in use gives RC_INTEGRITY_EMPTY. Size 0 or 0xFFFFFFFF with it
  // unused is consistent and gives 0. An engine error such as 5 is passed on, and without the
  // engine the answer is 50.
  struct Case {
    bool integrityEngine;
    u32 sizeResult, size;
    bool used;
    u32 answer;
  } cases[] = {
      {true, 0, 12, false, 1}, {true, 0, 0, true, RC_INTEGRITY_EMPTY},
      {true, 0, 0, false, 0},  {true, 0, 0xFFFFFFFF, false, 0},
      {true, 5, 12, true, 5},  {false, 0, 0, true, 50},
  };
  for (const Case& c : cases) {
    // The engine slots differ between cases, so the table is stopped and filled anew each time.
    engines.EnginesStop();
    startEngines(c.integrityEngine);
    infotest::gEngines.dbSizeResult = c.sizeResult;
    infotest::gEngines.dbSize = c.size;
    c.used ? qnscfgSetFlags(SrvFlag::IntegrityUsed) : qnscfgDelFlags(SrvFlag::IntegrityUsed);
    auto server = makeServer();
    ASSERT_EQ(server->start(), 0u);
    globalServerCfg->addrLocal = 0x0100007F;
    MessageRecord r = request(MSG_EMPTY_INTEGRITY, kGuest);
    EXPECT_EQ(server->handle(r), c.answer);
    // The local address is filled in for every case, including those that end with 5 or 50.
    EXPECT_EQ(r.body.u32At(kBodyData), 0x0100007Fu);
  }
  auto server = makeServer();
  ASSERT_EQ(server->start(), 0u);
  MessageRecord v = request(MSG_DEFINITIONS_VERSION, kGuest);
  EXPECT_EQ(server->handle(v), 0u);
  EXPECT_EQ(v.body.u32At(kBodyData), 0x00010002u);
  // The server itself keeps running here, so this 50 is due to the stopped engines alone.
  engines.EnginesStop();
  EXPECT_EQ(server->handle(v), 50u);

  std::strcpy(globalServerCfg->szDNS, "host.example");
  MessageRecord id = request(MSG_COMPUTER_ID, kGuest);
  EXPECT_EQ(server->handle(id), 0u);
  EXPECT_EQ(id.body.text(64, 128), "host.example");
  // The field has 16 bytes, so a longer computer name is cut to 15 characters and its terminating
  // zero.
  EXPECT_EQ(id.body.text(192, 16), std::string(aGetComputer()).substr(0, 15));
  EXPECT_EQ(id.body.u32At(208), globalServerCfg->addrLocal);
  MessageRecord work = request(MSG_WORK_DATA, kGuest);
  // Changed after the server was started, so the answer must come from the live configuration and
  // not from a copy made at start.
  globalServerCfg->dwPacksAvailable = 0x60;
  EXPECT_EQ(server->handle(work), 0u);
  EXPECT_EQ(work.body.u32At(36), 0x60u);
  EXPECT_EQ(work.body.u32At(32), globalServerCfg->dwFlags);
}

}  // namespace
