// Base class that gives an object its own lock. Derived classes hold m_cs around every access to
// their state; the lock is recursive, as the Win32 critical section it stands in for.
#pragma once
#include <mutex>

class CObjectLocked {
 public:
  CObjectLocked() = default;
  virtual ~CObjectLocked() = default;
  CObjectLocked(const CObjectLocked&) = delete;
  CObjectLocked& operator=(const CObjectLocked&) = delete;

 protected:
  std::recursive_mutex m_cs;
};
