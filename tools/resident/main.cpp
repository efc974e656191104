// QnResi32: starts the resident task of a scanning server, stops it ("/e"), or reports which task
// is the resident one. The password is never taken from the command line, where every user of
// the computer could read it: "/p -" reads it from standard input.
#include <iostream>
#include <string>
#include <vector>

#include "platform/win/win_error.h"
#include "tools/resident/resident_app.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  qn::resident::ResidentArgs args = qn::resident::parseCommandLine(words);
  if (args.literalPassword) {
    std::cerr << "QnResi32: a password on the command line is refused; give \"/p -\" and write "
                 "the password to standard input.\n";
    return static_cast<int>(plat::kErrInvalidParameter);
  }
  if (args.passwordFromInput) {
    std::getline(std::cin, args.password);
    if (!args.password.empty() && args.password.back() == '\r') args.password.pop_back();
  }
  return qn::resident::runResident(args);
}
