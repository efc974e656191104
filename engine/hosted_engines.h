// The engines a scan runs with over one definitions file, as the scanning server sets them up:
// the signature engine, the code-segment engines and the VBA engine. The server adds the integrity
// engine, which needs its database; whoever else scans as the server does (the on-access daemon)
// takes these alone, so the two can never differ in anything else.
#pragma once
#include <string>

#include "engine/engines/engine_table.h"

EngineSetup hostedEngineSetup(const std::string& definitions);
