// QnAssist, the help module, loaded from the program folder and bound by name. Each program names
// the entries it cannot do without; a module that lacks one of them is not used at all, the others
// stay null when missing. hlpInitLibrary is answered before the module counts as loaded, and
// hlpFreeLibrary goes with the object. UI thread only.
#pragma once
#include <QWidget>
#include <cstdint>
#include <memory>

#include "platform/win/module.h"
#include "platform/win/types.h"

// The help module or one of the entries its user needs is missing.
inline constexpr u32 ERROR_QN_NO_HELP_MODULE = 0x7FE00012u;

class HelpModule {
 public:
  // Entries, as bits of the required set.
  enum Entry : u32 {
    kInitLibrary = 0x1,
    kFreeLibrary = 0x2,
    kCreateHelp = 0x4,
    kDestroyHelp = 0x8,
    kShowHelp = 0x10,
    kShowMessage = 0x20,
    kShowFlowHelp = 0x40,
    kDestroyFlowHelp = 0x80,
    kHelpFromFlow = 0x100,
    kSetResourceHandle = 0x200,
    kSetHelpCallback = 0x400,
    kAllEntries = 0x7FF,
  };

  // "QnAssist.so" of the program folder (never the search path) with every entry of `required`
  // bound (hlpInitLibrary and hlpFreeLibrary always are) and hlpInitLibrary answered 0. Else null,
  // the module unloaded, and *rc says why: ERROR_QN_NO_HELP_MODULE or hlpInitLibrary's answer.
  static std::unique_ptr<HelpModule> Load(u32 required, u32* rc);
  ~HelpModule();
  HelpModule(const HelpModule&) = delete;
  HelpModule& operator=(const HelpModule&) = delete;

  u32 (*initLibrary)() = nullptr;
  u32 (*freeLibrary)() = nullptr;
  void* (*createHelp)(QWidget*) = nullptr;
  void (*destroyHelp)(void*) = nullptr;
  u32 (*showHelp)(void*, u32) = nullptr;
  u32 (*showMessage)(void*, u32, std::uintptr_t) = nullptr;
  void* (*showFlowHelp)(void*, u32, QWidget*) = nullptr;
  void (*destroyFlowHelp)(void*) = nullptr;
  void* (*helpFromFlow)(void*) = nullptr;
  void (*setResourceHandle)(const void*) = nullptr;
  void (*setHelpCallback)(void*, void (*)(u32, std::uintptr_t)) = nullptr;

 private:
  HelpModule() = default;
  // Binds every entry; returns the bits of the ones found.
  u32 bindAll();

  plat::Module module_;
  bool open_ = false;
};
