// cgnatclient's request sequences per case, the NADA rules, the own-address skip, where the
// pause falls, and the network list it writes.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "fake_server.h"
#include "peerlist.h"

namespace {

using rvtest::FakeServer;

const char kHost[] = "203.0.113.10";
const char kJ1[] = "198.51.100.20";
const char kJ2[] = "198.51.100.30";
const char kJ3[] = "198.51.100.40";

struct ListFile {
  ListFile() { f = tmpfile(); }
  ~ListFile() { fclose(f); }
  std::string text() {
    fflush(f);
    rewind(f);
    std::string s;
    int c;
    while ((c = fgetc(f)) != EOF) s += static_cast<char>(c);
    return s;
  }
  FILE* f;
};

bool runClient(FakeServer& srv, int players, bool host, ListFile& list) {
  rv::PeerListArgs a;
  a.players = players;
  a.host = host;
  rv::writeListHead(list.f, "192.168.1.5");
  return rv::runPeerList(*rvtest::newExchange(srv), a, list.f);
}

std::string head() { return "interface 192.168.1.5:23513\r\nmode peer\r\n"; }

TEST(PeerListArgs, WordsByPosition) {
  struct Case {
    std::vector<const char*> words;
    int players;
    bool host;
  } cases[] = {
      {{"-2players", "-host"}, 2, true},   {{"-8players", "-nohost"}, 8, false}, {{"-4players", "-HOST"}, 4, false},
      {{"-9players", "-host"}, 0, true},   {{"-host", "-4players"}, 0, false},  {{"-3players"}, 3, false},
      {{}, 0, false},                      {{"", "-host", "x"}, 0, true},       {{"-5players ", "-host"}, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"cgnatclient"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    rv::PeerListArgs a = rv::peerListArgs(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(a.players, c.players) << (c.words.empty() ? "(none)" : c.words[0]);
    EXPECT_EQ(a.host, c.host) << (c.words.empty() ? "(none)" : c.words[0]);
  }
}

TEST(PeerListHead, WithoutLanAddressNamesAnyAddress) {
  ListFile l;
  rv::writeListHead(l.f, "");
  EXPECT_EQ(l.text(), "interface 0.0.0.0:23513\r\nmode peer\r\n");
}

// Host of four: joiners arrive while the host polls; it waits in slot order.
TEST(PeerListHost, FourPlayersPollsSlotsInOrder) {
  FakeServer srv(kHost, 23513);
  srv.beforeRequest = [&](const std::string& r, int n) {
    if (r == "GETIP2" && n == 3) srv.from(kJ1, 23513, "ADDIP");
    if (r == "GETIP2" && n == 3) srv.from(kJ2, 40001, "ADDIP");
    if (r == "GETPORT3" && n == 1) srv.from(kJ3, 23513, "ADDIP");
  };
  ListFile l;
  ASSERT_TRUE(runClient(srv, 4, true, l));
  EXPECT_EQ(srv.trace(),
            "GETMYIP ~ CLEANLIST ~ CLEANLIST ~ HPING ~ ADDIP1 ~ HPING ~ HPING ~ HPING ~ "
            "GETIP2 ~ GETIP2 ~ GETIP2 ~ GETPORT2 ~ GETIP3 ~ GETPORT3 ~ GETIP4 ~ GETPORT4 ~");
  EXPECT_EQ(l.text(), head() + "allow 198.51.100.20:23513\r\nallow 198.51.100.30:40001\r\nallow 198.51.100.40:23513\r\n");
}

// The reply to the host's slot claim comes long after the resend time; the joiners register
// after it. Had the claim gone out twice, the server would have counted it twice and put the
// joiners in slots 3 and 4, leaving the host polling slot 2 for ever.
TEST(PeerListHost, LateReplyToSlotClaimKeepsTheJoinersSlots) {
  FakeServer srv(kHost, 23513);
  srv.replyDelay = [](const std::string& r, int) { return r == "ADDIP1" ? 4 * rv::kResendAfterMs : 0; };
  srv.beforeRequest = [&](const std::string& r, int n) {
    if (r == "HPING" && n == 2) {
      srv.from(kJ1, 23513, "ADDIP");
      srv.from(kJ2, 23513, "ADDIP");
    }
    if (r == "GETIP2" && n > 50) srv.sendError = 1;  // ends the run instead of polling for ever
  };
  ListFile l;
  ASSERT_TRUE(runClient(srv, 3, true, l)) << "the host never saw slot 2 filled; requests: " << srv.requests();
  EXPECT_EQ(srv.requests(), "GETMYIP CLEANLIST CLEANLIST HPING ADDIP1 HPING HPING HPING GETIP2 GETPORT2 GETIP3 GETPORT3");
  EXPECT_EQ(l.text(), head() + "allow 198.51.100.20:23513\r\nallow 198.51.100.30:23513\r\n");
}

struct Case {
  const char* name;
  int players;
  bool host;
  std::vector<const char*> others;  // senders registering before the client, in order ("H" first)
  const char* ownAddr;
  const char* requests;  // after the role's opening requests
  const char* list;      // allow lines
};

// Every case sees the same arrivals: the host (if the client is a joiner) and the other joiners
// register before the client's own registration; the client's own slot comes next.
std::vector<Case> cases() {
  return {
      {"host2", 2, true, {kJ1}, kHost, "ADDIP1 HPING HPING HPING GETIP2 GETPORT2", "allow 198.51.100.20:23513\r\n"},
      {"host3", 3, true, {kJ1, kJ2}, kHost, "ADDIP1 HPING HPING HPING GETIP2 GETPORT2 GETIP3 GETPORT3",
       "allow 198.51.100.20:23513\r\nallow 198.51.100.30:23513\r\n"},
      {"host5", 5, true, {kJ1, kJ2, kJ3, kJ3}, kHost,
       "ADDIP1 HPING HPING HPING GETIP2 GETPORT2 GETIP3 GETPORT3 GETIP4 GETPORT4 GETIP5 GETPORT5",
       "allow 198.51.100.20:23513\r\nallow 198.51.100.30:23513\r\nallow 198.51.100.40:23513\r\n"
       "allow 198.51.100.40:23513\r\n"},
      // A joiner of two takes slot 2 by name and lists slot 1 even when it is its own address.
      {"joiner2", 2, false, {}, kHost, "HPING HPING ADDIP2 HPING GETIP1 GETPORT1", "allow 203.0.113.10:23513\r\n"},
      {"joiner3", 3, false, {kJ2}, kJ1,
       "HPING HPING ADDIP HPING GETIP1 GETIP1 GETPORT1 GETIP2 GETIP2 GETPORT2 GETIP3 GETIP3",
       "allow 203.0.113.10:23513\r\nallow 198.51.100.30:23513\r\n"},
      // Behind the host's router: the host's slot is skipped as well.
      {"joiner3_same_address_as_host", 3, false, {kJ2}, kHost,
       "HPING HPING ADDIP HPING GETIP1 GETIP1 GETIP2 GETIP2 GETPORT2 GETIP3 GETIP3", "allow 198.51.100.30:23513\r\n"},
      {"joiner6", 6, false, {kJ2, kJ3, "192.0.2.77", "192.0.2.78"}, kJ1,
       "HPING HPING ADDIP HPING GETIP1 GETPORT1 GETIP2 GETPORT2 GETIP3 GETPORT3 GETIP4 GETPORT4 GETIP5 GETPORT5 GETIP6",
       "allow 203.0.113.10:23513\r\nallow 198.51.100.30:23513\r\nallow 198.51.100.40:23513\r\n"
       "allow 192.0.2.77:23513\r\nallow 192.0.2.78:23513\r\n"},
  };
}

class PeerListCase : public ::testing::TestWithParam<Case> {};

TEST_P(PeerListCase, RequestsAndList) {
  const Case& c = GetParam();
  FakeServer srv(c.ownAddr, 23513);
  // The host has registered before a joiner runs; a host's joiners arrive after its ADDIP1.
  if (!c.host) {
    srv.from(kHost, 23513, "CLEANLIST");
    srv.from(kHost, 23513, "ADDIP1");
    for (const char* o : c.others) srv.from(o, 23513, "ADDIP");
  } else {
    srv.beforeRequest = [&](const std::string& r, int n) {
      if (r == "HPING" && n == 2)
        for (const char* o : c.others) srv.from(o, 23513, "ADDIP");
    };
  }
  ListFile l;
  ASSERT_TRUE(runClient(srv, c.players, c.host, l));
  std::string opening = c.host ? "GETMYIP CLEANLIST CLEANLIST HPING " : "GETMYIP ";
  EXPECT_EQ(srv.requests(), opening + c.requests);
  EXPECT_EQ(l.text(), head() + c.list);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerListCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(PeerList, NoPlayerCountOnlyOpens) {
  for (bool host : {true, false}) {
    FakeServer srv(kHost, 23513);
    ListFile l;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(runClient(srv, 0, host, l));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(srv.requests(), host ? "GETMYIP CLEANLIST CLEANLIST HPING" : "GETMYIP");
    EXPECT_EQ(out, std::string("MY EXTERNAL IP IS: 203.0.113.10\nGAME WITH 0 PLAYERS. \n") +
                       (host ? "HOSTING GAME WAITING PLAYERS...\n" : "CONNECTING TO HOST..."));
    EXPECT_EQ(l.text(), head());
  }
}

// The pause comes after the send, except in a bigger game's joiner port polls.
TEST(PeerList, PauseBeforeSendOnlyInJoinerPortPolls) {
  FakeServer srv(kJ1, 23513);
  srv.from(kHost, 23513, "ADDIP1");
  srv.beforeRequest = [&](const std::string& r, int n) {
    if (r == "GETIP3" && n == 3) srv.from(kJ2, 5555, "ADDIP");
  };
  srv.rewriteReply = [](const std::string& r, int n, std::string& reply) {
    if (r == "GETPORT1" && n == 1) reply = "";
  };
  ListFile l;
  ASSERT_TRUE(runClient(srv, 3, false, l));
  EXPECT_EQ(srv.trace(),
            "GETMYIP ~ HPING ~ HPING ~ ADDIP ~ HPING ~ GETIP1 ~ GETIP1 ~ ~ GETPORT1 ~ GETPORT1 GETIP2 ~ GETIP2 ~ "
            "GETIP3 ~ GETIP3 ~ GETIP3 ~ ~ GETPORT3");
  EXPECT_EQ(l.text(), head() + "allow 203.0.113.10:23513\r\nallow 198.51.100.30:5555\r\n");
}

// Where "NADA" keeps a poll going and where it is taken as the slot's text.
TEST(PeerList, NadaRules) {
  struct Nada {
    int players;
    bool host;
    const char* request;  // answered "NADA" on its first sending
    bool keepsPolling;
  } rows[] = {
      {4, true, "GETIP2", true},   {4, true, "GETPORT2", true},   {5, true, "GETIP2", false},
      {5, true, "GETPORT2", false}, {2, false, "GETIP1", true},   {2, false, "GETPORT1", true},
      {3, false, "GETIP1", true},   {3, false, "GETPORT1", false}, {6, false, "GETIP1", false},
      {6, false, "GETPORT1", false},
  };
  for (const Nada& row : rows) {
    FakeServer srv(row.host ? kHost : kJ1, 23513);
    if (!row.host) {
      srv.from(kHost, 23513, "ADDIP1");
      srv.from(kJ2, 23513, "ADDIP");
      for (int i = 4; i <= row.players; ++i) srv.from("192.0.2.99", static_cast<unsigned short>(i), "ADDIP");
    } else {
      srv.beforeRequest = [&](const std::string& r, int n) {
        if (r == "HPING" && n == 2)
          for (int i = 2; i <= row.players; ++i) srv.from(kJ2, static_cast<unsigned short>(i), "ADDIP");
      };
    }
    srv.rewriteReply = [&](const std::string& r, int n, std::string& reply) {
      if (r == row.request && n == 1) reply = "NADA";
    };
    ListFile l;
    ASSERT_TRUE(runClient(srv, row.players, row.host, l));
    std::string label = std::to_string(row.players) + (row.host ? " host " : " joiner ") + row.request;
    bool listedNada = l.text().find("NADA") != std::string::npos;
    EXPECT_EQ(listedNada, !row.keepsPolling) << label;
  }
}

// The second stage of a small game's joiner address poll takes "NADA" as an address.
TEST(PeerList, JoinerSecondAddressStageTakesNada) {
  FakeServer srv(kJ1, 23513);
  srv.from(kHost, 23513, "ADDIP1");
  srv.from(kJ2, 23513, "ADDIP");
  srv.rewriteReply = [](const std::string& r, int n, std::string& reply) {
    if (r == "GETIP1" && n == 2) reply = "NADA";
  };
  ListFile l;
  ASSERT_TRUE(runClient(srv, 3, false, l));
  EXPECT_EQ(l.text(), head() + "allow NADA:23513\r\nallow 198.51.100.30:23513\r\n");
}

TEST(PeerList, SocketFailureKeepsHalfWrittenLine) {
  FakeServer srv(kHost, 23513);
  srv.beforeRequest = [&](const std::string& r, int n) {
    if (r == "HPING" && n == 2) srv.from(kJ1, 23513, "ADDIP");
    if (r == "GETPORT2") srv.recvError = true;
  };
  ListFile l;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(runClient(srv, 2, true, l));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("recvfrom() failed with error code : 77"), std::string::npos) << out;
  EXPECT_EQ(l.text(), head() + "allow 198.51.100.20:");
}

}  // namespace
