// QnQdfBuild: writes the definitions file from its text source.
//   QnQdfBuild <source> <output Quarn32.qdf>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/qdfbuild/qdf_source.h"
#include "tools/qdfbuild/qdf_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: QnQdfBuild <source> <output>\n");
    // Wrong usage ends with 2; a failure to read, parse or write ends with 1.
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "QnQdfBuild: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text(std::istreambuf_iterator<char>(in), {});
  qdfbuild::Definitions defs;
  // Parts given as "@file" are looked up beside the source, not in the working directory.
  std::string base = std::filesystem::path(argv[1]).parent_path().string();
  std::string err = qdfbuild::parseSource(text, base, &defs);
  // Nothing is written unless the whole source parsed, so a bad source leaves an existing output
  // file as it was.
  if (err.empty()) err = qdfbuild::writeDefinitionsFile(defs, argv[2]);
  if (!err.empty()) {
    std::fprintf(stderr, "QnQdfBuild: %s: %s\n", argv[1], err.c_str());
    return 1;
  }
  return 0;
}
