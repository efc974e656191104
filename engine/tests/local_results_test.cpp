#include "engine/local_results.h"

#include <gtest/gtest.h>

#include "protocol/message_ids.h"

namespace {

using qn::engine::LocalResults;

MessageBody result(u32 session, u32 tag) {
  MessageBody b = MessageBody::request(MSG_OBJECT_RESULT, 380, tag);
  b.setSession(session);
  return b;
}

TEST(LocalResults, ATakersSessionGoesToItAndTheRestOnInOrder) {
  LocalResults local;
  std::vector<u32> taken;
  std::vector<MessageBody> rest;
  const std::vector<MessageBody> bodies = {result(1, 10), result(7, 11), result(2, 12),
                                           result(7, 13)};
  // Nobody takes anything: the bodies go on as they are.
  EXPECT_EQ(local.deliverAll(bodies, rest).size(), 4u);
  EXPECT_FALSE(local.deliver(bodies[1]));

  local.take(7, [&](const MessageBody& b) { taken.push_back(b.tag()); });
  const auto on = local.deliverAll(bodies, rest);
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[0].tag(), 10u);
  EXPECT_EQ(on[1].tag(), 12u);
  EXPECT_EQ(taken, (std::vector<u32>{11, 13}));

  // Let go of: the session's results go to its client again.
  local.take(7, nullptr);
  EXPECT_FALSE(local.deliver(bodies[1]));
  EXPECT_EQ(taken.size(), 2u);
}

}  // namespace
