// The virus warning a console shows for each finding of a scan it started: what was found where,
// and the choice to go on, repair, move or delete the object, or stop the scan.
#pragma once
#include <string>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "core/export.h"
#include "outside/shared/qnshared.h"

class QWidget;

// kind bits of VirusWarningRequest.
inline constexpr u32 VWR_NO_MESSAGE = 0x40000000;  // the user asked not to be shown further ones

// The request a program keeps for a task and hands to comVirusMessage once per finding. Nothing in
// it is owned by the request; the texts are the program's.
struct VirusWarningRequest {
  void* owner = nullptr;  // the main window (a QWidget*) when it exists
  u32 kind = 0x1800;      // the caller's bits; VWR_NO_MESSAGE set here
  _SComputer* computer = nullptr;
  const std::string* virusMessage = nullptr;  // the task's text: %1 object, %2 virus, %3 task
  const std::string* displayName = nullptr;   // the task's, set for each finding
  const u8* finding = nullptr;                // the MSG_OBJECT_RESULT body + 16, for each finding
  std::string moveFolder;                     // whole: a cut name would name another folder
  u32 task = 0;
  const std::string* ownerName = nullptr;
  const std::string* groupName = nullptr;
  u32 flagsGui = 0;  // without its top four bits
  const u32* virusAction = nullptr;
  ReportFile reportHandle = kNoReportFile;
  const std::vector<std::string>* netAlert = nullptr;
  const std::vector<std::string>* runVirus = nullptr;
  // A caller that keeps its own record of the finding hands it here instead of `finding`; its
  // operation nibble then tells what was done.
  FoundItem* item = nullptr;
  const std::string* userName = nullptr;  // the logged user, for alerts
};

// Plays the virus sound, runs the task's command lines and alerts, writes the finding to the
// task's report, then does the task's action for the finding's kind (boot sector, file or
// document macros: the three pairs of `virusAction`): nothing, delete, move or repair on the
// server, or the warning (unless the user asked for no more), which offers the choices the
// action's options allow and carries out the user's. The operation goes to the report too. 0, or
// ERROR_QN_CANCELLED when the user chose to stop; 87 for a request without a finding.
QN_API u32 comVirusMessage(VirusWarningRequest* request);
