// The definitions file "Quarn32.qdf": a resource-only module whose resource 127 of type "RES_QDF"
// holds the definitions. Its header and records are enciphered with the suite's byte decoder; its
// tables are run-length packed. Stateless; any thread.
#pragma once
#include <span>
#include <string>

#include "core/export.h"
#include "core/pe_resource.h"

// Size of the caller's header buffer (`QdfHeader`): the first dword and up to 250 header bytes.
#define QDF_HEADER_SIZE 254
#define QDF_RESOURCE_ID 127
#define QDF_RESOURCE_TYPE "RES_QDF"
#define QDF_FILE_NAME "Quarn32.qdf"

// Reads the resource's first dword and decoded header into `header` (`size` bytes). 0; 2 when no
// definitions file is found; the load or resource error; 234 when the header's length word asks
// for more than 4 + n <= size bytes (nothing but the first dword is then written).
QN_API u32 orxReadQDFHeader(void* header, u32 size);

// Decodes `length` bytes in place; `counter` is the start value (0xFFFF: the counter is not
// applied).
QN_API void orxDecodeQdf(void* buffer, u32 length, u16 counter);

// Result of orxDecompressQdf when the input cannot be unpacked into the output.
#define QDF_DECOMPRESS_ERROR 0xFFFFFFFFu

// Run-length decoding of `length` input bytes into at most `capacity` output bytes. Returns the
// number of codes processed and the bytes written (optional `written`). QDF_DECOMPRESS_ERROR when
// the input ends inside a run (last error 13) or the output would pass its capacity (234); the
// output then holds what was written before the stop.
QN_API u32 orxDecompressQdf(void* output, u32 capacity, const void* input, u32 length,
                            u32* written);

namespace qn {

// Where "Quarn32.qdf" is found: in the folder named by the environment variable Quarn32_ROPath
// when it is set, else in the running program's folder, then in the folder of libQnCore.so.
// Returns the first path that exists, or "" when none does.
std::string qdfFindFile();

// The definitions resource of a definitions file, loaded as data.
class QdfResource {
 public:
  // Loads the file at `path` ("" = qdfFindFile()). 0, 2 for a missing file, or the load or
  // resource error.
  u32 load(const std::string& path = "");
  std::span<const u8> data() const { return data_; }

 private:
  PeDataFile file_;
  std::span<const u8> data_;
};

}  // namespace qn
