// The compound-document reader and the macro removal over hostile files.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ole/compound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The fuzzer's input is const while MacroRemove writes into its document, so both passes work on
  // a copy.
  std::vector<u8> doc(data, data + size);
  {
    qn::ole::CMFile file;
    if (!file.Open(doc.data(), doc.size())) return 0;
    qn::ole::CompoundDocument d;
    if (d.CompoundOpen(&file)) {
      for (const char* name : {"WordDocument", "Workbook", "Book", "1Table", "Macros"}) {
        if (qn::ole::Stream* s = d.CompoundOpenStream(name)) {
          u8 buf[4096];
          u32 done = 0;
          // A successful read of zero bytes ends the loop just as a failure does, so reaching a
          // stream's end cannot spin here.
          while (s->Read(buf, sizeof buf, &done) && done) {
          }
          d.CompoundCloseStream(s);
        }
      }
      d.CompoundEnterStorage("Macros");
    }
  }
  qn::ole::MacroRemove(doc.data(), doc.size());
  return 0;
}
