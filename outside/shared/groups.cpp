// The computer groups: the list, the hidden "no group" record, membership and the filter.
#include <algorithm>
#include <memory>
#include <mutex>

#include "core/wildcards.h"
#include "outside/shared/qnshared.h"
#include "platform/win/text.h"

namespace {

// Keeps the computer groups as owned records and ties each computer to its group. A new record
// starts unlisted; comGroupOperation moves it into the list, rebuilds the next links and brings
// the computers' owner pointers into line with the group's members. Removal runs the same way
// back. This lock guards both lists and is recursive, so a thread that holds it through
// comLockGroups can still call the other functions here.
std::recursive_mutex g_groupLock;
// Listed groups in list order; unlisted records (new ones and removed ones) are kept apart so that
// a removed group's record stays valid for windows that still point to it.
std::vector<std::unique_ptr<_GROUP>> g_groups;
std::vector<std::unique_ptr<_GROUP>> g_unlisted;

// The one record that stands for "no group". It is made on first use and belongs to neither list,
// so a walk over the groups does not meet it, and comGroupOperation refuses it with 87.
_GROUP* noGroup() {
  static _GROUP* record = [] {
    static _GROUP g;
    g.flags = GROUP_HIDDEN;
    return &g;
  }();
  return record;
}

// The next links repeat the order of g_groups, and walkers follow them without looking at the
// vector. Each insertion or removal must therefore be followed by this call; the last group gets
// null.
void relink() {
  for (size_t i = 0; i < g_groups.size(); ++i)
    g_groups[i]->next = i + 1 < g_groups.size() ? g_groups[i + 1].get() : nullptr;
}

// The computers that belong to group now get it as their group; other computers that named it
// belong to no group. Server lock inside the group lock (the order of every group operation).
void syncMembers(_GROUP* group, bool removed) {
  // For a removed group this list stays empty, so each computer it owned takes the second branch
  // below and loses its owner.
  std::vector<_SComputer*> members;
  if (!removed) {
    std::lock_guard member(group->lock);
    for (auto& [name, computer] : group->members) {
      (void)name;
      if (computer != nullptr) members.push_back(computer);
    }
  }
  // The group's own lock is already released here: the pointers were copied out first, so it is
  // not held while waiting for the server lock.
  comLockServers(1);
  for (_SComputer* c = comGetFirstServer(); c != nullptr; c = comGetNextServer(c)) {
    const bool member = std::find(members.begin(), members.end(), c) != members.end();
    if (member && c->owner != group) {
      _GROUP* old = c->owner;
      if (old != nullptr) {
        std::lock_guard oldLock(old->lock);
        // A computer belongs to one group at a time. If it moves from group A to group B, its name
        // leaves A's members and A is flagged as changed.
        old->members.erase(c->name);
        old->flags |= GROUP_CHANGED;
      }
      c->owner = group;
    } else if (!member && c->owner == group) {
      c->owner = nullptr;
    }
  }
  comLockServers(0);
}

}  // namespace

// Orders names without regard to ASCII case: "Lab" and "LAB" are equivalent, so a container sorted
// by this takes them for one key.
bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return plat::asciiLower(x) < plat::asciiLower(y);
  });
}

QN_API void comLockGroups(int lock) { lock ? g_groupLock.lock() : g_groupLock.unlock(); }

QN_API _GROUP* comGetFirstGroup() {
  std::lock_guard l(g_groupLock);
  return g_groups.empty() ? nullptr : g_groups.front().get();
}

// Reads the link without taking the lock; hold comLockGroups for the whole walk.
QN_API _GROUP* comGetNextGroup(const _GROUP* g) { return g ? g->next : nullptr; }

QN_API _GROUP* comGetNoGroup() { return noGroup(); }

QN_API _GROUP* comNewGroup() {
  std::lock_guard l(g_groupLock);
  g_unlisted.push_back(std::make_unique<_GROUP>());
  return g_unlisted.back().get();
}

// Frees an unlisted record only, after which pointers to it are invalid. A listed group is left
// alone and has to be removed with operation 1 first.
QN_API void comDiscardGroup(_GROUP* group) {
  std::lock_guard l(g_groupLock);
  std::erase_if(g_unlisted, [group](const auto& g) { return g.get() == group; });
}

QN_API u32 comGroupOperation(u32 operation, _GROUP* group, const char* oldName) {
  (void)oldName;
  if (group == nullptr || group == noGroup()) return 87;
  std::lock_guard l(g_groupLock);
  auto listed = std::find_if(g_groups.begin(), g_groups.end(),
                             [group](const auto& g) { return g.get() == group; });
  switch (operation) {
    case 0: {
      auto it = std::find_if(g_unlisted.begin(), g_unlisted.end(),
                             [group](const auto& g) { return g.get() == group; });
      if (it == g_unlisted.end()) return 87;
      g_groups.push_back(std::move(*it));
      g_unlisted.erase(it);
      relink();
      syncMembers(group, false);
      return 0;
    }
    case 1: {
      if (listed == g_groups.end()) return 87;
      // Subgroups move up one level: if C lies under B and B under A, removing B puts C under A.
      for (auto& g : g_groups)
        if (g->parent == group) g->parent = group->parent;
      syncMembers(group, true);
      {
        std::lock_guard member(group->lock);
        group->members.clear();
      }
      g_unlisted.push_back(std::move(*listed));
      g_groups.erase(listed);
      group->next = nullptr;
      relink();
      return 0;
    }
    case 2:
      if (listed == g_groups.end()) return 87;
      syncMembers(group, false);
      return 0;
    default:
      return 87;
  }
}

QN_API _GROUP* comFindGroup(const char* name) {
  if (name == nullptr) return nullptr;
  std::lock_guard l(g_groupLock);
  for (auto& g : g_groups)
    if (plat::asciiIEquals(g->name, name)) return g.get();
  return nullptr;
}

QN_API bool comMatchGroup(const _GROUP* filter, const _SComputer* computer) {
  if (filter == nullptr || computer == nullptr) return false;
  if (filter->flags & GROUP_BY_NAME) {
    const std::string& name = computer->name.empty() ? computer->dnsName : computer->name;
    // A computer without a name is matched by its DNS name; with neither, it matches no mask.
    return !name.empty() && aMatchesWildcards(filter->nameMask.c_str(), name.c_str());
  }
  // The address is in network order: its first byte is the first field.
  u8 address[4];
  for (int i = 0; i < 4; ++i) address[i] = static_cast<u8>(computer->address >> (8 * i));
  for (int i = 0; i < 4; ++i)
    if ((address[i] & filter->ipMask[i]) != (filter->ipAddress[i] & filter->ipMask[i]))
      return false;
  return true;
}

// A null group selects the computers without one. Results are appended to out, which is not
// cleared; a null out only counts.
QN_API u32 comObtainGroupComputers(const _GROUP* group, std::vector<_SComputer*>* out) {
  u32 n = 0;
  comLockServers(1);
  for (_SComputer* c = comGetFirstServer(); c != nullptr; c = comGetNextServer(c)) {
    if (c->owner == group) {
      if (out != nullptr) out->push_back(c);
      ++n;
    }
  }
  comLockServers(0);
  return n;
}

QN_API _SComputer* comFindServerName(const char*, const char* name) {
  return comFindServerDNS(name);
}
