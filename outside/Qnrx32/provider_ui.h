// What the task settings and a resident provider's settings library share: the provider records
// that Qnrx32 lists, the context a provider's pages get, and the entry points' shapes. Every
// entry point of a settings library is optional; all take and give plain values.
#pragma once
#include <cstddef>
#include <string>

#include "platform/win/types.h"

class QWidget;

namespace qnrx::ui {

// One record of QnrxGetProviderList: texts zero-terminated inside their fields.
inline constexpr size_t kRecordSize = 1268;
inline constexpr size_t kNameAt = 4, kNameEnd = 132;
inline constexpr size_t kIdAt = 132, kIdEnd = 168;
inline constexpr size_t kResPathAt = 168, kResPathEnd = 1256;
inline constexpr size_t kOwnActionsAt = 1256;  // u32: 0 when the task's virus actions apply
// The longest path QnrxRuiPathFromResPath writes, with its zero.
inline constexpr size_t kRuiPathSize = kResPathEnd - kResPathAt;

// What a provider's pages and calls get: the connection's computer name (empty for none), the
// provider's configuration block of the task (set before each page is made) and flags (0).
struct PageContext {
  char computer[260];
  u8* configuration;
  u32 flags;
};

// Qnrx32.
using StartFn = u32 (*)(const char* computer, u32 session, u32* context);
using GetProviderListFn = u32 (*)(u8** list, u32* count);
using RuiPathFromResPathFn = void (*)(char* path, const char* resPath);  // kRuiPathSize bytes
using FreeFn = void (*)(void* list);
using StopFn = u32 (*)();

// A provider's settings library.
using InitPagesFn = void (*)(PageContext* context);
using ClosePagesFn = void (*)(PageContext* context);
using GetPageCountFn = int (*)();
// The page is deleted by the caller through its virtual destructor.
using CreatePageFn = QWidget* (*)(int index, PageContext* context, QWidget* host);
using UpdatePageFn = void (*)(QWidget* page);
using ValidatePageFn = bool (*)(QWidget* page);
using GetTextPageFn = void (*)(std::string* text, QWidget* page);
using GetBitmapPageFn = int (*)(QWidget* page);
using GetHelpIdPageFn = u32 (*)(QWidget* page);
using GetInformationFn = void (*)(char* text, u32 size);
using GetInfoBitmapFn = int (*)();
using GetConfigDataLengthFn = u32 (*)();
using InitializeDataFn = void (*)(u8* block);
// Edits the block in the provider's own dialog; true on OK.
using ShowPropertiesFn = bool (*)(u8* block, u32 flags, const char* computer, QWidget* owner);

}  // namespace qnrx::ui
