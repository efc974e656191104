// QnScan32's flag words, option positions and exit codes.
#pragma once
#include "platform/win/types.h"

// Scanner flag word.
inline constexpr u32 kScanComInitialized = 0x1;  // comRelease due at the end
inline constexpr u32 kScanTemporaryTask = 0x2;   // the task is deleted at the end
inline constexpr u32 kScanAutomatic = 0x4;       // no pausing, no questions
inline constexpr u32 kScanQuiet = 0x8;           // no beeps
inline constexpr u32 kScanVirusList = 0x10;      // show the virus list, no scan
inline constexpr u32 kScanKeepMapped = 0x20;     // targets are not resolved through links
inline constexpr u32 kScanMemoryOnly = 0x40;
inline constexpr u32 kScanNoMemory = 0x80;
inline constexpr u32 kScanResultScreen = 0x100;    // the first object result came
inline constexpr u32 kScanInfectedHeader = 0x200;  // the first infected object came
inline constexpr u32 kScanStopServer = 0x400;      // comRelease(1) at the end
inline constexpr u32 kScanVirusMessageOption = 0x800;
inline constexpr u32 kScanOldDefinitions = 0x1000;
inline constexpr u32 kScanVirusInMemory = 0x2000;
inline constexpr u32 kScanReportAll = 0x4000;  // clean objects go to the report too
inline constexpr u32 kScanVirusMessageBox = 0x8000;
// Action on infected objects (bits 28-29) and the repair variant (bits 30-31).
inline constexpr u32 kActionRepair = 0x10000000;
inline constexpr u32 kActionMove = 0x20000000;
inline constexpr u32 kActionMask = 0x30000000;
inline constexpr u32 kActionBits = 0xF0000000;
inline constexpr u32 kRepairVariantMask = 0xC0000000;
inline constexpr u32 kRepairSecond = 0x40000000;  // remove all macros
inline constexpr u32 kRepairDelete = 0x80000000;

// Positions in the option-letter text (QnLangSC text 41106).
enum OptionPosition : int {
  kPosYes = 0,
  kPosNo = 1,
  kPosHelp = 2,
  kPosThorough = 3,
  kPosAutomatic = 4,
  kPosQuiet = 5,
  kPosReport = 6,
  kPosVirusList = 7,
  kPosKeepMapped = 8,
  kPosNoMemory = 9,
  kPosMemoryOnly = 10,
  kPosPatterns = 11,
  kPosTypeAll = 12,
  kPosTypeExecutables = 13,
  kPosTypeDocuments = 14,
  kPosTypeOther = 15,
  kPosTypeZip = 16,
  kPosTypeMailStores = 17,
  kPosTypeMail = 18,
  kPosTypePacked = 19,
  kPosRepair = 20,
  kPosRepairPlain = 21,
  kPosRepairSecond = 22,
  kPosRepairDelete = 23,
  kPosMove = 24,
  kPosStopServer = 25,
  kPosVirusMessage = 26,
  kPosNetAlert = 27,
  kPosFileTypes = 28,
  kOptionLetterCount = 29,
};

// Exit codes besides those passed through from the libraries.
inline constexpr u32 kExitClean = 0;
inline constexpr u32 kExitInfectedMemory = 1;
inline constexpr u32 kExitInfectedFiles = 2;
inline constexpr u32 kExitInfectedLeft = 3;   // infected objects an asked action left as they were
inline constexpr u32 kExitNotAllChecked = 4;  // nothing infected, but not every object checked
inline constexpr u32 kExitTaskUnknown = 5;
inline constexpr u32 kExitBadArgument = 6;
inline constexpr u32 kExitNoMemory = 8;
inline constexpr u32 kExitPreview = 97;
inline constexpr u32 kExitVirusList = 98;
inline constexpr u32 kExitHelp = 99;
// A report file that could not be made or written whole, whatever the reason (a missing folder,
// a read-only or full file system): the one code of that failure; the line says the reason.
inline constexpr u32 kExitReportFailed = 112;
inline constexpr u32 kExitPropertyTooLong = 122;
inline constexpr u32 kExitNoDefinitionsDate = 34535;
inline constexpr u32 kExitNoConsoleOutput = 0x7FE05000u;
inline constexpr u32 kExitTaskNotStarted = 0x7FE05002u;
inline constexpr u32 kExitNoConsoleInput = 0x7FE05003u;
inline constexpr u32 kExitFailure = 0xFFFFFFFFu;

// Texts of the scanner's private module.
enum ScannerText : u32 {
  kTextTitle = 41100,
  kTextMaker = 41101,
  kTextDefinitions = 41102,
  kTextFolderLabel = 41104,
  kTextLetters = 41106,
  kTextDefinitionsAge = 41107,
  kTextClean = 41111,
  kTextInfectedBy = 41112,
  kTextPleaseWait = 41114,
  kTextBrowserPrompt = 41115,
  kTextFileInfo = 41120,
  kTextStopQuestion = 41121,
  kTextInfectedQuestion = 41122,
  kTextDeleteQuestion = 41123,
  kTextRepairQuestion = 41124,
  kTextMoveQuestion = 41125,
  kTextLastInfected = 41126,
  kTextInfectedCount = 41127,
  kTextMacroQuestion = 41128,
  kTextDeleted = 41129,
  kTextRepaired = 41130,
  kTextMacrosRemoved = 41131,
  kTextMovedTo = 41132,
  kTextTaskUnknown = 41133,
  kTextBadArgument = 41134,
  kTextConflict = 41135,
  kTextConnecting = 41136,
  kTextReadingList = 41137,
  kTextFiltering = 41138,
  kTextScanningMemory = 41139,
  kTextSampleVirus = 41146,
  kTextSampleObject = 41147,
  kTextCommandLineScan = 41148,
  kTextPreview = 41149,
  kTextProgress = 41180,
  kTextReportFailed = 41181,
  kTextServerLost = 41182,
  kTextNotAllChecked = 41183,
  kTextActionsLeft = 41190,
  kTextPutOffNotDone = 41191,
  kTextCheckedAndSkipped = 41192,
  kTextNoDefinitions = 41193,
  kTextMoveUnknown = 41184,
  kTextDeleteUnknown = 41185,
  kTextRepairUnknown = 41186,
};

// Texts of the product's language module.
inline constexpr u32 kTextNotSpecified = 16;
inline constexpr u32 kTextDefaultVirusMessage = 24;
inline constexpr u32 kTextAttributes = 6205;
inline constexpr u32 kTextSeriousError = 22016;
inline constexpr u32 kTextStoppedClean = 1546;
inline constexpr u32 kTextStoppedInfected = 1547;
inline constexpr u32 kTextUnsupportedSystem = 22038;
inline constexpr u32 kTextMoveError = 30093;
inline constexpr u32 kTextDeleteError = 30094;
inline constexpr u32 kTextRepairError = 30095;

// Event of the system log for an infected object: %1 the virus, %2 the object.
inline constexpr u32 kEventVirusFound = 0x82002882u;
