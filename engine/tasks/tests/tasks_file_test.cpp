// Property blocks, the tasks file (against an independent reader and writer), and the store's
// load and save.
#include "engine/tasks/tasks_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/checksums.h"
#include "core/product_constants.h"
#include "engine/tasks/tasks_store.h"
#include "engine/tasks/tests/task_test_support.h"

namespace fs = std::filesystem;
using namespace qn::tasks;

namespace {

// Checks how tasks are kept: the property block alone, the file image built from a list of blocks,
// and the store that loads and saves that file. Images are built and parsed in memory, then
// exchanged with a separate Python tool in both directions, so an error shared by our reader and
// writer would still show. The damage cases patch an image by hand and restamp it where the hash
// must not be what refuses it. The store tests follow the current, backup and set-aside files,
// ending with saves that race a writer thread.
PropertyBlock blockOf(std::initializer_list<std::pair<const char*, const char*>> entries) {
  PropertyBlock b;
  for (auto& [k, v] : entries) b.set(k, v);
  return b;
}

std::vector<std::string> entries(const PropertyBlock& b) {
  std::vector<std::string> out;
  b.forEach([&](std::string_view k, std::string_view v) {
    out.push_back(std::string(k) + "=" + std::string(v));
  });
  return out;
}

std::string runTool(const std::string& args, const std::string& input, int& exitCode) {
  tasktest::TempDir dir("qntool");
  std::ofstream(dir.path / "in.json") << input;
  // The input goes through a file because popen in read mode gives only the tool's output.
  // QN_SOURCE_DIR must be set, since a std::string cannot be built from a null pointer.
  std::string cmd = "/usr/bin/python3 " + std::string(std::getenv("QN_SOURCE_DIR")) +
                    "/engine/tasks/tests/tasks_file_tool.py " + args + " < " +
                    (dir.path / "in.json").string();
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

}  // namespace

TEST(PropertyBlock, SetGetRemoveAndOrder) {
  PropertyBlock b;
  EXPECT_TRUE(b.set("FlagsArea", "00000010"));
  EXPECT_TRUE(b.set("TaskName", "one"));
  EXPECT_TRUE(b.set("Priority", "-1"));
  // Same length: in place; other length: the entry moves to the end.
  EXPECT_TRUE(b.set("flagsarea", "00000020"));
  EXPECT_TRUE(b.set("TASKNAME", "longer name"));
  // FlagsArea keeps its place and its old spelling, as only the value was overwritten. TaskName
  // goes from 3 to 11 characters, so it is stored anew behind Priority with the spelling of the
  // last call.
  EXPECT_EQ(entries(b), (std::vector<std::string>{"FlagsArea=00000020", "Priority=-1",
                                                  "TASKNAME=longer name"}));
  EXPECT_FALSE(b.set("Priority", "-1"));  // unchanged
  EXPECT_EQ(b.value("taskname"), "longer name");
  EXPECT_FALSE(b.get("Task").has_value());  // a prefix of a key is not the key
  // An empty value removes the key.
  EXPECT_TRUE(b.set("Priority", ""));
  EXPECT_FALSE(b.get("Priority").has_value());
  EXPECT_EQ(b.size(), b.bytes().size());
  b.set("TestException0", "/a");
  b.set("TestException1", "/b");
  EXPECT_EQ(b.removePrefix("testexception"), 2u);
  EXPECT_EQ(b.count(), 2u);
}

TEST(TasksFile, RoundTripKeepsBlocksInOrder) {
  std::vector<PropertyBlock> blocks = {
      blockOf({{"TaskName", "Local disks"}, {"InclAreas", "/srv\t/home+"}}), PropertyBlock(),
      blockOf({{"TaskName", std::string(3000, 'x').c_str()}})};
  std::vector<u8> image = buildTasksFile(blocks);
  std::vector<PropertyBlock> back;
  ASSERT_EQ(parseTasksFile(image.data(), image.size(), back), 0u);
  EXPECT_EQ(back, blocks);
  // The blocks are scrambled: no name shows in the clear.
  std::string raw(image.begin(), image.end());
  EXPECT_EQ(raw.find("Local disks"), std::string::npos);
}

TEST(TasksFile, AgreesWithTheReferenceWriterAndReader) {
  tasktest::TempDir dir("qntf");
  std::string pad = (dir.path / "pad.bin").string();
  std::ofstream(pad, std::ios::binary)
      .write(reinterpret_cast<const char*>(qn::kScramblerPad.data()), qn::kScramblerPad.size());
  // Reference writer -> our reader.
  int rc = 0;
  std::string file = (dir.path / "ref.dat").string();
  runTool("write " + pad + " " + file,
          R"([["TaskName=Ref one","FlagsGui=00020014"],[],["Uses_Qnrx=STANDARD","A=b=c"]])", rc);
  ASSERT_EQ(rc, 0);
  std::vector<PropertyBlock> blocks;
  ASSERT_EQ(readTasksFile(file, blocks), 0u);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(entries(blocks[0]),
            (std::vector<std::string>{"TaskName=Ref one", "FlagsGui=00020014"}));
  EXPECT_TRUE(blocks[1].empty());
  EXPECT_EQ(blocks[2].value("A"), "b=c");
  // Our writer -> reference reader.
  std::string ours = (dir.path / "orx32c.dat").string();
  blocks[1].set("TaskName", "Second");
  ASSERT_EQ(writeTasksFile(ours, blocks), 0u);
  std::string json = runTool("read " + pad + " " + ours, "", rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(json, R"([["TaskName=Ref one", "FlagsGui=00020014"], ["TaskName=Second"], )"
                  R"(["Uses_Qnrx=STANDARD", "A=b=c"]])");
}

TEST(TasksFile, DamagedFilesAreRefusedWhole) {
  std::vector<PropertyBlock> two = {blockOf({{"TaskName", "a"}}), blockOf({{"TaskName", "b"}})};
  // A fixed callback makes the image the same in each run. It holds a 16-byte stamp, then per
  // block an 8-byte header (length, cipher start) and the scrambled bytes, and last four 0xFF
  // bytes as end mark.
  const std::vector<u8> good = buildTasksFile(two, [] { return 5118u; });
  // The stamp is the hash of the whole image taken with the stamp's own 16 bytes at zero. A
  // damaged image restamped this way passes the hash check, so the refusal has to come from the
  // check of the structure.
  auto restamp = [](std::vector<u8> img) {
    std::fill(img.begin(), img.begin() + 16, 0);
    u8 d[16];
    aGenerateHash128(img.data(), static_cast<u32>(img.size()), d);
    std::copy(d, d + 16, img.begin());
    return img;
  };
  auto scrambledBlock = [](std::string bytes, u32 start) {
    aSimpleCipher(reinterpret_cast<u8*>(bytes.data()), static_cast<u32>(bytes.size()), start);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<u8> image;
  } cases[] = {
      {"empty", {}},
      {"stamp only", std::vector<u8>(good.begin(), good.begin() + 16)},
      {"bad stamp",
       [&] {
         auto i = good;
         i[3] ^= 1;
         return i;
       }()},
      {"changed body",
       [&] {
         auto i = good;
         // Stamp and header take 24 bytes, so byte 30 is in the first block's scrambled data; the
         // stamp is left as it was and no longer fits.
         i[30] ^= 1;
         return i;
       }()},
      {"no end mark", restamp(std::vector<u8>(good.begin(), good.end() - 4))},
      {"block past the end",
       [&] {
         auto i = good;
         // Offset 16 holds the first block's length, which now reaches far past the image. The
         // next case keeps 22 bytes, that is the stamp and 6 of the 8 header bytes.
         plat::storeLe32(i.data() + 16, 0x7FFFFFF0);
         return restamp(i);
       }()},
      {"cut in a header", restamp(std::vector<u8>(good.begin(), good.begin() + 22))},
      {"block without its end",
       [&] {
         std::vector<u8> i(16, 0);
         // The explicit length 4 keeps the zero that ends the entry A=1, but nothing after it
         // closes the block. Start 7 must match the value stored in the header below, or the block
         // would unscramble to something else.
         std::string blk = scrambledBlock(std::string("A=1\0", 4), 7);
         u8 h[8];
         plat::storeLe32(h, 4);
         plat::storeLe32(h + 4, 7);
         i.insert(i.end(), h, h + 8);
         i.insert(i.end(), blk.begin(), blk.end());
         u8 end[4] = {0xFF, 0xFF, 0xFF, 0xFF};
         i.insert(i.end(), end, end + 4);
         return restamp(i);
       }()},
      {"zero-length block",
       [&] {
         std::vector<u8> i(16, 0);
         // Length 0 and start 0, then the end mark. An empty PropertyBlock must therefore take up
         // some bytes in the file, as the round trip above reads one back.
         u8 h[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
         i.insert(i.end(), h, h + 12);
         return restamp(i);
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts with one block to show that a refused file also clears what the caller had in the
    // list.
    std::vector<PropertyBlock> out = {PropertyBlock()};
    EXPECT_EQ(parseTasksFile(c.image.data(), c.image.size(), out), kTasksFileDamaged);
    EXPECT_TRUE(out.empty());
  }
  std::vector<PropertyBlock> out;
  EXPECT_EQ(parseTasksFile(good.data(), good.size(), out), 0u);
  EXPECT_EQ(out.size(), 2u);
}

TEST(TaskStore, DamagedFileIsSetAsideAndNothingIsLostBeforeAGoodSave) {
  tasktest::TempDir dir("qnstore");
  StoreFiles files{(dir.path / "orx32c.dat").string(), "new", "ori"};
  // An older good file as the backup, and a damaged current file.
  ASSERT_EQ(writeTasksFile(files.path, {blockOf({{"TaskName", "old"}})}), 0u);
  ASSERT_EQ(writeTasksFile(files.path, {blockOf({{"TaskName", "newer"}})}), 0u);
  std::string backup = tasktest::readFile(dir.path / "orx32c.ori");
  std::string damaged = tasktest::readFile(files.path);
  damaged[damaged.size() - 2] ^= 0x40;
  tasktest::writeFile(files.path, damaged);

  u32 next = 1;
  CTasks store(files, [&] { return next++; });
  EXPECT_EQ(store.load(), kTasksFileDamaged);
  EXPECT_TRUE(store.all().empty());
  EXPECT_EQ(tasktest::readFile(dir.path / "orx32c.bad"), damaged);
  EXPECT_FALSE(fs::exists(files.path));
  // An empty store after a refused load has nothing to save, so save() succeeds without putting an
  // empty file in place.
  EXPECT_FALSE(store.needsSave());
  EXPECT_EQ(store.save(), 0u);
  EXPECT_FALSE(fs::exists(files.path));  // nothing to write yet

  auto t = store.add(
      [](u32) {
        return blockOf({{"TaskName", "made since"}});
      },
      kTaskNew | kTaskChanged);
  // With the damaged file moved away there is no current file to turn into a backup, so the .ori
  // file is left alone.
  ASSERT_EQ(store.save(), 0u);
  EXPECT_EQ(tasktest::readFile(dir.path / "orx32c.ori"), backup);  // the older backup stays
  std::vector<PropertyBlock> onDisk;
  ASSERT_EQ(readTasksFile(files.path, onDisk), 0u);
  ASSERT_EQ(onDisk.size(), 1u);
  EXPECT_EQ(onDisk[0].value("TaskName"), "made since");
  EXPECT_FALSE(t->has(kTaskNew | kTaskChanged));

  // A second damaged file does not overwrite the first one set aside.
  tasktest::writeFile(files.path, "junk");
  CTasks again(files, [&] { return next++; });
  EXPECT_EQ(again.load(), kTasksFileDamaged);
  EXPECT_EQ(tasktest::readFile(dir.path / "orx32c.bad2"), "junk");
}

TEST(TaskStore, SaveWritesWhatShouldLastAndDropsDeletedTasks) {
  tasktest::TempDir dir("qnstore");
  StoreFiles files{(dir.path / "orx32c.dat").string(), "new", "ori"};
  u32 next = 0x40;
  CTasks store(files, [&] { return next++; });
  EXPECT_EQ(store.load(), 0u);  // no file is no error
  auto keep = store.add(
      [](u32 h) {
        return newTaskBlock(h, 4, {"u", "g", "H1", "H2"}, 7);
      },
      kTaskNew | kTaskChanged);
  EXPECT_EQ(keep->property("TaskName"), "*40");
  auto gone = store.add([](u32) { return blockOf({{"TaskName", "gone"}}); }, kTaskNew);
  auto temp = store.add(
      [](u32) {
        return blockOf({{"TaskName", "temp"}});
      },
      kTaskNew | kTaskTemporary);
  gone->setFlags(kTaskDeleted);
  ASSERT_EQ(store.save(), 0u);
  std::vector<PropertyBlock> onDisk;
  ASSERT_EQ(readTasksFile(files.path, onDisk), 0u);
  // Of three tasks one is written: the deleted one leaves the store for good and the temporary one
  // stays in memory only.
  ASSERT_EQ(onDisk.size(), 1u);
  EXPECT_EQ(onDisk[0], keep->snapshot());
  EXPECT_EQ(store.find(gone->handle()), nullptr);
  EXPECT_EQ(store.findAny(gone->handle()), nullptr);
  EXPECT_NE(store.find(temp->handle()), nullptr);

  // A change to a resident task alone waits for another change.
  keep->setProperty("FlagsType", hexProperty(kTypeResident | 4));
  // Marks the change of FlagsType as saved, so the Comment set next is the only change left on
  // this task when needsSave is asked.
  keep->markSaved(keep->changeCount());
  keep->setProperty("Comment", "x");
  EXPECT_FALSE(store.needsSave());

  // Loaded tasks lose their interactive areas.
  auto other = store.add([](u32) { return blockOf({{"TaskName", "o"}}); }, kTaskChanged);
  other->setProperty("InclInteractive", "/tmp");
  ASSERT_EQ(store.save(), 0u);
  CTasks reloaded(files, [&] { return next++; });
  ASSERT_EQ(reloaded.load(), 0u);
  // The temporary task never reached the file, so keep comes first and the task with the
  // interactive area second.
  ASSERT_EQ(reloaded.all().size(), 2u);
  EXPECT_FALSE(reloaded.all()[1]->findProperty("InclInteractive").has_value());
  EXPECT_EQ(reloaded.all()[0]->runFlags(), 0u);
}

TEST(TaskStore, SavesNeverTearABlockThatChangesMeanwhile) {
  tasktest::TempDir dir("qnstore");
  StoreFiles files{(dir.path / "orx32c.dat").string(), "new", "ori"};
  u32 next = 1;
  CTasks store(files, [&] { return next++; });
  auto t = store.add([](u32) { return blockOf({{"TaskName", "busy"}}); }, kTaskNew);
  // Different lengths make the entry be removed and appended on each switch, not overwritten in
  // place, so a copy taken in the middle would show a half-made block.
  const std::string a(2000, 'a'), b(2100, 'b');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done; ++i) t->setProperty("ExecPoint", i % 2 ? a : b);
  });
  for (int i = 0; i < 30; ++i) {
    // Gives each save something to write, even if the writer changed nothing since the last one.
    t->setFlags(kTaskChanged);
    ASSERT_EQ(store.save(), 0u);
    std::vector<PropertyBlock> onDisk;
    ASSERT_EQ(readTasksFile(files.path, onDisk), 0u);
    ASSERT_EQ(onDisk.size(), 1u);
    std::string v = onDisk[0].value("ExecPoint");
    // Empty is allowed because the first save can come before the writer's first set.
    EXPECT_TRUE(v.empty() || v == a || v == b);
  }
  done = true;
  writer.join();
  // A change made after the snapshot keeps the task marked changed.
  u64 count = 0;
  t->snapshot(&count);
  t->setProperty("ExecPoint", "later");
  // The count was taken before the last set, so marking it as saved must not hide the newer
  // change.
  t->markSaved(count);
  EXPECT_TRUE(t->has(kTaskChanged));
}
