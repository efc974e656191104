// The server's exported identification record: a tag and the fixed texts of its start-up code.
#pragma once
#include "core/export.h"

struct SQuarn32MemoryId {
  char tag[4];  // "_MK_"
  u32 zero;
  const char* texts[10];
};

QN_API SQuarn32MemoryId _S_QUARN32_MEMORY_ID;
QN_API SQuarn32MemoryId* GetMemoryIDAddress();

namespace qn::engine {
// Indexes of the record's texts.
enum MemoryIdText {
  kTextStartupException,
  kTextNoWindow,
  kTextOnlyOneEngine,
  kTextIpProtocol,
  kTextWinSock,
  kTextCommunicationServer,
  kTextResidentsServer,
  kTextSecurityServer,
  kTextTasksServer,
  kTextInformationServer,
};
inline const char* memoryIdText(MemoryIdText i) { return GetMemoryIDAddress()->texts[i]; }
}  // namespace qn::engine
