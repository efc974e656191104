// The virus warning a console shows for each finding of a scan it started: what was found where,
// and the choice to go on, repair, move or delete the object, or stop the scan.
#pragma once
#include <string>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "core/export.h"
#include "outside/shared/qnshared.h"

class QWidget;

// mode bits of VirusWarningRequest.
inline constexpr u32 VWR_NO_MESSAGE = 0x40000000;  // the user asked not to be shown further ones

// The request a program keeps for a task and hands to comVirusMessage once per finding (item set
// to the finding each time). Nothing in it is owned by the request.
struct VirusWarningRequest {
  QWidget* owner = nullptr;            // the window the warning belongs to
  u32 mode = 0;                        // the caller's bits; VWR_NO_MESSAGE set here
  _SComputer* server = nullptr;        // the task's server
  const char* virusMessage = nullptr;  // the task's text: %1 object, %2 virus, %3 task
  const char* taskName = nullptr;      // the task's display name
  const char* userName = nullptr;      // the logged user, for alerts
  FoundItem* item = nullptr;           // the finding; its operation nibble tells what was done
  char moveFolder[260] = {};           // where Move puts the object (empty: quarantine)
  u32 task = 0;                        // the server's task handle
  const std::vector<std::string>* netAlert = nullptr;  // alert recipients
  const std::vector<std::string>* runVirus = nullptr;  // command lines run on a finding
};

// Plays the virus sound, runs the task's command lines and alerts, then (unless the user asked for
// no more) shows the warning and carries out the user's choice on the server. 0, or
// ERROR_QN_CANCELLED when the user chose to stop; 87 for a request without a finding.
QN_API u32 comVirusMessage(VirusWarningRequest* request);
