// The clients' exchange step: resend after the time-out (never for a slot claim), datagrams from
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

// Every copy of a slot claim that reaches the server moves its next-slot number on, so a claim
// waits for its reply however late it comes. Words that only look like claims are resent.
TEST(Exchange, SlotClaimsAreNeverSentTwice) {
  struct Row {
    const char* request;
    const char* reply;
    int nextSlot;  // after the claim, from 1
  } claims[] = {
      {"ADDIP", "IP ADICIONADO!\n", 2},   {"ADDIP1", "IP1 ADICIONADO!\n", 2}, {"ADDIP2", "IP2 ADICIONADO!\n", 2},
      {"ADDIP7", "IP7 ADICIONADO!\n", 2}, {"ADDIP8", "IP8 ADICIONADO!\n", 1},
  };
  for (const Row& row : claims) {
    FakeServer srv;
    srv.replyDelay = [](const std::string&, int) { return 60000; };
    rv::Exchange* ex = rvtest::newExchange(srv);
    ASSERT_TRUE(rv::exchangeStep(*ex, row.request));
    EXPECT_STREQ(ex->recvBuf, row.reply);
    EXPECT_EQ(srv.requests(), row.request);
    EXPECT_EQ(srv.state.nextSlot, row.nextSlot) << row.request;
  }
  for (const char* lookalike : {"ADDIP9", "ADDIP0", "ADDIP12", "ADDIPS"}) {
    FakeServer srv;
    srv.replyDelay = [](const std::string&, int n) { return n == 1 ? -1 : 0; };
    ASSERT_TRUE(rv::exchangeStep(*rvtest::newExchange(srv), lookalike));
    EXPECT_EQ(srv.requests(), std::string(lookalike) + " " + lookalike);
  }
}

// A reply that arrives after the resend must not answer the next request, also when it comes in
// during the pause of a pause-first step.
TEST(Exchange, LateDuplicateReplyIsDropped) {
  struct Row {
    int lateBy;  // virtual ms after the first sending
    rv::StepKind next;
  } rows[] = {{3500, rv::kStepNormal}, {3500, rv::kStepPauseFirst}, {3900, rv::kStepNormal}, {3900, rv::kStepPauseFirst}};
  for (const Row& row : rows) {
    FakeServer srv;
    srv.from("192.0.2.7", 5555, "ADDIP1");
    srv.replyDelay = [&](const std::string& r, int n) { return r == "HPING" && n == 1 ? row.lateBy : 0; };
    rv::Exchange* ex = rvtest::newExchange(srv);
    ASSERT_TRUE(rv::exchangeStep(*ex, "HPING"));
    EXPECT_STREQ(ex->recvBuf, "GORVAPING-OK");
    ASSERT_TRUE(rv::exchangeStep(*ex, "GETPORT1", row.next));
    EXPECT_STREQ(ex->recvBuf, "5555") << row.lateBy << (row.next == rv::kStepPauseFirst ? " pause-first" : " normal");
  }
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

// A failed send or receive prints its message and ends the client; a reset reported by the
// receive (Windows, when the server's port is unreachable) is a failed receive too.
TEST(Exchange, SocketFailuresPrintTheirMessage) {
  struct Row {
    int sendError;
    bool recvError;
    int recvResets;
    rv::StepKind kind;
    const char* request;
    const char* message;
  } rows[] = {
      {10051, false, 0, rv::kStepNormal, "HPING", "sendto() failed with error code : 10051"},
      {0, true, 0, rv::kStepNormal, "HPING", "recvfrom() failed with error code : 77"},
      {0, false, 1, rv::kStepNormal, "HPING", "recvfrom() failed with error code : 77"},
      {0, false, 1, rv::kStepPauseFirst, "HPING", "recvfrom() failed with error code : 77"},
      {0, false, 1, rv::kStepNormal, "ADDIP", "recvfrom() failed with error code : 77"},
  };
  for (const Row& row : rows) {
    FakeServer srv;
    srv.sendError = row.sendError;
    srv.recvError = row.recvError;
    srv.recvResets = row.recvResets;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(rv::exchangeStep(*rvtest::newExchange(srv), row.request, row.kind))
        << row.message;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.message);
  }
}

}  // namespace
