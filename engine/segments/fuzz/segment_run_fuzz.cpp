// Hostile code in the emulator: the input's code runs as every segment of both engines over the
// input's object, so faults, stray traps, loops and any service call the code makes are taken.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/segments/segment_engine.h"
#include "tools/qdfbuild/qdf_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn::seg;
  // {u16 code length, code, object bytes}
  if (size < 2) return 0;
  const size_t length = data[0] | data[1] << 8;
  if (length == 0 || length > 4096 || 2 + length > size) return 0;
  const std::vector<u8> code(data + 2, data + 2 + length);
  const std::string object(reinterpret_cast<const char*>(data) + 2 + length, size - 2 - length);

  // The engines are set up again only when the code changes.
  static std::vector<u8> loaded;
  static bool ready = false;
  static const std::string path = "/tmp/qn_segment_run_fuzz." + std::to_string(::getpid());
  if (code != loaded) {
    polymorphicEngineOps().EngineClose();
    macroEngineOps().EngineClose();
    loaded = code;
    qdfbuild::Definitions defs;
    qdfbuild::Segment s;
    s.data.assign(256, 0);
    s.code = code;
    defs.triples.assign(5, s);
    defs.pairs.push_back({s.data, {}, code});
    ready = qdfbuild::writeDefinitionsFile(defs, path).empty();
    segmentEnginesSetDefinitionsFile(path);
    setSegmentLimits({5000, 2'000'000});
    ready = ready && polymorphicEngineOps().EngineInit() == 0 && macroEngineOps().EngineInit() == 0;
    ::unlink(path.c_str());
  }
  if (!ready) return 0;

  ObjectView view;
  view.viewBase = reinterpret_cast<const u8*>(object.data());
  view.viewEnd = view.viewBase + object.size();
  view.imageEntry = object.size() > 4 ? 4 : 0xFFFFFFFFu;
  for (const EngineOps* ops : {&polymorphicEngineOps(), &macroEngineOps()}) {
    EngineHandle h = 0;
    if (ops->EngineOpenSession(&h) != 0) continue;
    for (u32 flags : {0u, 0x40000u}) {
      ScanResultBlock result;
      view.objectFlags = flags ? kObjectBoot : 0;
      ops->EngineScan(view, &result, h, flags);
    }
    ops->EngineCloseSession(h);
  }
  return 0;
}
