// The event log of the user-interface programs: entries in the system log under the ident
// "Quarn32", their texts from the language module's message table.
#pragma once
#include <string>

#include "platform/win/types.h"

class CLog {
 public:
  // source: the event source ("Quarn32").
  explicit CLog(const char* source = "Quarn32");
  // One entry: the message text of eventId with %1 = text1 and %2 = text2 (the id and the texts
  // when the language module lacks it); the severity comes from the id's top two bits. True when
  // written.
  bool LogEvent(u32 eventId, const char* text1 = nullptr, const char* text2 = nullptr);
  // The text LogEvent writes.
  static std::string EventText(u32 eventId, const char* text1, const char* text2);

 private:
  std::string source_;
};
