/*
 * Reads and changes ZIP archives through one libzip handle and turns libzip's errors into the
 * kit's result numbers. open or create sets the handle, and the other calls fail with
 * kZipOpenFailed, or count 0, without it. remove, replace and put only queue changes inside
 * libzip; commit writes them, while close and the destructor drop them. Reading goes through entry
 * first, whose declared sizes and encryption flag decide whether the content is opened at all.
 */
#include "platform/zipkit/zip_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>

#include "platform/win/atomic_file.h"
#include "platform/win/file.h"

namespace plat {
namespace {

// Groups libzip's codes by what a caller can do about them. Password errors become
// kZipEntrySkipped, the same answer readPrefix and extract give for entries marked as encrypted.
u32 fromZipError(int code) {
  switch (code) {
    case ZIP_ER_OK:
      return kZipOk;
    case ZIP_ER_MEMORY:
      return kZipNoMemory;
    case ZIP_ER_NOENT:
    case ZIP_ER_OPEN:
    case ZIP_ER_EXISTS:
    case ZIP_ER_RDONLY:
      return kZipOpenFailed;
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_EOF:
    case ZIP_ER_COMPRESSED_DATA:
      return kZipReadError;
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
      return kZipUnknownMethod;
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return kZipEntrySkipped;
    case ZIP_ER_INVAL:
      return kZipIndexRange;
    default:
      return kZipOtherFailure;
  }
}

// Gives kZipOk when the handle has no error recorded, so a caller that knows something failed may
// have to replace that result, as commit does.
u32 archiveError(zip_t* za) { return fromZipError(zip_error_code_zip(zip_get_error(za))); }

// The smallest valid archive: an end-of-central-directory record and nothing else.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

// Lets unique_ptr close the entry stream on every way out of readPrefix and extract.
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

ZipArchive::~ZipArchive() { close(); }

// May be called repeatedly, since za_ is cleared. path_ is kept on purpose: commit still needs it
// after closing.
void ZipArchive::close() {
  if (za_) zip_discard(za_);
  za_ = nullptr;
  deleted_ = 0;
  readOnly_ = false;
  named_ = false;
  names_.clear();
}

u32 ZipArchive::open(const std::string& path, bool writable) {
  close();
  path_ = path;
  int err = 0;
  za_ = zip_open(path.c_str(), writable ? 0 : ZIP_RDONLY, &err);
  // A null handle is a failure even when err was left at ZIP_ER_OK, so that case must not be
  // passed on as kZipOk.
  if (!za_) return err == ZIP_ER_OK ? kZipOpenFailed : fromZipError(err);
  readOnly_ = !writable;
  return kZipOk;
}

u32 ZipArchive::create(const std::string& path) {
  close();
  path_ = path;
  int err = 0;
  // readOnly_ stays false from close(), so locate uses libzip's live search and sees entries as
  // they are added.
  za_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za_) return err == ZIP_ER_OK ? kZipCreateFailed : fromZipError(err);
  return kZipOk;
}

u64 ZipArchive::count() const {
  if (!za_) return 0;
  zip_int64_t n = zip_get_num_entries(za_, 0);
  return n > 0 ? static_cast<u64>(n) : 0;
}

u32 ZipArchive::entry(u64 index, ZipEntry& out) const {
  // Reset first, so a failed call leaves defaults and not the data of an earlier entry. Below, a
  // field is copied only when libzip marks it valid.
  out = ZipEntry{};
  if (!za_) return kZipOpenFailed;
  if (index >= count()) return kZipIndexRange;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za_, index, 0, &st) != 0) return archiveError(za_);
  if (st.valid & ZIP_STAT_NAME) out.name = st.name;
  if (st.valid & ZIP_STAT_SIZE) out.size = st.size;
  if (st.valid & ZIP_STAT_COMP_SIZE) out.compressedSize = st.comp_size;
  if (st.valid & ZIP_STAT_CRC) out.crc = st.crc;
  if (st.valid & ZIP_STAT_ENCRYPTION_METHOD) out.encrypted = st.encryption_method != ZIP_EM_NONE;
  zip_uint8_t opsys = 0;
  zip_uint32_t external = 0;
  if (zip_file_get_external_attributes(za_, index, 0, &opsys, &external) == 0)
    out.attributes = external & 0x7FFF;
  // Either sign is enough: an entry named "docs/" counts as a folder even with attributes 0.
  out.folder = (out.attributes & 0x10) || (!out.name.empty() && out.name.back() == '/');
  return kZipOk;
}

u32 ZipArchive::locate(std::string_view name, u64& index) const {
  if (!za_) return kZipOpenFailed;
  std::string n(name);
  // libzip takes a C string and would stop at an embedded zero byte, so a seven-byte name "abc",
  // zero, "def" would wrongly match "abc". Such names match nothing.
  if (n.empty() || n.size() != std::char_traits<char>::length(n.c_str())) return kZipNoMatch;
  if (!readOnly_) {
    // Entries may have been added or renamed: libzip's own search, linear in the entries.
    zip_int64_t i = zip_name_locate(za_, n.c_str(), ZIP_FL_ENC_RAW);
    if (i < 0) return kZipNoMatch;
    index = static_cast<u64>(i);
    return kZipOk;
  }
  // Built on the first lookup and kept, as a read-only archive's names do not change. emplace
  // ignores a name already present, so the first of equal names wins.
  if (!named_) {
    const u64 total = count();
    names_.reserve(static_cast<size_t>(total));
    for (u64 i = 0; i < total; ++i)
      if (const char* name = zip_get_name(za_, i, ZIP_FL_ENC_RAW)) names_.emplace(name, i);
    named_ = true;
  }
  auto it = names_.find(n);
  if (it == names_.end()) return kZipNoMatch;
  index = it->second;
  return kZipOk;
}

u32 ZipArchive::readPrefix(u64 index, size_t max, std::string& out) {
  out.clear();
  ZipEntry e;
  if (u32 rc = entry(index, e)) return rc;
  if (e.encrypted) return kZipEntrySkipped;
  std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(za_, index, 0));
  if (!f) return archiveError(za_);
  // The declared size caps the buffer, so a large max costs no memory for a small entry. If the
  // stream ends early, out is cut to what arrived and the result is still kZipOk.
  out.resize(static_cast<size_t>(std::min<u64>(max, e.size)));
  size_t got = 0;
  while (got < out.size()) {
    zip_int64_t n = zip_fread(f.get(), out.data() + got, out.size() - got);
    if (n < 0) return fromZipError(zip_error_code_zip(zip_file_get_error(f.get())));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return kZipOk;
}

// Checks the declared sizes before target is created, so a refused entry writes nothing. The
// declared size is then enforced against the bytes that really come out.
u32 ZipArchive::extract(u64 index, const std::string& target, const ZipLimits& limits) {
  ZipEntry e;
  if (u32 rc = entry(index, e)) return rc;
  if (e.encrypted) return kZipEntrySkipped;
  if (e.size > limits.maxBytes) return kZipLimitExceeded;
  // The division drops the remainder, and a quotient equal to maxRatio is refused. With maxRatio
  // 100 and ratioFloor 65536, 1000000 bytes from 10000 give 100 and are refused; from 10001 they
  // give 99 and pass. Testing for 0 first avoids a division by zero.
  if (e.size > limits.ratioFloor &&
      (e.compressedSize == 0 || e.size / e.compressedSize >= limits.maxRatio))
    return kZipLimitExceeded;
  std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(za_, index, 0));
  if (!f) return archiveError(za_);
  File out;
  if (out.createForWriting(target) != 0) return kZipCreateFailed;
  u32 rc = kZipOk;
  u64 total = 0;
  char buf[65536];
  while (rc == kZipOk) {
    zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) {
      rc = fromZipError(zip_error_code_zip(zip_file_get_error(f.get())));
      if (rc == kZipOk) rc = kZipReadError;
      break;
    }
    if (n == 0) break;
    total += static_cast<u64>(n);
    // More than the directory promised is a damaged (or crafted) entry.
    if (total > e.size) {
      rc = total > limits.maxBytes ? kZipLimitExceeded : kZipReadError;
      break;
    }
    // Runs after the size check, so the file never receives more than e.size bytes.
    if (out.write(buf, static_cast<size_t>(n)) != 0) rc = kZipCreateFailed;
  }
  // A stream that ends early without an error is still damaged if it fell short of the declared
  // size.
  if (rc == kZipOk && total != e.size) rc = kZipReadError;
  out.close();
  if (rc != kZipOk) ::unlink(target.c_str());
  return rc;
}

u32 ZipArchive::remove(u64 index) {
  if (!za_) return kZipOpenFailed;
  if (index >= count()) return kZipIndexRange;
  if (zip_delete(za_, index) != 0) return archiveError(za_);
  // Indexes do not shift and count() does not drop until commit; deleted_ lets commit notice that
  // nothing is left.
  ++deleted_;
  return kZipOk;
}

u32 ZipArchive::replace(u64 index, const void* data, u64 size, int level) {
  if (!za_) return kZipOpenFailed;
  if (index >= count()) return kZipIndexRange;
  zip_source_t* src = zip_source_buffer(za_, data, size, 0);
  if (!src) return archiveError(za_);
  // On success the archive owns src; only on failure must it be freed here. The compression call
  // below therefore must not free it.
  if (zip_file_replace(za_, index, src, 0) != 0) {
    zip_source_free(src);
    return archiveError(za_);
  }
  if (zip_set_file_compression(za_, index, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level)) != 0)
    return archiveError(za_);
  return kZipOk;
}

u32 ZipArchive::put(std::string_view name, const void* data, u64 size, int level) {
  if (!za_) return kZipOpenFailed;
  std::string n(name);
  zip_source_t* src = zip_source_buffer(za_, data, size, 0);
  if (!src) return archiveError(za_);
  // ZIP_FL_OVERWRITE replaces an entry of the same name instead of failing.
  zip_int64_t i = zip_file_add(za_, n.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
  if (i < 0) {
    zip_source_free(src);
    return archiveError(za_);
  }
  if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE,
                               static_cast<zip_uint32_t>(level)) != 0)
    return archiveError(za_);
  return kZipOk;
}

u32 ZipArchive::commit() {
  if (!za_) return kZipOpenFailed;
  // With 3 entries all removed, 3 >= 3 takes this path; after one put the count is 4 and libzip
  // writes the file. A new archive without entries also comes here, as 0 >= 0.
  if (deleted_ >= count()) {
    // libzip removes an archive that has no entries left; keep a valid empty one instead.
    close();
    return replaceFileAtomic(path_, std::string_view(kEmptyArchive, sizeof kEmptyArchive)) == 0
               ? kZipOk
               : kZipCreateFailed;
  }
  if (zip_close(za_) != 0) {
    // A failed zip_close leaves the handle open, so the error is read from it before close()
    // discards it.
    u32 rc = archiveError(za_);
    close();
    return rc == kZipOk ? kZipOtherFailure : rc;
  }
  // zip_close has freed the handle; keeping the pointer would make the destructor discard it
  // again.
  za_ = nullptr;
  return kZipOk;
}

}  // namespace plat
