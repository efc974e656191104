// QnDosVdd loaded as the DOS host loads it, against a watch core serving its control socket.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Kernel/QnWatchSys/core/tests/fakes.h"
#include "Kernel/QnWatchSys/core/watch_core.h"
#include "Kernel/dosvdd/qn_dos_vdd.h"
#include "platform/win/tests/test_support.h"

namespace {

using Dispatch = void (*)(QnVddRegisters*, const u8*, u32);
using RegisterInit = void (*)(QnVddRegisters*);
using Initialize = u32 (*)(u32);

// Each test loads the library afresh and talks to a watch core living in the test process: call()
// enters the library, which connects back over the control socket that server answers, and broker
// plays the verdict giver behind the core. A test that never calls serve() therefore runs with no
// layer to reach.
class DosVddTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUARN32_RUNTIME_DIR", dir.file("run").c_str(), 1);
    module = ::dlopen((std::string(std::getenv("QN_BIN_DIR")) + "/QnDosVdd.so").c_str(),
                      RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    dispatch = reinterpret_cast<Dispatch>(::dlsym(module, "QnDosVddDispatch"));
    registerInit = reinterpret_cast<RegisterInit>(::dlsym(module, "QnDosVddRegisterInit"));
    initialize = reinterpret_cast<Initialize>(::dlsym(module, "QnDosVddInitialize"));
    ASSERT_TRUE(dispatch && registerInit && initialize);
    plat_test::writeText(dir.file("prog.com"), "MZ");
  }
  void TearDown() override {
    server.stop();
    // TearDown also runs after a fatal failure in SetUp, so module can still be null here.
    if (module) ::dlclose(module);
  }
  // With start false the core is configured and reachable but never told to start.
  void serve(bool start) {
    ASSERT_EQ(server.start(), 0u);
    std::vector<u8> config(qnrx::kStandardConfigSize);
    plat::storeLe32(&config[qnrx::kCfgScanPrograms], 1);
    plat::storeLe32(&config[qnrx::kCfgExecutableKinds], qnrx::kExecMsDos);
    plat::storeLe32(&config[qnrx::kCfgSilentMode], 1);
    control(qnwatch::IOCTL_QNWATCH_SET_CONFIG, config);
    if (start) control(qnwatch::IOCTL_QNWATCH_START, std::vector<u8>(qnwatch::kStartBlockSize));
  }
  // Goes straight into the core rather than through the socket. A failed assertion leaves only
  // this helper, not the test that called it.
  void control(u32 code, std::vector<u8> block) {
    qnrx::Frame f;
    f.code = code;
    f.block = std::move(block);
    ASSERT_EQ(core.control(f, {1, 0, 0}, -1).status, 0u);
  }
  // Puts the name at DS:DX (at most the room left) and calls with SI; the registers after.
  QnVddRegisters call(u16 si, const std::string& name, u16 ds = 0x1000, u16 dx = 0x0010) {
    const size_t at = size_t{ds} * 16 + dx;
    // 0xFFFF:0x0020 gives 0x100010, past the 0x100000 bytes held, so nothing is copied and only
    // the registers reach the library.
    if (at < memory.size())
      std::memcpy(memory.data() + at, name.data(), std::min(name.size(), memory.size() - at));
    // CF starts set and ZF clear, so a cleared CF or a set ZF afterwards must come from the call.
    QnVddRegisters r{si, ds, dx, 0, 1};
    dispatch(&r, memory.data(), static_cast<u32>(memory.size()));
    EXPECT_EQ(r.cf, 0);
    return r;
  }

  plat_test::TempDir dir;
  qnwatch_test::FakeLayer layer;
  qnwatch_test::FakeBroker broker;
  // Members are destroyed in reverse order, so server goes before the core it refers to, and the
  // core before layer and broker.
  qnwatch::WatchCore core{layer, broker.calls()};
  qnwatch::ControlServer server{core};
  std::vector<u8> memory = std::vector<u8>(kVdmMemorySize);
  void* module = nullptr;
  Dispatch dispatch = nullptr;
  RegisterInit registerInit = nullptr;
  Initialize initialize = nullptr;
};

// The file exists, so the refusal comes from the failed connection; initialize still returns 1
// because it ignores its probe's result.
TEST_F(DosVddTest, WithoutTheLayerEveryCheckRefuses) {
  EXPECT_EQ(initialize(1), 1u);
  QnVddRegisters r{1, 0, 0, 0, 1};
  registerInit(&r);
  EXPECT_EQ(r.cf, 0);
  EXPECT_EQ(call(1, dir.file("prog.com") + '\0').zf, 1);
}

TEST_F(DosVddTest, VerdictsAndBadCalls) {
  serve(true);
  const std::string name = dir.file("prog.com") + '\0';
  std::string backslashed = name;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // verdict is what the broker would answer; asked is how many questions must reach it, which
  // tells a refusal by the layer (1) from one made before asking (0). At 0xFFFF:0x0000 only 16
  // bytes remain, so the 40-character name is cut there without a NUL.
  struct Case {
    const char* what;
    u32 verdict;
    u16 si;
    std::string name;
    u16 ds, dx;
    u8 zf;
    size_t asked;
  } cases[] = {
      {"clean", 0, 1, name, 0x1000, 0x10, 0, 1},
      {"refused", 1, 1, name, 0x1000, 0x10, 1, 1},
      {"other function", 0, 2, name, 0x1000, 0x10, 1, 0},
      {"missing file", 0, 1, dir.file("none.com") + '\0', 0x1000, 0x10, 1, 0},
      {"no NUL in 260 bytes", 0, 1, std::string(300, 'A'), 0x1000, 0x10, 1, 0},
      {"name runs off memory", 0, 1, std::string(40, 'B'), 0xFFFF, 0x0000, 1, 0},
      {"past 1 MiB", 0, 1, name, 0xFFFF, 0x0020, 1, 0},
      {"drive form", 0, 1, "C:" + backslashed, 0x2000, 0x0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Nonzero filler wipes earlier names, so only a NUL the case itself writes can end its name.
    std::fill(memory.begin(), memory.end(), 0xCC);
    broker.verdict = c.verdict;
    // Questions pile up over the cases, hence the difference.
    const size_t before = broker.questions.size();
    EXPECT_EQ(call(c.si, c.name, c.ds, c.dx).zf, c.zf);
    EXPECT_EQ(broker.questions.size() - before, c.asked);
  }
  EXPECT_EQ(broker.questions[0].name, dir.file("prog.com"));
}

// Unlike an unreachable layer, one that is reached but not started answers 0, without consulting
// the broker.
TEST_F(DosVddTest, CheckingSwitchedOffLetsItRun) {
  serve(false);
  EXPECT_EQ(call(1, dir.file("prog.com") + '\0').zf, 0);
  EXPECT_TRUE(broker.questions.empty());
}

}  // namespace
