// Personal-folder files (PST/OST) read through libpff: the file, its folders, messages and
// attachments. Read-only; nothing here writes a store. Each PstFile is one open of its own, and
// one PstFile (with the items taken from it) is used by one thread at a time.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/win/types.h"

namespace plat {

enum class PstKind { Folder, Message, Attachment, Other };
enum class PstAttachmentType { Data, Item, Reference, Other };

// An item of an open file (folder, message or attachment). Empty when a look-up failed.
class PstItem {
 public:
  PstItem() = default;
  explicit PstItem(void* handle) : h_(handle) {}
  ~PstItem();
  PstItem(PstItem&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  PstItem& operator=(PstItem&& o) noexcept;
  PstItem(const PstItem&) = delete;
  PstItem& operator=(const PstItem&) = delete;

  explicit operator bool() const { return h_ != nullptr; }
  u32 identifier() const;
  PstKind kind() const;
  // A text property (UTF-8) by its property id; nullopt when it is missing or unreadable.
  std::optional<std::string> text(u32 propertyId) const;

  // Folders. A count that cannot be read is 0.
  std::optional<std::string> folderName() const;
  int subFolderCount() const;
  PstItem subFolder(int index) const;
  int messageCount() const;
  PstItem message(int index) const;

  // Messages.
  int attachmentCount() const;
  PstItem attachment(int index) const;
  // The plain-text body up to its end, at most `limit` bytes; nullopt when the message has none.
  // `tooLarge` is set when the body is longer than the limit.
  std::optional<std::string> body(size_t limit, bool& tooLarge) const;

  // Attachments.
  PstAttachmentType attachmentType() const;
  // The data's size; false when it cannot be read.
  bool dataSize(u64& size) const;
  bool rewind() const;
  // Reads the next bytes of the data; the number read, 0 at the end, -1 on a read error.
  i64 read(void* buffer, size_t size) const;

 private:
  void* h_ = nullptr;
};

class PstFile {
 public:
  PstFile();
  ~PstFile();
  PstFile(const PstFile&) = delete;
  PstFile& operator=(const PstFile&) = delete;

  // Opens the file read-only; false when it is not a store that libpff can read.
  bool open(const std::string& path);
  void close();
  bool isOpen() const { return open_; }

  PstItem messageStore() const;
  PstItem rootFolder() const;
  PstItem itemById(u32 identifier) const;

 private:
  void* h_ = nullptr;
  bool open_ = false;
};

// True when the first four bytes are any byte followed by "BDN".
bool looksLikePst(const void* firstBytes, size_t size);

}  // namespace plat
