// CConsoleCommandLine: what QnConsole's command line asks for: computers to log in to with which
// account, and the task names (or results batch files) to run once those logins are done.
//
// Words: an argument that begins with '-' is an option; one that begins with '/' is an option only
// when the rest is one of the console's options ("/min", "/enh:a;b"), because every absolute path
// of a batch file begins with '/' as well. Every other argument is one plain word, blanks and all.
#pragma once
#include <string>
#include <vector>

#include "platform/win/types.h"

// cmdFlags bits.
inline constexpr u32 CMD_MINIMIZED = 0x1;
inline constexpr u32 CMD_BATCH = 0x2;

class CConsoleCommandLine {
 public:
  // The login defaults: the last login's account when the user logs in with it at start, else the
  // automatic login's; the password from the user's private credentials file.
  CConsoleCommandLine();
  ~CConsoleCommandLine();
  CConsoleCommandLine(const CConsoleCommandLine&) = delete;
  CConsoleCommandLine& operator=(const CConsoleCommandLine&) = delete;

  // One word with its leading '-' or '/' removed when isFlag.
  void ParseParam(const std::string& word, bool isFlag, bool isLast);
  // Every argument after the program name, split into options and plain words as said above.
  void ParseCommandLine(const std::vector<std::string>& args);

  // Overwrites the password in memory and forgets it (after the start-up logins).
  void WipePassword();

  std::vector<std::string> taskNames;
  std::vector<std::string> loginComputers;
  u32 cmdFlags = 0;
  std::string loginUser;
  std::string loginGroup;
  std::string loginPassword;
  // Why "pass:@FILE" gave no password: 0, 2 no such file, 5 a file that is not the user's or that
  // others may read, 13 not a small regular file. The password then stays the default.
  u32 passwordFileError = 0;
  std::string passwordFile;  // the file "pass:@" named
};

// The console's command line (null before start-up and after tear-down).
extern CConsoleCommandLine* g_pCommandLine;
