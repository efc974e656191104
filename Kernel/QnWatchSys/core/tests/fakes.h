// A layer below and a broker that only record what the core asks of them.
#pragma once
#include <string>
#include <vector>

#include "Kernel/QnWatchSys/core/watch_core.h"
#include "platform/win/byte_order.h"

namespace qnwatch_test {

// Tests set hooksWork and watched to choose the answers, and read the other fields to see what was
// called.
struct FakeLayer : qnwatch::KernelLayer {
  u32 attachDrives(u32 mask) override {
    attached.push_back(mask);
    // Reports every requested drive as attached.
    return mask;
  }
  void deactivateAll() override { ++deactivations; }
  bool installHooks(u32) override {
    ++hookInstalls;
    return hooksWork;
  }
  // With watched at 0x4, drive 2 needs no filter and drive 3 does. The drive number must be below
  // 32.
  bool driveNeedsFilter(u32 drive) override { return !(watched & (1u << drive)); }
  void forgetBootMemories() override { ++forgets; }

  std::vector<u32> attached;
  int deactivations = 0, hookInstalls = 0, forgets = 0;
  bool hooksWork = true;
  u32 watched = 0;
};

struct FakeBroker {
  // The callbacks capture this, so the fake must stay in place for as long as they are used.
  qnwatch::BrokerCalls calls() {
    return {[this](const qnrx::Question& q, u8* answer) -> u32 {
              questions.push_back(q);
              plat::storeLe32(answer, verdict);
              // The result is 1 whatever the verdict, which travels in the answer bytes.
              return 1;
            },
            [this](u8* block, const std::string& fullName, u32) -> u32 {
              notices.emplace_back(block, block + qnrx::kGuiBlockSize);
              names.push_back(fullName);
              return reply;
            }};
  }
  std::vector<qnrx::Question> questions;
  std::vector<std::vector<u8>> notices;
  std::vector<std::string> names;
  u32 verdict = 0, reply = qnrx::kReplyAllow;
};

}  // namespace qnwatch_test
