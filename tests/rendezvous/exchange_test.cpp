// The clients' exchange step: resend after the time-out (never for "ADDIP"), datagrams from
// others discarded, stale replies dropped, bounded reads, and the socket failure messages.
#include <gtest/gtest.h>

#include <string>

#include "fake_server.h"

namespace {

using rvtest::FakeServer;

TEST(Exchange, ReplyAfterPause) {
  FakeServer srv;
  rv::Exchange* ex = rvtest::newExchange(srv);
  ASSERT_TRUE(rv::exchangeStep(*ex, "HPING"));
  EXPECT_STREQ(ex->recvBuf, "GORVAPING-OK");
  ASSERT_TRUE(rv::exchangeStep(*ex, "GETPORT1", rv::kStepPauseFirst));
  EXPECT_EQ(srv.trace(), "HPING ~ ~ GETPORT1");
}

TEST(Exchange, LostReplyIsAskedForAgain) {
  FakeServer srv;
  srv.replyDelay = [](const std::string& r, int n) { return r == "GETMYIP" && n <= 2 ? -1 : 0; };
  rv::Exchange* ex = rvtest::newExchange(srv);
  ASSERT_TRUE(rv::exchangeStep(*ex, "GETMYIP"));
  EXPECT_STREQ(ex->recvBuf, "203.0.113.10");
  EXPECT_EQ(srv.trace(), "GETMYIP ~ timeout GETMYIP ~ timeout GETMYIP ~");
  EXPECT_EQ(srv.nowMs(), 3 * 400 + 2 * 3000);  // the time-out runs after the pause
}

TEST(Exchange, PauseFirstResendPausesFirstAgain) {
  FakeServer srv;
  srv.replyDelay = [](const std::string&, int n) { return n == 1 ? -1 : 0; };
  ASSERT_TRUE(rv::exchangeStep(*rvtest::newExchange(srv), "GETPORT2", rv::kStepPauseFirst));
  EXPECT_EQ(srv.trace(), "~ GETPORT2 timeout ~ GETPORT2");
}

TEST(Exchange, AddIpIsNeverSentTwice) {
  FakeServer srv;
  srv.replyDelay = [](const std::string&, int) { return 60000; };
  rv::Exchange* ex = rvtest::newExchange(srv);
  ASSERT_TRUE(rv::exchangeStep(*ex, "ADDIP", rv::kStepOnce));
  EXPECT_STREQ(ex->recvBuf, "IP ADICIONADO!\n");
  EXPECT_EQ(srv.requests(), "ADDIP");
  EXPECT_EQ(srv.state.nextSlot, 2);
}

// A reply that arrives after the resend must not answer the next request.
TEST(Exchange, LateDuplicateReplyIsDropped) {
  FakeServer srv;
  srv.replyDelay = [](const std::string& r, int n) { return r == "HPING" && n == 1 ? 3500 : 0; };
  rv::Exchange* ex = rvtest::newExchange(srv);
  ASSERT_TRUE(rv::exchangeStep(*ex, "HPING"));
  EXPECT_STREQ(ex->recvBuf, "GORVAPING-OK");
  ASSERT_TRUE(rv::exchangeStep(*ex, "GETMYIP"));
  EXPECT_STREQ(ex->recvBuf, "203.0.113.10");
}

TEST(Exchange, DatagramsFromOthersAreDiscarded) {
  const rv::NetPeer others[] = {rvtest::peer("198.51.100.1", 23514), rvtest::peer("198.51.100.2", 23513)};
  for (const rv::NetPeer& o : others) {
    FakeServer srv;
    srv.inject(std::string(600, 'z'), o);  // too large, too
    srv.inject("GETMYIP", o);
    rv::Exchange* ex = rvtest::newExchange(srv);
    ASSERT_TRUE(rv::exchangeStep(*ex, "HPING"));
    EXPECT_STREQ(ex->recvBuf, "GORVAPING-OK");
  }
}

TEST(Exchange, FullReplyWithoutTerminatorReads511) {
  FakeServer srv;
  srv.rewriteReply = [](const std::string&, int, std::string& reply) { reply = std::string(512, 'r'); };
  rv::Exchange* ex = rvtest::newExchange(srv);
  ASSERT_TRUE(rv::exchangeStep(*ex, "HPING"));
  EXPECT_EQ(std::string(ex->recvBuf), std::string(511, 'r'));
}

TEST(Exchange, LongRequestIsCutTo511) {
  FakeServer srv;
  std::string req(700, 'q');
  rv::Exchange* ex = rvtest::newExchange(srv);
  ASSERT_TRUE(rv::exchangeStep(*ex, req.c_str()));
  EXPECT_EQ(srv.requests(), std::string(511, 'q'));
}

TEST(Exchange, SocketFailuresPrintTheirMessage) {
  {
    FakeServer srv;
    srv.sendError = 10051;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(rv::exchangeStep(*rvtest::newExchange(srv), "HPING"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sendto() failed with error code : 10051");
  }
  {
    FakeServer srv;
    srv.recvError = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(rv::exchangeStep(*rvtest::newExchange(srv), "HPING"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "recvfrom() failed with error code : 77");
  }
}

}  // namespace
