/*
 * Defines the exported record and its accessor; the texts must keep the order of MemoryIdText,
 * whose values index them.
 */
#include "engine/memory_id.h"

SQuarn32MemoryId _S_QUARN32_MEMORY_ID = {
    {'_', 'M', 'K', '_'},
    0,
    {"Startup code exception", "Can not create server window", "Only one Engine could be started",
     "IP Protocol Support", "WinSock Startup", "Communication Server", "Residents Server",
     "Security Server", "Tasks Server", "Information Server"}};

SQuarn32MemoryId* GetMemoryIDAddress() { return &_S_QUARN32_MEMORY_ID; }
