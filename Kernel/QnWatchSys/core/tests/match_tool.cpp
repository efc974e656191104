// Reads "pattern<TAB>text" lines and prints 1 or 0 for each: the matcher as the reference script
// sees it.
#include <iostream>
#include <string>

#include "Kernel/QnWatchSys/core/name_tests.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return 2;
    std::cout << (qnwatch::QnWatchWildcardMatch(line.substr(0, tab), line.substr(tab + 1)) ? 1 : 0)
              << '\n';
  }
  return 0;
}
