// The tasks file "orx32c.dat", shared by the scanning server, the task generator and the update
// tools: a 16-byte validity stamp over the whole file, then per task {u32 length L, u32 scrambler
// start, L bytes of the property block scrambled from that start}, then the u32 end mark
// 0xFFFFFFFF. All numbers little-endian.
//
// Reading is all or nothing: a file whose stamp does not check, whose block runs past its end,
// whose block is not a well-formed property block, or that has no end mark gives 13 and no tasks.
// Stateless; any thread.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/tasks/property_block.h"
#include "platform/win/types.h"

namespace qn::tasks {

inline constexpr char kTasksFileName[] = "orx32c.dat";
inline constexpr u32 kTasksFileEndMark = 0xFFFFFFFFu;
inline constexpr u32 kTasksFileDamaged = 13;

// Parses a whole file image: 0 and the blocks in file order, or 13 (out is then empty).
u32 parseTasksFile(const u8* data, size_t size, std::vector<PropertyBlock>& out);
// The file image of blocks: each block scrambled from the start nextStart gives it (a fresh
// random start by default), the end mark, and the stamp.
std::vector<u8> buildTasksFile(const std::vector<PropertyBlock>& blocks,
                               const std::function<u32()>& nextStart = nullptr);

// Reads and parses a tasks file: 0, 2 when it does not exist, 13 when it is damaged, or the
// read error.
u32 readTasksFile(const std::string& path, std::vector<PropertyBlock>& out);
// Replaces the file with the image of blocks: the new image goes to the same name with extension
// newExt first, the old file is kept under extension backupExt, then the new one is renamed over
// it, so a crash leaves the old or the new file whole. 0 or the error.
u32 writeTasksFile(const std::string& path, const std::vector<PropertyBlock>& blocks,
                   const std::string& newExt = "new", const std::string& backupExt = "ori");

}  // namespace qn::tasks
