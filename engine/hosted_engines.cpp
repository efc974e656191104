/*
 * Extends the signature engine's setup with the VBA, polymorphic and macro engines; the segment
 * engines get the same definitions path before their operations are entered.
 */
#include "engine/hosted_engines.h"

#include "engine/engines/signature_engine.h"
#include "engine/ole/vba_engine.h"
#include "engine/segments/segment_engine.h"

EngineSetup hostedEngineSetup(const std::string& definitions) {
  EngineSetup setup = signatureEngineSetup(definitions);
  setup.engines[kEngineVba] = &qn::ole::vbaEngineOps();
  qn::seg::segmentEnginesSetDefinitionsFile(definitions);
  setup.engines[kEnginePolymorphic] = &qn::seg::polymorphicEngineOps();
  setup.engines[kEngineMacro] = &qn::seg::macroEngineOps();
  return setup;
}
