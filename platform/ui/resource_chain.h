// Where a user-interface module finds its resources: an ordered chain of resource images (its
// language module first, then joined ones), searched front to back; the first image that holds
// an id wins. Each module keeps its own chain; an exported entry point makes its module's chain
// current for the call with a ChainScope, so the builder functions that take no chain look in
// the right modules. The images are owned by the caller and must outlive the chain's use.
// A chain and the current-chain stack belong to the user-interface thread.
#pragma once
#include <QIcon>
#include <QImage>
#include <string>
#include <vector>

#include "platform/res/resource_image.h"
#include "platform/res/ui_resource.h"

namespace plat::ui {

class ResourceChain {
 public:
  // Makes `image` the first link, or removes the first link for null (a module's
  // xxxSetResourceHandle). The joined links stay.
  void setPrimary(const ResImage* image);
  // Appends a link searched after the primary one and those joined before.
  void join(const ResImage* image);
  void clear() {
    links_.clear();
    primary_ = false;
  }
  bool empty() const { return links_.empty(); }
  const std::vector<const ResImage*>& links() const { return links_; }

  // Template lookups: 0, kErrResNotFound (in no link) or kErrResDamaged (the first link that
  // holds the id holds it damaged).
  u32 dialog(u32 id, DialogTemplate& out) const;
  u32 menu(u32 id, MenuTemplate& out) const;
  u32 accelerators(u32 id, AcceleratorTable& out) const;
  u32 toolbar(u32 id, ToolbarTemplate& out) const;
  u32 dialogInit(u32 id, DialogInit& out) const;
  // The text of a string id; empty when missing.
  std::string string(u32 id) const;

  // Pictures: a null image / icon when missing or not decodable.
  QImage bitmap(u32 id) const;
  QIcon icon(u32 groupId) const;     // every image of an icon group
  QImage cursor(u32 groupId) const;  // the group's first image
  // The animation's bytes (a GIF); empty when missing.
  QByteArray animation(u32 id) const;

 private:
  template <class T, class Find>
  u32 lookup(u32 id, T& out, Find find) const;
  std::vector<const ResImage*> links_;
  bool primary_ = false;
};

// The chain of the module whose code runs; an empty chain when no scope is open.
ResourceChain& currentChain();

// Makes a chain current until the scope ends (scopes nest).
class ChainScope {
 public:
  explicit ChainScope(ResourceChain& chain);
  ~ChainScope();
  ChainScope(const ChainScope&) = delete;
  ChainScope& operator=(const ChainScope&) = delete;

 private:
  ResourceChain* previous_;
};

}  // namespace plat::ui
