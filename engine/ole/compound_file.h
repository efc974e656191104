// The server's reader and in-place writer of compound documents (OLE2 structured storage) over an
// abstract file: header, FAT through the DIFAT, mini stream, directory trees. Documents are
// hostile: every chain walk is bounded by the file's sector count, every tree walk by the number
// of directory entries, sector shifts other than 9 and 12 (mini shift 6) are refused, and no read
// or write leaves the file. One document object per thread.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace qn::ole {

// Abstract file the reader works through.
class CGenFile {
 public:
  virtual ~CGenFile() = default;
  virtual bool Read(void* buffer, u32 count, u32* done) = 0;
  virtual bool Write(const void* buffer, u32 count, u32* done) = 0;
  // origin 0 from the start, 1 from the current position, 2 back from the end.
  virtual bool Seek(i64 offset, int origin) = 0;
  virtual bool Flush() { return true; }
  virtual u64 Size() const = 0;
};

// A file over a memory block.
class CMFile : public CGenFile {
 public:
  bool Open(u8* address, u64 length);
  void Close();
  bool Read(void* buffer, u32 count, u32* done) override;
  bool Write(const void* buffer, u32 count, u32* done) override;
  bool Seek(i64 offset, int origin) override;
  u64 Size() const override { return length_; }

 private:
  u8* data_ = nullptr;
  u64 length_ = 0;
  u64 pos_ = 0;
};

inline constexpr u32 kCompoundOutOfMemory = 0x8000;
inline constexpr u32 kCompoundBadFile = 0x8001;
inline constexpr u32 kCompoundBrokenChain = 0x8002;

inline constexpr u32 kEntryStorage = 1, kEntryStream = 2, kEntryRoot = 5;
inline constexpr u32 kMaxOpenStreams = 20;

class CompoundDocument;

// One open stream; it never grows.
class Stream : public CGenFile {
 public:
  bool Read(void* buffer, u32 count, u32* done) override;
  bool Write(const void* buffer, u32 count, u32* done) override;
  bool Seek(i64 offset, int origin) override;
  u64 Size() const override { return size_; }
  u64 Position() const { return pos_; }
  u32 Entry() const { return entry_; }

  // Value readers of the document parsers; false past the end.
  bool ReadU8(u8& v);
  bool ReadU16(u16& v);
  bool ReadU32(u32& v);

 private:
  friend class CompoundDocument;
  Stream(CompoundDocument& doc, u32 entry, u32 start, u64 size, bool mini)
      : doc_(doc), entry_(entry), start_(start), size_(size), mini_(mini) {}
  // The sector holding byte pos and where in it; false on a broken chain.
  bool locate(u64 pos, u32& sector, u32& offset, u32& room);
  bool transfer(void* buffer, u32 count, u32* done, bool write);

  CompoundDocument& doc_;
  u32 entry_, start_;
  u64 size_;
  bool mini_;
  u64 pos_ = 0;
  u64 lastIndex_ = ~0ull;
  u32 lastSector_ = 0;
};

class CompoundDocument {
 public:
  CompoundDocument() = default;
  CompoundDocument(const CompoundDocument&) = delete;
  CompoundDocument& operator=(const CompoundDocument&) = delete;
  ~CompoundDocument() { CompoundClose(); }

  bool CompoundOpen(CGenFile* file);
  void CompoundClose();
  bool CompoundFindEntry(const std::string& name, u32 type, u32* entry);
  bool CompoundEnterStorage(const std::string& name);
  Stream* CompoundOpenStream(const std::string& name);
  Stream* CompoundOpenStreamAt(u32 entry);
  void CompoundCloseStream(Stream* stream);
  // Deletes the entry of that name under the current storage with everything below it; stream
  // contents are overwritten with zeros first.
  bool CompoundDelete(const std::string& name);

  u32 Error() const { return error_; }
  u32 SectorSize() const { return 1u << shift_; }
  u32 EntryCount() const { return entryCount_; }

 private:
  friend class Stream;
  static constexpr u32 kNone = 0xFFFFFFFFu;
  static constexpr u32 kEntrySize = 128;

  bool fail(u32 error) {
    error_ = error;
    return false;
  }
  bool readAt(u64 offset, void* buffer, u32 n);
  bool writeAt(u64 offset, const void* buffer, u32 n);
  u64 sectorOffset(u32 sector) const { return (static_cast<u64>(sector) + 1) << shift_; }
  bool fatSectorOf(u32 k, u32& sector);
  bool nextSector(u32 n, u32& next);
  bool nextMiniSector(u32 n, u32& next);
  bool entryOffset(u32 entry, u64& offset);
  bool readEntry(u32 entry, u8 (&raw)[kEntrySize]);
  bool writeEntryLink(u32 entry, u32 field, u32 value);
  bool search(const std::string& name, u32 type, u32* entry, u32* linkOwner, u32* linkField);
  bool deleteAt(u32 linkOwner, u32 linkField, u32 entry, std::vector<bool>& busy, u32& budget);
  bool zeroStream(u32 entry);

  CGenFile* file_ = nullptr;
  u32 error_ = 0;
  u32 shift_ = 9, miniShift_ = 6;
  u32 fatSectors_ = 0, miniCutoff_ = 4096, firstMiniFat_ = kNone, miniFatSectors_ = 0;
  u32 firstDifat_ = kNone, difatSectors_ = 0;
  std::array<u32, 109> difat_{};
  u64 sectorCount_ = 0;
  std::vector<u32> dirSectors_;
  u32 entryCount_ = 0;
  u32 storage_ = 0;  // current storage's entry
  std::unique_ptr<Stream> root_;
  std::vector<std::unique_ptr<Stream>> open_;
  // One-sector caches.
  std::vector<u8> fatCache_, difatCache_;
  u32 fatCached_ = kNone, difatCached_ = kNone;
};

// Closes an open stream of a document when it goes out of scope.
struct StreamGuard {
  CompoundDocument& doc;
  Stream* s;
  StreamGuard(CompoundDocument& d, Stream* stream) : doc(d), s(stream) {}
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
  ~StreamGuard() {
    if (s) doc.CompoundCloseStream(s);
  }
};

// Removes the macros of a Word, Excel 5/95 or Excel 97 document in place: 0 cleaned, -1 failure,
// -2 an encrypted or password-protected document (left as it is).
int MacroRemove(u8* address, u64 length);

}  // namespace qn::ole
