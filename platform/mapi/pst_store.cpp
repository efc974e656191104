/*
 * Wraps libpff handles so that failures turn into empty items, zero counts, nullopt or false
 * instead of error objects. PstFile opens a store and hands out its first items; each PstItem owns
 * one libpff item, frees it when destroyed and yields child items through childOf. Text goes
 * through readText, which asks for the size first and then fetches the bytes. PstFile must be open
 * before it gives any item.
 */
#include "platform/mapi/pst_store.h"

#include <libpff.h>
#include <stdio.h>

#include <cstring>
#include <vector>

namespace plat {
namespace {

// libpff hands out an error object with every failure; only the outcome matters here.
struct Err {
  libpff_error_t* e = nullptr;
  ~Err() {
    if (e) libpff_error_free(&e);
  }
  // Passing &err to libpff goes through here. The error of an earlier call is freed first, so one
  // Err can serve several calls in a row without leaking.
  libpff_error_t** operator&() {
    if (e) libpff_error_free(&e);
    return &e;
  }
};

// The header keeps handles as void*, which leaves libpff's types out of it; these casts bring the
// types back.
libpff_item_t* item(void* h) { return static_cast<libpff_item_t*>(h); }
libpff_file_t* file(void* h) { return static_cast<libpff_file_t*>(h); }

// Longest text property read; longer ones count as unreadable.
constexpr size_t kMaxTextBytes = 1 << 20;

// The size counts the ending zero byte: "Inbox" is reported as 6 and comes back as 5 characters.
// Size 0 means no text, whereas size 1 gives an empty string. The text is cut at its first zero
// byte, and the spare zeroed byte keeps the buffer terminated.
template <typename SizeFn, typename ReadFn>
std::optional<std::string> readText(SizeFn sizeOf, ReadFn readInto) {
  size_t size = 0;
  if (sizeOf(&size) != 1 || size == 0 || size > kMaxTextBytes) return std::nullopt;
  std::vector<uint8_t> buffer(size + 1, 0);
  if (readInto(buffer.data(), size) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buffer.data()),
                     strnlen(reinterpret_cast<const char*>(buffer.data()), size));
}

// A count of an item's children through libpff (0 when it cannot be read), and one child.
template <typename F>
int countOf(void* h, F fn) {
  int n = 0;
  Err err;
  if (!h || fn(item(h), &n, &err) != 1 || n < 0) return 0;
  return n;
}

// The item that libpff allocates passes straight to the returned PstItem, which frees it. An empty
// parent or a failed call gives an empty item, so look-ups can be chained without a check at each
// step.
template <typename F>
PstItem childOf(void* h, int index, F fn) {
  libpff_item_t* out = nullptr;
  Err err;
  if (!h || fn(item(h), index, &out, &err) != 1) return PstItem();
  return PstItem(out);
}

}  // namespace

PstItem::~PstItem() {
  if (h_) {
    Err err;
    libpff_item_t* p = item(h_);
    libpff_item_free(&p, &err);
  }
}

PstItem& PstItem::operator=(PstItem&& o) noexcept {
  if (this != &o) {
    // Takes over the current handle and frees it at the end of this block, after the new one is in
    // place. The self-assignment test above matters, because otherwise the item would free the
    // handle it keeps.
    PstItem old(h_);
    h_ = o.h_;
    o.h_ = nullptr;
  }
  return *this;
}

u32 PstItem::identifier() const {
  uint32_t id = 0;
  Err err;
  if (!h_ || libpff_item_get_identifier(item(h_), &id, &err) != 1) return 0;
  return id;
}

PstKind PstItem::kind() const {
  uint8_t type = 0;
  Err err;
  if (!h_ || libpff_item_get_type(item(h_), &type, &err) != 1) return PstKind::Other;
  switch (type) {
    case LIBPFF_ITEM_TYPE_FOLDER:
      return PstKind::Folder;
    case LIBPFF_ITEM_TYPE_ATTACHMENT:
      return PstKind::Attachment;
    case LIBPFF_ITEM_TYPE_UNDEFINED:
    case LIBPFF_ITEM_TYPE_ATTACHMENTS:
    case LIBPFF_ITEM_TYPE_RECIPIENTS:
    case LIBPFF_ITEM_TYPE_SUB_ASSOCIATED_CONTENTS:
    case LIBPFF_ITEM_TYPE_SUB_FOLDERS:
    case LIBPFF_ITEM_TYPE_SUB_MESSAGES:
    case LIBPFF_ITEM_TYPE_UNKNOWN:
      return PstKind::Other;
    // Types not listed above count as messages, so a list type that must not be read as a message
    // needs its own case.
    default:
      return PstKind::Message;  // mail, notes, contacts, appointments ...
  }
}

// Messages use libpff's message calls; other items are searched by property id in their first
// record set only.
std::optional<std::string> PstItem::text(u32 propertyId) const {
  if (!h_) return std::nullopt;
  // With this flag the value type passed below, 0, is ignored and the entry is matched by its
  // property id alone.
  const uint8_t flags = LIBPFF_ENTRY_VALUE_FLAG_MATCH_ANY_VALUE_TYPE;
  if (kind() == PstKind::Message) {
    // Messages carry their code page; libpff applies it.
    return readText(
        [&](size_t* s) {
          Err err;
          return libpff_message_get_entry_value_utf8_string_size(item(h_), propertyId, s, &err);
        },
        [&](uint8_t* b, size_t s) {
          Err err;
          return libpff_message_get_entry_value_utf8_string(item(h_), propertyId, b, s, &err);
        });
  }
  libpff_record_set_t* set = nullptr;
  libpff_record_entry_t* entry = nullptr;
  Err err;
  if (libpff_item_get_record_set_by_index(item(h_), 0, &set, &err) != 1) return std::nullopt;
  std::optional<std::string> out;
  if (libpff_record_set_get_entry_by_type(set, propertyId, 0, &entry, flags, &err) == 1) {
    out = readText(
        [&](size_t* s) {
          Err e;
          return libpff_record_entry_get_data_as_utf8_string_size(entry, s, &e);
        },
        [&](uint8_t* b, size_t s) {
          Err e;
          return libpff_record_entry_get_data_as_utf8_string(entry, b, s, &e);
        });
    libpff_record_entry_free(&entry, &err);
  }
  // Reached whether or not the entry was found, so the set is released on both paths; a found
  // entry is released before it.
  libpff_record_set_free(&set, &err);
  return out;
}

std::optional<std::string> PstItem::folderName() const {
  if (!h_) return std::nullopt;
  return readText(
      [&](size_t* s) {
        Err err;
        return libpff_folder_get_utf8_name_size(item(h_), s, &err);
      },
      [&](uint8_t* b, size_t s) {
        Err err;
        return libpff_folder_get_utf8_name(item(h_), b, s, &err);
      });
}

int PstItem::subFolderCount() const { return countOf(h_, libpff_folder_get_number_of_sub_folders); }

PstItem PstItem::subFolder(int index) const {
  return childOf(h_, index, libpff_folder_get_sub_folder);
}

int PstItem::messageCount() const { return countOf(h_, libpff_folder_get_number_of_sub_messages); }

PstItem PstItem::message(int index) const {
  return childOf(h_, index, libpff_folder_get_sub_message);
}

int PstItem::attachmentCount() const {
  return countOf(h_, libpff_message_get_number_of_attachments);
}

PstItem PstItem::attachment(int index) const {
  return childOf(h_, index, libpff_message_get_attachment);
}

// The reported size includes the ending zero byte, hence size - 1. With a limit of 10, a size of
// 11 passes and 12 sets tooLarge. Size 0 is turned away first, as the subtraction would wrap
// around to a huge value.
std::optional<std::string> PstItem::body(size_t limit, bool& tooLarge) const {
  tooLarge = false;
  size_t size = 0;
  Err err;
  if (!h_ || libpff_message_get_plain_text_body_size(item(h_), &size, &err) != 1 || size == 0)
    return std::nullopt;
  if (size - 1 > limit) {
    tooLarge = true;
    return std::nullopt;
  }
  std::vector<uint8_t> buffer(size + 1, 0);
  if (libpff_message_get_plain_text_body(item(h_), buffer.data(), size, &err) != 1)
    return std::nullopt;
  const char* p = reinterpret_cast<const char*>(buffer.data());
  return std::string(p, strnlen(p, size));
}

PstAttachmentType PstItem::attachmentType() const {
  int type = 0;
  Err err;
  if (!h_ || libpff_attachment_get_type(item(h_), &type, &err) != 1)
    return PstAttachmentType::Other;
  switch (type) {
    case LIBPFF_ATTACHMENT_TYPE_DATA:
      return PstAttachmentType::Data;
    case LIBPFF_ATTACHMENT_TYPE_ITEM:
      return PstAttachmentType::Item;
    case LIBPFF_ATTACHMENT_TYPE_REFERENCE:
      return PstAttachmentType::Reference;
    default:
      return PstAttachmentType::Other;
  }
}

// On failure the caller's size is left unchanged, so the result must be checked before using it.
bool PstItem::dataSize(u64& size) const {
  size64_t s = 0;
  Err err;
  if (!h_ || libpff_attachment_get_data_size(item(h_), &s, &err) != 1) return false;
  size = s;
  return true;
}

bool PstItem::rewind() const {
  Err err;
  // The seek returns the new offset, not 1 for success, so 0 is the wanted answer here.
  return h_ && libpff_attachment_data_seek_offset(item(h_), 0, SEEK_SET, &err) == 0;
}

i64 PstItem::read(void* buffer, size_t size) const {
  Err err;
  if (!h_) return -1;
  const ssize_t n =
      libpff_attachment_data_read_buffer(item(h_), static_cast<uint8_t*>(buffer), size, &err);
  return n < 0 ? -1 : static_cast<i64>(n);
}

PstFile::PstFile() = default;

// An open file is closed before its handle is freed.
PstFile::~PstFile() {
  close();
  if (h_) {
    Err err;
    libpff_file_t* p = file(h_);
    libpff_file_free(&p, &err);
  }
}

// Any file already open is closed first. The libpff handle is created on the first call and kept
// for later ones, even when opening fails, so the same object can try another path.
bool PstFile::open(const std::string& path) {
  close();
  Err err;
  if (!h_) {
    libpff_file_t* p = nullptr;
    if (libpff_file_initialize(&p, &err) != 1) return false;
    h_ = p;
  }
  open_ = libpff_file_open(file(h_), path.c_str(), LIBPFF_OPEN_READ, &err) == 1;
  return open_;
}

// Does nothing when no file is open, so repeated calls are harmless. The handle stays for the next
// open, and the destructor frees it.
void PstFile::close() {
  if (!open_) return;
  Err err;
  libpff_file_close(file(h_), &err);
  open_ = false;
}

PstItem PstFile::messageStore() const {
  libpff_item_t* out = nullptr;
  Err err;
  if (!open_ || libpff_file_get_message_store(file(h_), &out, &err) != 1) return PstItem();
  return PstItem(out);
}

PstItem PstFile::rootFolder() const {
  libpff_item_t* out = nullptr;
  Err err;
  if (!open_ || libpff_file_get_root_folder(file(h_), &out, &err) != 1) return PstItem();
  return PstItem(out);
}

// Finds an item directly by its identifier, without walking the folders. The result may be of any
// kind, so callers check kind() before treating it as a message.
PstItem PstFile::itemById(u32 identifier) const {
  libpff_item_t* out = nullptr;
  Err err;
  if (!open_ || libpff_file_get_item_by_identifier(file(h_), identifier, &out, &err) != 1)
    return PstItem();
  return PstItem(out);
}

bool looksLikePst(const void* firstBytes, size_t size) {
  // The size test comes first, because the comparison reads bytes 1 to 3 and needs four bytes in
  // the buffer.
  return size >= 4 && std::memcmp(static_cast<const char*>(firstBytes) + 1, "BDN", 3) == 0;
}

}  // namespace plat
