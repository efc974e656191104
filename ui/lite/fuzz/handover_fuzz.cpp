// A hand-over from a second start: words ended by a zero byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/shared/single_instance.h"
#include "ui/lite/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  // The text after the last zero byte is a word too, so empty input still yields one empty word.
  words.push_back(word);
  for (const std::string& path : DecodeLiteHandover(CDS_INSTANCE_PARAMS, words)) {
    // A decoded path must hold 1 to 259 characters; anything else stops the run here.
    if (path.empty() || path.size() >= 260) __builtin_trap();
  }
  ParseLiteCommandLine(words);
  return 0;
}
