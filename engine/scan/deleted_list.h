// The list file of the integrity pass over deleted files: records {u32 length, that many bytes of a
// file name, u32 value}, little-endian, written by the integrity database module for an area. The
// scan job reads it back and reports each name as changed (deleted).
#pragma once
#include <span>
#include <string>
#include <vector>

#include "platform/win/types.h"

// Longest name a record may hold; a longer length ends the list (the file is taken as damaged
// from there on).
inline constexpr u32 kDeletedNameMax = 259;

struct DeletedFile {
  std::string name;
  u32 value = 0;
};

// The whole records of the list, in order; reading stops at the first record that is cut short or
// whose length is 0 or above kDeletedNameMax.
std::vector<DeletedFile> parseDeletedList(std::span<const u8> bytes);
