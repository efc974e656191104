// A private installation for QnRefresh's tests: program, data and log folders, hives, runtime
// directory, and the fixture writer for packages, stamps and signatures.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/folders.h"
#include "core/product_constants.h"
#include "core/server_cfg.h"
#include "core/startup.h"
#include "core/tests/scratch_dir.h"

namespace refresh_test {

// TearDown unsets these, so a variable newly set in SetUp belongs here too. TMP is left out
// because its folder serves the whole process.
inline const char* kEnvNames[] = {"QUARN32_RUNTIME_DIR", "Quarn32_ROPath", "Quarn32_RWPath", "Quarn32_LOGPath",
                                  "Quarn32_DBFPath", "QUARN32_MACHINE_HIVE", "QUARN32_USER_HIVE"};

// The suite's temporary folder is settled once per process, so all tests of a process share one.
inline const std::string& processTemp() {
  static qntest::ScratchDir d;
  return d.path();
}

// SetUp points the environment at folders below dir, and programs started by a test inherit it. A
// derived fixture that overrides SetUp or TearDown calls the base SetUp first and the base
// TearDown last.
class RefreshEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"ro", "rw", "log", "run", "dbf"}) std::filesystem::create_directories(dir / sub);
    ::chmod((dir / "run").c_str(), 0700);
    ::setenv("TMP", processTemp().c_str(), 1);
    ::setenv("QUARN32_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::setenv("Quarn32_ROPath", (dir / "ro").c_str(), 1);
    ::setenv("Quarn32_RWPath", (dir / "rw").c_str(), 1);
    ::setenv("Quarn32_LOGPath", (dir / "log").c_str(), 1);
    ::setenv("Quarn32_DBFPath", (dir / "dbf").c_str(), 1);
    ::setenv("QUARN32_MACHINE_HIVE", (dir / "machine.reg").c_str(), 1);
    ::setenv("QUARN32_USER_HIVE", (dir / "user.reg").c_str(), 1);
    // The folders are read again only after the variables are set, and before the core starts, so
    // that it opens this test's installation and not the previous one's.
    qn::reloadProcessFolders();
    qncoreInitialize(nullptr, false, nullptr);
    pad = dir / "pad.bin";
    // The pad goes to disk as raw bytes because the package tool is a separate program and takes
    // it as a file argument.
    qntest::writeFile(pad, std::string(reinterpret_cast<const char*>(qn::kScramblerPad.data()),
                                       qn::kScramblerPad.size()));
  }
  // Closing repeats until globalServerCfg is null, which also covers a core opened more than once.
  // Only then do the variables go, and the reload makes the process forget the test's folders.
  void TearDown() override {
    while (globalServerCfg) qncoreClose(false);
    for (const char* v : kEnvNames) ::unsetenv(v);
    qn::reloadProcessFolders();
  }

  static std::string tool() { return "/usr/bin/python3 " + qntest::sourceDir() + "/maint/refresh/tests/make_update.py"; }
  // The output is dropped and only the status returned. Arguments are joined unquoted, so paths in
  // the line must hold no spaces.
  static int run(const std::string& line) {
    int st = -1;
    qntest::runCapture(line, &st);
    return st;
  }
  // A package from a JSON command list.
  std::string package(const std::string& json, const std::string& name = "pkg.dat") {
    // The specification file is overwritten by each call; packages that must exist side by side
    // need different names.
    qntest::writeFile(dir / "spec.json", json);
    std::string out = dir / name;
    EXPECT_EQ(run(tool() + " package " + pad + " " + (dir / "spec.json") + " " + out), 0);
    return out;
  }
  // A definitions file of the given version, built by QnQdfBuild with one test virus.
  std::string definitionsImage(int version) {
    const std::string source = dir / "defs.qdfsrc", built = dir / "defs-built.qdf";
    qntest::writeFile(source, "version " + std::to_string(version) +
                                  " 0\ndate 15.12.2026\nfirst 0x1f 0x00 Update-Test "
                                  "4650435445442d544553542d5349474e41545552452121\n");
    EXPECT_EQ(run(qntest::binDir() + "/QnQdfBuild " + source + " " + built), 0);
    // The content is returned, not the path, because the next call builds over the same file.
    return qntest::readFile(built);
  }
  static std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps the index within 0 to 15 for bytes above 0x7f: 0xa7 gives digits 10
    // and 7, "a7".
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
  }
  std::string ro(const std::string& rel) const { return dir / ("ro/" + rel); }
  std::string rw(const std::string& rel) const { return dir / ("rw/" + rel); }

  qntest::ScratchDir dir;
  std::string pad;
};

}  // namespace refresh_test
