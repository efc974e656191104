/*
 * Answers resource requests by walking the links from front to back. Templates share one loop and
 * hand back an error code, while strings, pictures and animations come back by value, empty or
 * null on failure. A thread-local pointer names the current chain; a ChainScope swaps it and later
 * restores the former one, so scopes must end in the reverse order of opening.
 */
#include "platform/ui/resource_chain.h"

#include <QPixmap>

namespace plat::ui {

namespace {

thread_local ResourceChain* t_current = nullptr;

QImage decodePicture(const ResImage& image, u16 type, u32 id) {
  std::span<const u8> bytes;
  if (!findBytes(image, type, id, bytes) || bytes.size() > INT32_MAX) return {};
  return QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "BMP");
}

}  // namespace

void ResourceChain::setPrimary(const ResImage* image) {
  // primary_ tells whether the front link is the primary one or just a joined one; without it, a
  // null call on a chain of joined links would drop the first of them.
  if (primary_) links_.erase(links_.begin());
  primary_ = image != nullptr;
  if (image) links_.insert(links_.begin(), image);
}

void ResourceChain::join(const ResImage* image) {
  if (image) links_.push_back(image);
}

template <class T, class Find>
u32 ResourceChain::lookup(u32 id, T& out, Find find) const {
  for (const ResImage* link : links_) {
    u32 rc = find(*link, id, out);
    // A damaged hit ends the search as well, so a later link can't mask it.
    if (rc != kErrResNotFound) return rc;
  }
  return kErrResNotFound;
}

u32 ResourceChain::dialog(u32 id, DialogTemplate& out) const { return lookup(id, out, findDialog); }
u32 ResourceChain::menu(u32 id, MenuTemplate& out) const { return lookup(id, out, findMenu); }
u32 ResourceChain::accelerators(u32 id, AcceleratorTable& out) const {
  return lookup(id, out, findAccelerators);
}
u32 ResourceChain::toolbar(u32 id, ToolbarTemplate& out) const {
  return lookup(id, out, findToolbar);
}
u32 ResourceChain::dialogInit(u32 id, DialogInit& out) const {
  return lookup(id, out, findDialogInit);
}

std::string ResourceChain::string(u32 id) const {
  for (const ResImage* link : links_) {
    std::string_view text;
    if (link->string(id, text)) return std::string(text);
  }
  return {};
}

QImage ResourceChain::bitmap(u32 id) const {
  for (const ResImage* link : links_) {
    ResEntry e;
    // The first link with the id decides: if its picture can't be decoded, the result is null and
    // later links aren't tried.
    if (link->find(kResTypeBitmap, id, e)) return decodePicture(*link, kResTypeBitmap, id);
  }
  return {};
}

QIcon ResourceChain::icon(u32 groupId) const {
  for (const ResImage* link : links_) {
    ImageGroup group;
    u32 rc = findImageGroup(*link, kResTypeIconGroup, groupId, group);
    if (rc == kErrResNotFound) continue;
    QIcon icon;
    if (rc != 0) return icon;
    for (u32 image : group.images) {
      QImage picture = decodePicture(*link, kResTypeIcon, image);
      if (!picture.isNull()) icon.addPixmap(QPixmap::fromImage(picture));
    }
    return icon;
  }
  return {};
}

QImage ResourceChain::cursor(u32 groupId) const {
  for (const ResImage* link : links_) {
    ImageGroup group;
    u32 rc = findImageGroup(*link, kResTypeCursorGroup, groupId, group);
    if (rc == kErrResNotFound) continue;
    if (rc != 0 || group.images.empty()) return {};
    return decodePicture(*link, kResTypeCursor, group.images.front());
  }
  return {};
}

QByteArray ResourceChain::animation(u32 id) const {
  for (const ResImage* link : links_) {
    std::span<const u8> bytes;
    // Unlike bitmap(), a failed read here moves on to the next link.
    if (findBytes(*link, kResTypeAnimation, id, bytes) && bytes.size() <= INT32_MAX)
      return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<qsizetype>(bytes.size()));
  }
  return {};
}

ResourceChain& currentChain() {
  // One fallback per thread, so callers get a usable reference without testing for null.
  static thread_local ResourceChain empty;
  return t_current ? *t_current : empty;
}

ChainScope::ChainScope(ResourceChain& chain) : previous_(t_current) { t_current = &chain; }
ChainScope::~ChainScope() { t_current = previous_; }

}  // namespace plat::ui
