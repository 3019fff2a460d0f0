// kv5cmd: the argument table with shifted words, the upload and download rules and the exact
// game lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_server.h"
#include "kv5.h"

namespace {

using rvtest::FakeServer;

// The program name goes in front so the test's words sit at argv positions 1 and up, which is
// where cmdOptions reads them; words is a copy, so the caller's vector keeps its size.
rv::CmdOptions options(std::vector<const char*> words) {
  words.insert(words.begin(), "kv5cmd");
  return rv::cmdOptions(static_cast<int>(words.size()), words.data());
}

// Each setting is read from a fixed position: players at 1, host at 2, frag limit at 3, team mode
// at 4, modem at 5, forts at 6. Matching is case-sensitive, so "-Host" sets nothing. When a word
// is missing, the later words move one place left and land where they match nothing.
TEST(Kv5Args, WordsByPosition) {
  std::string longWord = "-" + std::string(150, 'x');
  struct Case {
    std::vector<const char*> words;
    int players;
    bool host;
    int frag;
    // For example, "-4players -host -tdm ..." puts "-tdm" in the frag position, giving frag 0, and
    // "-nomodem" in the team-mode position, giving tdm false.
    bool tdm, modem, forts;
  } cases[] = {
      // The launcher's join words: only "-join" stands where it acts.
      {{"-join", "-fraglimit10", "-notdm", "-nomodem", "-notdmforts"}, 0, false, 0, false, false, false},
      {{"-4players", "-host", "-fraglimit20", "-tdm", "-nomodem", "-notdmforts"}, 4, true, 20, true, false, false},
      {{"-8players", "-host", "-fraglimit100", "-notdm", "-modem", "-tdmforts"}, 8, true, 100, false, true, true},
      // Without a frag-limit word the later words shift and match nothing.
      {{"-4players", "-host", "-tdm", "-nomodem", "-tdmforts"}, 4, true, 0, false, false, false},
      // The launcher's host text without a player count: "-host" lands in position 1.
      {{"-host", "-fraglimit10", "-tdm", "-nomodem", "-notdmforts"}, 0, false, 0, false, false, false},
      {{"-4players", "-nohost", "-fraglimit15"}, 4, false, 15, false, false, false},
      {{"", "-host"}, 0, true, 0, false, false, false},
      {{"-2players", "-host", "-fraglimit50", "-tdm", "-modem", "-tdmforts", "-extra"}, 2, true, 50, true, true, true},
      {{"-2players", "-Host", "-FRAGLIMIT50"}, 2, false, 0, false, false, false},
      {{longWord.c_str(), longWord.c_str()}, 0, false, 0, false, false, false},
      {{}, 0, false, 0, false, false, false},
  };
  for (const Case& c : cases) {
    rv::CmdOptions o = options(c.words);
    // The label is the first one or two words, so a failing row can be told apart in the output.
    std::string label = c.words.empty() ? "(none)" : std::string(c.words[0]) + (c.words.size() > 1 ? std::string(" ") + c.words[1] : "");
    EXPECT_EQ(o.players, c.players) << label;
    EXPECT_EQ(o.host, c.host) << label;
    EXPECT_EQ(o.fragLimit, c.frag) << label;
    EXPECT_EQ(o.tdm, c.tdm) << label;
    EXPECT_EQ(o.modem, c.modem) << label;
    EXPECT_EQ(o.forts, c.forts) << label;
  }
  // longWord is 151 characters long, and the stored copy holds 99, so each kept word is cut to 99
  // characters.
  rv::CmdOptions o = options({longWord.c_str()});
  EXPECT_EQ(strlen(o.words[0]), 99u);
}

// The upload begins with HPING and then sends one request per setting, but no ADDFRAGLIMIT when
// the frag limit is 0. In the third row, the shifted words yield ADDNOTDM, FAKEMODEMGAMEOFF and
// ADDNOTDMFORTS, so only " /p2" is appended. Forts without team mode appends "-teamforts" in place
// of "-team".
TEST(Kv5Upload, RequestsAndHostLine) {
  struct Case {
    std::vector<const char*> words;
    const char* requests;
    const char* appended;
  } cases[] = {
      {{"-4players", "-host", "-fraglimit20", "-tdm", "-nomodem", "-notdmforts"},
       "HPING ADD4PLAYERSMODE ADDFRAGLIMIT20 ADDTDM FAKEMODEMGAMEOFF ADDNOTDMFORTS", " /p4 /y20 -team"},
      {{"-8players", "-host", "-fraglimit100", "-notdm", "-modem", "-tdmforts"},
       "HPING ADD8PLAYERSMODE ADDFRAGLIMIT100 ADDNOTDM FAKEMODEMGAMEON ADDTDMFORTS", " /p8 /y100 -teamforts"},
      {{"-2players", "-host", "-tdm", "-nomodem", "-tdmforts"},
       "HPING ADD2PLAYERSMODE ADDNOTDM FAKEMODEMGAMEOFF ADDNOTDMFORTS", " /p2"},
  };
  for (const Case& c : cases) {
    FakeServer srv;
    // The "L" prefix shows that the upload appends to the line and does not overwrite it.
    char line[rv::kGameLineMax + 1] = "L";
    ASSERT_TRUE(rv::uploadSettings(*rvtest::newExchange(srv), options(c.words), line));
    EXPECT_EQ(srv.requests(), c.requests);
    EXPECT_EQ(std::string(line), std::string("L") + c.appended);
  }
}

// Another player's earlier ADDFRAGLIMIT30 stays on the server because a host without a frag word
// sends no frag request. "-tdm" sits in the frag position, so the team setting uploads as off.
TEST(Kv5Upload, KeepsTheServersEarlierFragLimit) {
  FakeServer srv;
  srv.from("192.0.2.1", 23513, "ADDFRAGLIMIT30");
  char line[rv::kGameLineMax + 1] = "";
  ASSERT_TRUE(rv::uploadSettings(*rvtest::newExchange(srv), options({"-3players", "-host", "-tdm"}), line));
  EXPECT_STREQ(srv.state.fragLimit, "/y30 ");
  EXPECT_STREQ(srv.state.tdm, "TDM-OFF");
  EXPECT_STREQ(srv.state.playerCount, "/p3 ");
}

// Each reply is appended as the server holds it. The server's "/p4 " followed by " -team" gives
// the double blank, and when both modes are on, both texts appear.
TEST(Kv5Download, AppendsWhatTheServerHolds) {
  struct Case {
    std::vector<const char*> uploads;
    const char* appended;
  } cases[] = {
      {{"ADD4PLAYERSMODE", "ADDTDM", "ADDNOTDMFORTS", "ADDFRAGLIMIT20"}, "/p4  -team /y20 "},
      {{"ADD8PLAYERSMODE", "ADDNOTDM", "ADDTDMFORTS", "ADDFRAGLIMIT100"}, "/p8  -teamforts /y100 "},
      {{"ADD2PLAYERSMODE", "ADDTDM", "ADDTDMFORTS", "ADDFRAGLIMIT10"}, "/p2  -team  -teamforts /y10 "},
  };
  for (const Case& c : cases) {
    FakeServer srv;
    for (const char* u : c.uploads) srv.from("192.0.2.1", 23513, u);
    char line[rv::kGameLineMax + 1] = "";
    ASSERT_TRUE(rv::downloadSettings(*rvtest::newExchange(srv), line));
    EXPECT_EQ(srv.requests(), "HPING GETNUMPLAYERS GETTDM GETTDMFORTS GETFRAGLIMIT");
    EXPECT_EQ(std::string(line), c.appended);
  }
}

// Polls until the host has uploaded; a reply that is no setting text adds nothing.
TEST(Kv5Download, PollsUntilSetAndIgnoresOtherTexts) {
  FakeServer srv;
  // On the third GETTDM the host's settings arrive, so GETTDM is sent three times. GETNUMPLAYERS
  // answered "NADA" is asked only once and adds nothing.
  srv.beforeRequest = [&](const std::string& r, int n) {
    if (r == "GETTDM" && n == 3) {
      srv.from("192.0.2.1", 23513, "ADDTDM");
      srv.from("192.0.2.1", 23513, "ADDNOTDMFORTS");
      srv.from("192.0.2.1", 23513, "ADDFRAGLIMIT15");
    }
  };
  srv.rewriteReply = [](const std::string& r, int, std::string& reply) {
    if (r == "GETNUMPLAYERS") reply = "NADA";
  };
  char line[rv::kGameLineMax + 1] = "";
  ASSERT_TRUE(rv::downloadSettings(*rvtest::newExchange(srv), line));
  EXPECT_EQ(srv.requests(), "HPING GETNUMPLAYERS GETTDM GETTDM GETTDM GETTDMFORTS GETFRAGLIMIT");
  // ADDNOTDMFORTS contributes no text, so only the team and frag texts are appended.
  EXPECT_EQ(std::string(line), " -team /y15 ");
}

// The exact texts: two blanks before "/p4" on the host, a trailing blank on the joiner.
TEST(Kv5GameLine, ExactHostAndJoinLines) {
  // Both lines share one server, so the download reads back what the upload just stored.
  // newExchange resets the shared exchange before each use.
  FakeServer srv;
  char host[rv::kGameLineMax + 1];
  char join[rv::kGameLineMax + 1];
  snprintf(host, sizeof host, "%s-name BRAK ", rv::kHostLineStart);
  snprintf(join, sizeof join, "%s-name BRAK ", rv::kJoinLineStart);
  ASSERT_TRUE(rv::uploadSettings(*rvtest::newExchange(srv),
                                 options({"-4players", "-host", "-fraglimit20", "-tdm", "-nomodem", "-notdmforts"}), host));
  ASSERT_TRUE(rv::downloadSettings(*rvtest::newExchange(srv), join));
  EXPECT_STREQ(host, "start gorva.exe -kalihost -lardfixoff /b1 -specmenu /c0 -net gnetlist.txt -name BRAK  /p4 /y20 -team");
  EXPECT_STREQ(join,
               "start gorva.exe -kalijoin -lardfixoff /b1 -specmenu /c0 -net gnetlist.txt -name BRAK /p4  -team /y20 ");
}

// Five 300-character chunks go past the limit; the line stops exactly at kGameLineMax, and the
// extra byte in the buffer holds the terminator.
TEST(Kv5GameLine, KeepsItsLimit) {
  char line[rv::kGameLineMax + 1] = "";
  std::string chunk(300, 'c');
  for (int i = 0; i < 5; ++i) rv::appendToLine(line, chunk.c_str());
  EXPECT_EQ(strlen(line), static_cast<size_t>(rv::kGameLineMax));
}

// Bytes above 0x7f, such as UTF-8 letters, are accepted. Control bytes, including tab and 0x7f,
// are refused, as are the characters &, |, <, >, ^, %, the double quote and parentheses.
TEST(Kv5Nickname, CommandProcessorCharactersRefused) {
  for (const char* ok : {"BRAK", "Zed_99", "a-b.c", "[x]{y}", "name!", "caf\xc3\xa9"}) EXPECT_TRUE(rv::nicknameAllowed(ok)) << ok;
  for (const char* bad : {"a&b", "a|b", "a<b", "a>b", "a^b", "100%", "a\"b", "a(b", "a)b", "a\x01", "a\x7f", "a\tb"})
    EXPECT_FALSE(rv::nicknameAllowed(bad)) << bad;
}

}  // namespace
