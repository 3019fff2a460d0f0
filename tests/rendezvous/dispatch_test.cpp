// The server's dispatch chain, one script of requests per case, each reply checked exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch.h"
#include "text.h"

namespace {

// One request, who sends it, and the reply expected to be left in the buffer afterwards.
struct Step {
  const char* request;
  char sender;  // 'A' or 'B'
  const char* reply;
};

struct Script {
  const char* name;
  std::vector<Step> steps;
};

// Each sender has a fixed address and port, so GETIP and GETPORT replies show whose entry a slot
// holds.
const char* addrOf(char s) { return s == 'A' ? "192.0.2.10" : "192.0.2.20"; }
unsigned short portOf(char s) { return s == 'A' ? 23513 : 4000; }

// dispatch reads the request from buf and writes its reply into the same buffer, which run then
// returns as a C string.
std::string run(rv::ServerState& st, const char* request, char sender) {
  char buf[rv::kDatagramSize];
  // The whole datagram is zeroed first, so no stray bytes remain after the request.
  memset(buf, 0, sizeof buf);
  // kMaxRequest + 1 leaves room for the terminator, so even the longest request still ends in NUL.
  rv::copyText(buf, rv::kMaxRequest + 1, request);
  rv::dispatch(st, buf, addrOf(sender), portOf(sender));
  // The reply must leave a NUL inside the datagram, or returning buf as a string would read past
  // it.
  EXPECT_NE(memchr(buf, '\0', sizeof buf), nullptr);
  return buf;
}

std::string longText(size_t n) { return std::string(n, 'm'); }

// A 120-byte map name; the stored name keeps only its first 111 bytes.
const std::string kMap120 = longText(120);
const std::string kMap111 = longText(111);

// As the scripts expect, player counts 2 to 8 and frag limits 10, 15, 20, 30, 50 and 100 are
// taken. ADD1PLAYERSMODE, ADD9PLAYERSMODE and ADDFRAGLIMIT25 are echoed and change nothing.
// Lower-case or blank-padded pings are echoed as plain text.
std::vector<Script> scripts() {
  // As the scripts expect, unknown text is echoed unchanged. ADDIP fills the next slot and moves
  // it on, wrapping from 8 to 1. ADDIP1 fills slot 1 and moves the next slot on, while ADDIP8
  // fills slot 8 and leaves it. Slot numbers 0 and 9 are not commands, and a GET of something
  // never set replies with an empty string.
  return {
      {"ping", {{"HPING", 'A', "GORVAPING-OK"}, {"hping", 'A', "hping"}, {"HPING ", 'A', "HPING "}}},
      {"connected_is_echoed", {{"CONNECTED!", 'A', "CONNECTED!"}}},
      {"clean_list",
       {{"ADDIP3", 'A', "IP3 ADICIONADO!\n"}, {"CLEANLIST", 'B', "LISTA APAGADA!"}, {"GETIP3", 'A', ""},
        {"GETPORT3", 'A', ""}, {"ADDIP", 'B', "IP ADICIONADO!\n"}, {"GETIP1", 'A', "192.0.2.20"}}},
      {"addip_fills_slots_in_turn",
       {{"ADDIP", 'A', "IP ADICIONADO!\n"}, {"ADDIP", 'B', "IP ADICIONADO!\n"}, {"GETIP1", 'B', "192.0.2.10"},
        {"GETPORT1", 'B', "23513"}, {"GETIP2", 'A', "192.0.2.20"}, {"GETPORT2", 'A', "4000"}}},
      {"addip_k_each_slot",
       {{"ADDIP1", 'A', "IP1 ADICIONADO!\n"}, {"ADDIP2", 'B', "IP2 ADICIONADO!\n"}, {"ADDIP3", 'A', "IP3 ADICIONADO!\n"},
        {"ADDIP4", 'A', "IP4 ADICIONADO!\n"}, {"ADDIP5", 'A', "IP5 ADICIONADO!\n"}, {"ADDIP6", 'A', "IP6 ADICIONADO!\n"},
        {"ADDIP7", 'A', "IP7 ADICIONADO!\n"}, {"ADDIP8", 'B', "IP8 ADICIONADO!\n"}, {"GETIP2", 'A', "192.0.2.20"},
        {"GETIP8", 'A', "192.0.2.20"}, {"GETPORT8", 'A', "4000"}, {"GETPORT7", 'B', "23513"},
        {"ADDIP9", 'A', "ADDIP9"}, {"ADDIP0", 'A', "ADDIP0"}, {"GETIP9", 'A', "GETIP9"}, {"GETPORT0", 'A', "GETPORT0"}}},
      // Host's CLEANLIST and ADDIP1 leave the next slot at 2 for the first joiner.
      {"host_then_joiners",
       {{"CLEANLIST", 'A', "LISTA APAGADA!"}, {"ADDIP1", 'A', "IP1 ADICIONADO!\n"}, {"ADDIP", 'B', "IP ADICIONADO!\n"},
        {"GETIP2", 'A', "192.0.2.20"}, {"GETIP3", 'A', ""}}},
      {"addip_at_8_wraps_to_1",
       {{"ADDIP", 'A', ""}, {"ADDIP", 'A', ""}, {"ADDIP", 'A', ""}, {"ADDIP", 'A', ""}, {"ADDIP", 'A', ""},
        {"ADDIP", 'A', ""}, {"ADDIP", 'A', ""}, {"ADDIP", 'B', "IP ADICIONADO!\n"}, {"GETIP8", 'A', "192.0.2.20"},
        {"ADDIP", 'B', "IP ADICIONADO!\n"}, {"GETIP1", 'A', "192.0.2.20"}, {"GETIP2", 'B', "192.0.2.10"}}},
      {"addip8_keeps_next_slot",
       {{"CLEANLIST", 'A', "LISTA APAGADA!"}, {"ADDIP8", 'A', "IP8 ADICIONADO!\n"}, {"ADDIP", 'B', "IP ADICIONADO!\n"},
        {"GETIP8", 'A', "192.0.2.10"}, {"GETIP1", 'A', "192.0.2.20"}}},
      // Past 8 the next-slot number fills nothing until CLEANLIST.
      {"next_slot_past_8",
       {{"ADDIP", 'A', ""}, {"ADDIP", 'A', ""}, {"ADDIP", 'A', ""}, {"ADDIP", 'A', ""}, {"ADDIP", 'A', ""},
        {"ADDIP", 'A', ""}, {"ADDIP", 'A', ""}, {"ADDIP1", 'A', "IP1 ADICIONADO!\n"}, {"ADDIP", 'B', "IP ADICIONADO!\n"},
        {"ADDIP", 'B', "IP ADICIONADO!\n"}, {"GETIP8", 'A', ""}, {"GETIP1", 'A', "192.0.2.10"},
        {"CLEANLIST", 'A', ""}, {"ADDIP", 'B', "IP ADICIONADO!\n"}, {"GETIP1", 'A', "192.0.2.20"}}},
      {"player_count",
       {{"GETNUMPLAYERS", 'A', ""}, {"ADD4PLAYERSMODE", 'A', "MODO 4 JOGADORES ADICIONADO!\n"},
        {"GETNUMPLAYERS", 'B', "/p4 "}, {"ADD2PLAYERSMODE", 'A', "MODO 2 JOGADORES ADICIONADO!\n"},
        {"GETNUMPLAYERS", 'B', "/p2 "}, {"ADD8PLAYERSMODE", 'A', "MODO 8 JOGADORES ADICIONADO!\n"},
        {"GETNUMPLAYERS", 'B', "/p8 "}, {"ADD1PLAYERSMODE", 'A', "ADD1PLAYERSMODE"},
        {"ADD9PLAYERSMODE", 'A', "ADD9PLAYERSMODE"}, {"GETNUMPLAYERS", 'B', "/p8 "}}},
      {"frag_limits",
       {{"GETFRAGLIMIT", 'A', ""}, {"ADDFRAGLIMIT10", 'A', "ADDFRAGLIMIT10"}, {"GETFRAGLIMIT", 'A', "/y10 "},
        {"ADDFRAGLIMIT15", 'A', "ADDFRAGLIMIT15"}, {"GETFRAGLIMIT", 'A', "/y15 "}, {"ADDFRAGLIMIT20", 'A', "ADDFRAGLIMIT20"},
        {"GETFRAGLIMIT", 'A', "/y20 "}, {"ADDFRAGLIMIT30", 'A', "ADDFRAGLIMIT30"}, {"GETFRAGLIMIT", 'A', "/y30 "},
        {"ADDFRAGLIMIT50", 'A', "ADDFRAGLIMIT50"}, {"GETFRAGLIMIT", 'A', "/y50 "},
        {"ADDFRAGLIMIT100", 'A', "ADDFRAGLIMIT100"}, {"GETFRAGLIMIT", 'A', "/y100 "},
        {"ADDFRAGLIMIT25", 'A', "ADDFRAGLIMIT25"}, {"GETFRAGLIMIT", 'A', "/y100 "}}},
      {"modem",
       {{"GETMODEMGAME", 'A', ""}, {"FAKEMODEMGAMEON", 'A', "FAKEMODEMGAMEON"}, {"GETMODEMGAME", 'A', "MODEMGAMEON"},
        {"FAKEMODEMGAMEOFF", 'B', "FAKEMODEMGAMEOFF"}, {"GETMODEMGAME", 'A', "MODEMGAMEOFF"}}},
      {"team_modes",
       {{"GETTDM", 'A', ""}, {"GETTDMFORTS", 'A', ""}, {"ADDTDM", 'A', "ADDTDM"}, {"GETTDM", 'A', "TDM-ON"},
        {"ADDNOTDM", 'A', "ADDNOTDM"}, {"GETTDM", 'A', "TDM-OFF"}, {"ADDTDMFORTS", 'A', "ADDTDMFORTS"},
        {"GETTDMFORTS", 'A', "TDMFORTS-ON"}, {"ADDNOTDMFORTS", 'A', "ADDNOTDMFORTS"},
        {"GETTDMFORTS", 'A', "TDMFORTS-OFF"}, {"GETTDM", 'B', "TDM-OFF"}}},
      // CLEANLIST keeps the settings of an earlier game.
      {"clean_list_keeps_settings",
       {{"ADDTDM", 'A', "ADDTDM"}, {"ADD3PLAYERSMODE", 'A', "MODO 3 JOGADORES ADICIONADO!\n"},
        {"ADDMAPNAME", 'A', "ADDMAPNAME"}, {"arena", 'A', "arena"}, {"CLEANLIST", 'A', "LISTA APAGADA!"},
        {"GETTDM", 'A', "TDM-ON"}, {"GETNUMPLAYERS", 'A', "/p3 "}, {"GETMAPNAME", 'A', "arena"}}},
      {"get_my_ip", {{"GETMYIP", 'A', "192.0.2.10"}, {"GETMYIP", 'B', "192.0.2.20"}}},
      {"map_name",
       {{"GETMAPNAME", 'A', ""}, {"ADDMAPNAME", 'A', "ADDMAPNAME"}, {"dust", 'B', "dust"}, {"GETMAPNAME", 'A', "dust"}}},
      // Rows 1 to 6 run before the pending map name is taken.
      {"map_name_after_ping",
       {{"ADDMAPNAME", 'A', "ADDMAPNAME"}, {"HPING", 'B', "GORVAPING-OK"}, {"GETMAPNAME", 'A', "GORVAPING-OK"}}},
      {"map_name_command_acts",
       {{"ADDMAPNAME", 'A', "ADDMAPNAME"}, {"ADDTDM", 'B', "ADDTDM"}, {"GETTDM", 'A', "TDM-ON"},
        {"GETMAPNAME", 'A', "ADDTDM"}}},
      {"map_name_twice",
       {{"ADDMAPNAME", 'A', "ADDMAPNAME"}, {"ADDMAPNAME", 'A', "ADDMAPNAME"}, {"x1", 'A', "x1"},
        {"GETMAPNAME", 'A', "x1"}}},
      {"map_name_read_back_runs_on",
       {{"ADDMAPNAME", 'A', "ADDMAPNAME"}, {"GETMYIP", 'A', "192.0.2.10"}, {"GETMAPNAME", 'B', "192.0.2.20"},
        {"ADD5PLAYERSMODE", 'A', "MODO 5 JOGADORES ADICIONADO!\n"}, {"ADDMAPNAME", 'A', "ADDMAPNAME"},
        {"GETNUMPLAYERS", 'A', "/p5 "}, {"GETMAPNAME", 'A', "/p5 "}, {"ADDMAPNAME", 'A', "ADDMAPNAME"},
        {"x", 'A', "x"}, {"ADDMAPNAME", 'A', "ADDMAPNAME"}, {"GETIP1", 'A', ""}, {"ADDIP1", 'B', "IP1 ADICIONADO!\n"},
        {"GETMAPNAME", 'A', "192.0.2.20"}}},
      {"map_name_is_cut_to_111",
       {{"ADDMAPNAME", 'A', "ADDMAPNAME"}, {kMap120.c_str(), 'A', kMap120.c_str()},
        {"GETMAPNAME", 'A', kMap111.c_str()}}},
      {"other_text_is_echoed", {{"hello world", 'A', "hello world"}, {"GETIP", 'A', "GETIP"}}},
  };
}

// Runs each script as its own test instance.
class DispatchScript : public ::testing::TestWithParam<Script> {};

TEST_P(DispatchScript, RepliesAndEffects) {
  // A fresh state per script, reset before the first request.
  rv::ServerState st;
  rv::serverReset(st);
  const Script& s = GetParam();
  for (size_t i = 0; i < s.steps.size(); ++i) {
    const Step& step = s.steps[i];
    std::string got = run(st, step.request, step.sender);
    // An empty expected reply on a step that only prepares the state is not checked, unless the
    // step is a read.
    bool isRead = strncmp(step.request, "GET", 3) == 0;
    if (step.reply[0] || isRead) {
      // A mismatch names the step index and its request.
      EXPECT_EQ(got, step.reply) << "step " << i << " (" << step.request << ")";
    }
  }
}

// Each instance is named after its script, so script names must stay valid test names: letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Chain, DispatchScript, ::testing::ValuesIn(scripts()),
                         [](const ::testing::TestParamInfo<Script>& i) { return std::string(i.param.name); });

TEST(Dispatch, NextSlotStopsGrowingAt9) {
  rv::ServerState st;
  rv::serverReset(st);
  // Every ADDIP1 moves the next slot on, but never past 9.
  for (int i = 0; i < 1000; ++i) run(st, "ADDIP1", 'A');
  EXPECT_EQ(st.nextSlot, 9);
  // At 9, ADDIP fills nothing and leaves the next slot there.
  for (int i = 0; i < 1000; ++i) run(st, "ADDIP", 'A');
  EXPECT_EQ(st.nextSlot, 9);
  run(st, "CLEANLIST", 'A');
  // CLEANLIST puts the next slot back to 1.
  EXPECT_EQ(st.nextSlot, 1);
}

TEST(Dispatch, LongestRequestKeepsItsTerminator) {
  rv::ServerState st;
  rv::serverReset(st);
  // Exactly kMaxRequest bytes, the longest request run can copy together with its terminator; it
  // is echoed back whole.
  std::string req(rv::kMaxRequest, 'q');
  EXPECT_EQ(run(st, req.c_str(), 'A'), req);
}

}  // namespace
