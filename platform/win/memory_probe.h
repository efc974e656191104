// Whether a range of this process's address space is mapped with given access.
#pragma once
#include <cstddef>

namespace plat {

// True when every byte of [address, address + size) lies in mappings that can be read (and
// written when write is set). Reads the process's own mapping list, so it is slow: for checks at
// boundaries, not inner loops. A size of 0 asks only about a non-null address.
bool isRangeAccessible(const void* address, size_t size, bool write);

}  // namespace plat
