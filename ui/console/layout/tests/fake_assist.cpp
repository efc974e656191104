// A help module that lacks SetHelpCallback: the console must refuse it.
#include <cstdint>

extern "C" {
// Default visibility keeps each entry exported even when the build hides symbols, and C linkage
// leaves its name unmangled for lookup by plain name.
__attribute__((visibility("default"))) uint32_t hlpInitLibrary() { return 0; }
__attribute__((visibility("default"))) uint32_t hlpFreeLibrary() { return 0; }
// Allocates nothing and hands out null, so DestroyHelp has nothing to free.
__attribute__((visibility("default"))) void* CreateHelp(void*) { return nullptr; }
__attribute__((visibility("default"))) void DestroyHelp(void*) {}
__attribute__((visibility("default"))) uint32_t ShowHelp(void*, uint32_t) { return 0; }
__attribute__((visibility("default"))) uint32_t ShowMessage(void*, uint32_t, uintptr_t) {
  return 0;
}
// Null here too, which lets hlpDestroyFlowHelp stay empty without leaking.
__attribute__((visibility("default"))) void* hlpShowFlowHelp(void*, uint32_t, void*) {
  return nullptr;
}
__attribute__((visibility("default"))) void hlpDestroyFlowHelp(void*) {}
__attribute__((visibility("default"))) void* hlpGetHelpFromFlow(void*) { return nullptr; }
__attribute__((visibility("default"))) void hlpSetResourceHandle(const void*) {}
}
