// Server requests of the shipped library: what reaches the host for every command, and the late
// answer that reaches the controller that asked, and only it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_fixture.h"

namespace {

using control_test::LoadedPluginTest;
using pipe_test::PipeController;
using voice_host::Call;
namespace slot = voice_host::slot;
using namespace std::chrono_literals;

// How a key's value is written on the request line and how the host's argument must read it;
// I32AsU32 takes a signed number on the line and expects its unsigned form at the host, so "-1"
// must arrive as "4294967295".
enum class Kind { U16, I32, I32AsU32, U64, Text, U16Array, U64Array };

// The name is the key written on the request line; for the two array kinds it is also the prefix
// of the indexed item keys built in valueFor.
struct Key {
    Kind kind;
    const char* name;
};

// The slot is what the test waits for at the host, and keys are listed in argument order because
// the expected argument list is built in that order after the leading handler "1".
struct RequestRow {
    const char* word;
    int slot;
    std::vector<Key> keys;  // in the host entry's argument order
};

// Built once on first use and shared by both tests that walk it; rows with no keys send only
// scHandler and returnCode, so the host must see just the handler and the return code.
const std::vector<RequestRow>& requestRows() {
    using K = Kind;
    static const std::vector<RequestRow> rows = {
        {"requestClientMove", slot::requestClientMove, {{K::U16, "clientID"}, {K::U64, "newChannelID"}, {K::Text, "password"}}},
        {"requestClientVariables", slot::requestClientVariables, {{K::U16, "clientID"}}},
        {"requestClientKickFromChannel", slot::requestClientKickFromChannel, {{K::U16, "clientID"}, {K::Text, "kickReason"}}},
        {"requestClientKickFromServer", slot::requestClientKickFromServer, {{K::U16, "clientID"}, {K::Text, "kickReason"}}},
        {"requestChannelDelete", slot::requestChannelDelete, {{K::U64, "channelID"}, {K::I32, "force"}}},
        {"requestChannelMove", slot::requestChannelMove,
         {{K::U64, "channelID"}, {K::U64, "newChannelParentID"}, {K::U64, "newChannelOrder"}}},
        {"requestSendPrivateTextMsg", slot::requestSendPrivateTextMsg, {{K::Text, "message"}, {K::U16, "targetClientID"}}},
        {"requestSendChannelTextMsg", slot::requestSendChannelTextMsg, {{K::Text, "message"}, {K::U64, "targetChannelID"}}},
        {"requestSendServerTextMsg", slot::requestSendServerTextMsg, {{K::Text, "message"}}},
        {"requestClientSetWhisperList", slot::requestClientSetWhisperList,
         {{K::U16, "clientID"}, {K::U64Array, "targetChannelIDArray"}, {K::U16Array, "targetClientIDArray"}}},
        {"requestChannelSubscribe", slot::requestChannelSubscribe, {{K::U64Array, "channelIDArray"}}},
        {"requestChannelSubscribeAll", slot::requestChannelSubscribeAll, {}},
        {"requestChannelUnsubscribe", slot::requestChannelUnsubscribe, {{K::U64Array, "channelIDArray"}}},
        {"requestChannelUnsubscribeAll", slot::requestChannelUnsubscribeAll, {}},
        {"requestChannelDescription", slot::requestChannelDescription, {{K::U64, "channelID"}}},
        {"requestMuteClients", slot::requestMuteClients, {{K::U16Array, "clientIDArray"}}},
        {"requestUnmuteClients", slot::requestUnmuteClients, {{K::U16Array, "clientIDArray"}}},
        {"requestClientIDs", slot::requestClientIDs, {{K::Text, "clientUniqueIdentifier"}}},
        {"requestClientPoke", slot::requestClientPoke, {{K::U16, "clientID"}, {K::Text, "message"}}},
        {"clientChatClosed", slot::clientChatClosed, {{K::Text, "clientUniqueIdentifier"}, {K::U16, "clientID"}}},
        {"clientChatComposing", slot::clientChatComposing, {{K::U16, "clientID"}}},
        {"requestServerTemporaryPasswordAdd", slot::requestServerTemporaryPasswordAdd,
         {{K::Text, "password"}, {K::Text, "description"}, {K::U64, "duration"}, {K::U64, "targetChannelID"},
          {K::Text, "targetChannelPW"}}},
        {"requestServerTemporaryPasswordDel", slot::requestServerTemporaryPasswordDel, {{K::Text, "password"}}},
        {"requestServerTemporaryPasswordList", slot::requestServerTemporaryPasswordList, {}},
        {"requestClientDBIDfromUID", slot::requestClientDBIDfromUID, {{K::Text, "clientUniqueIdentifier"}}},
        {"requestClientNamefromUID", slot::requestClientNamefromUID, {{K::Text, "clientUniqueIdentifier"}}},
        {"requestClientNamefromDBID", slot::requestClientNamefromDBID, {{K::U64, "clientDatabaseID"}}},
        {"requestClientEditDescription", slot::requestClientEditDescription,
         {{K::U16, "clientID"}, {K::Text, "clientDescription"}}},
        {"requestClientSetIsTalker", slot::requestClientSetIsTalker, {{K::U16, "clientID"}, {K::I32, "isTalker"}}},
        {"requestIsTalker", slot::requestIsTalker, {{K::I32, "isTalkerRequest"}, {K::Text, "isTalkerRequestMessage"}}},
        {"requestMessageAdd", slot::requestMessageAdd, {{K::Text, "toClientUID"}, {K::Text, "subject"}, {K::Text, "message"}}},
        {"requestMessageDel", slot::requestMessageDel, {{K::U64, "messageID"}}},
        {"requestMessageGet", slot::requestMessageGet, {{K::U64, "messageID"}}},
        {"requestMessageList", slot::requestMessageList, {}},
        {"requestMessageUpdateFlag", slot::requestMessageUpdateFlag, {{K::U64, "messageID"}, {K::I32, "flag"}}},
        {"verifyServerPassword", slot::verifyServerPassword, {{K::Text, "serverPassword"}}},
        {"verifyChannelPassword", slot::verifyChannelPassword, {{K::U64, "channelID"}, {K::Text, "channelPassword"}}},
        {"banclient", slot::banclient, {{K::U16, "clientID"}, {K::U64, "timeInSeconds"}, {K::Text, "banReason"}}},
        {"banadd", slot::banadd,
         {{K::Text, "ipRegExp"}, {K::Text, "nameRegexp"}, {K::Text, "uniqueIdentity"}, {K::Text, "myvxid"},
          {K::U64, "timeInSeconds"}, {K::Text, "banReason"}}},
        {"banclientdbid", slot::banclientdbid, {{K::U64, "clientDBID"}, {K::U64, "timeInSeconds"}, {K::Text, "banReason"}}},
        {"bandel", slot::bandel, {{K::U64, "banID"}}},
        {"bandelall", slot::bandelall, {}},
        {"requestBanList", slot::requestBanList, {{K::U64, "start"}, {K::I32AsU32, "duration"}}},
        {"privilegeKeyUse", slot::privilegeKeyUse, {{K::Text, "tokenKey"}}},
        {"requestComplainAdd", slot::requestComplainAdd, {{K::U64, "targetClientDatabaseID"}, {K::Text, "complainReason"}}},
        {"requestComplainDel", slot::requestComplainDel,
         {{K::U64, "targetClientDatabaseID"}, {K::U64, "fromClientDatabaseID"}}},
        {"requestComplainDelAll", slot::requestComplainDelAll, {{K::U64, "targetClientDatabaseID"}}},
        {"requestComplainList", slot::requestComplainList, {{K::U64, "targetClientDatabaseID"}}},
        {"flushClientSelfUpdates", slot::flushClientSelfUpdates, {}},
        {"flushChannelUpdates", slot::flushChannelUpdates, {{K::U64, "channelID"}}},
        {"flushChannelCreation", slot::flushChannelCreation, {{K::U64, "channelParentID"}}},
        {"flushPrivateChannelCreation", slot::flushPrivateChannelCreation, {{K::U64, "channelParentID"}}},
    };
    return rows;
}

// For these two rows the asker reads an immediate "error id=0 msg=ok" line before the server's own
// answer; every other row gets nothing until onServerError is called.
bool answeredAtOnce(const RequestRow& row) {
    return row.slot == slot::requestMuteClients || row.slot == slot::requestUnmuteClients;
}

// The value a key gets on the line and the argument the host must see for it. Plain values differ
// per key position; edge values are where reading a key as another type shows.
struct KeyValue {
    std::string line;
    std::string host;
};

KeyValue valueFor(const Key& key, std::size_t position, bool edges) {
    const std::string n = std::to_string(position);
    const std::string base = std::string(key.name) + "_";
    switch (key.kind) {
        case Kind::U16:
            return edges ? KeyValue{"70000", "0"} : KeyValue{"6553" + n, "6553" + n};
        case Kind::I32:
            return edges ? KeyValue{"-2147483648", "-2147483648"} : KeyValue{"-4" + n, "-4" + n};
        case Kind::I32AsU32:
            return edges ? KeyValue{"-1", "4294967295"} : KeyValue{"2147483647", "2147483647"};
        case Kind::U64:
            return edges ? KeyValue{"18446744073709551615", "18446744073709551615"}
                         : KeyValue{"500000000" + n, "500000000" + n};
        case Kind::Text:
            return edges ? KeyValue{"", ""} : KeyValue{"t" + n + "\\sa\\pb\\\\", "t" + n + " a|b\\"};
        case Kind::U16Array:
            return edges ? KeyValue{base + "1=5 " + base + "0=65535", "65535,5"}
                         : KeyValue{base + "0=4" + n + " " + base + "1=9" + n, "4" + n + ",9" + n};
        case Kind::U64Array:
            return edges ? KeyValue{base + "0=18446744073709551615", "18446744073709551615"}
                         : KeyValue{base + "0=600000000" + n + " " + base + "1=7", "600000000" + n + ",7"};
    }
    // Reached only for a Kind outside the listed cases, giving two empty strings.
    return {};
}

// An argument whose value pointer is empty becomes "<null>" so the whole call compares as one
// vector of strings against the expected list.
std::vector<std::string> argumentValues(const Call& call) {
    std::vector<std::string> values;
    for (const auto& arg : call.args) values.push_back(arg.second ? *arg.second : "<null>");
    return values;
}

class ServerRequestsTest : public LoadedPluginTest {
protected:
    // Channel 5000000000 is the plain U64 value at position 0 and the other id is the U64 edge
    // value, so entries that check the channel find both under connection 1.
    void SetUp() override {
        LoadedPluginTest::SetUp();
        // Channels for the entries that check them.
        host.edit([](voice_host::World& world) {
            for (uint64_t id : {5000000000ull, 18446744073709551615ull}) world.connections[1].channels[id].parent = 0;
        });
    }
};

// The bystander connects first, so the asker is connection 2, which the host sees in every return
// code as "PFX 2 r<n>". Tags keep counting across both passes, so each row's server answer can
// only match its own request.
TEST_F(ServerRequestsTest, EveryRowReachesItsEntryAndTheLateAnswerOnlyTheAsker) {
    ASSERT_EQ(startWith(nullptr), 0);
    PipeController bystander = controller(11);
    PipeController asker = controller(22);  // connection 2

    int tag = 0;
    for (bool edges : {false, true}) {
        for (const RequestRow& row : requestRows()) {
            SCOPED_TRACE(std::string(row.word) + (edges ? " (edge values)" : ""));
            const std::string returnCode = "r" + std::to_string(++tag);
            std::string line = std::string(row.word) + " scHandler=1";
            std::vector<std::string> expected = {"1"};
            for (std::size_t i = 0; i < row.keys.size(); ++i) {
                const KeyValue value = valueFor(row.keys[i], i, edges);
                // An array value already holds its own key=value pairs, so only scalar keys get
                // the name prepended.
                const bool array = row.keys[i].kind == Kind::U16Array || row.keys[i].kind == Kind::U64Array;
                line += " " + (array ? value.line : std::string(row.keys[i].name) + "=" + value.line);
                expected.push_back(value.host);
            }
            line += " returnCode=" + returnCode;
            expected.push_back("PFX 2 " + returnCode);

            // Calls are cleared per row so waitForCall finds this row's call, not one from an
            // earlier row with the same slot.
            host.clearCalls();
            ASSERT_TRUE(asker.writeLine(line));
            const auto call = host.waitForCall(row.slot, 10s);
            ASSERT_TRUE(call.has_value()) << "no host call for " << line;
            EXPECT_EQ(argumentValues(*call), expected) << line;

            if (answeredAtOnce(row)) {
                EXPECT_EQ(readLine(asker), "error id=0 msg=ok returnCode=" + returnCode);
            }
            // The server's answer: the first line the asker sees, so nothing else went out at once.
            ASSERT_TRUE(call->arg("returnCode").has_value());
            // The server error is replayed with the return code the host actually received; the
            // plugin must return 1 for it and turn it into an error line for the asker alone.
            EXPECT_EQ(onServerError(1, "", 2568, call->arg("returnCode")->c_str(), "why"), 1);
            EXPECT_EQ(readLine(asker),
                      "error id=2568 msg=insufficient\\sclient\\spermissions extra_msg=why returnCode=" + returnCode);
        }
    }
    // After both passes, no answer beyond the ones read may remain, and the bystander must never
    // have received any.
    EXPECT_TRUE(asker.staysSilent(50ms));
    EXPECT_TRUE(bystander.staysSilent(10ms));
}

// Every row plus setPrioritySpeaker is tried with a missing, zero, empty, bare, non-numeric and
// negative handler; each must be answered 1538 at once, and only error-message lookups or memory
// releases may reach the host.
TEST_F(ServerRequestsTest, NoServerConnectionIs1538WithoutAHostCall) {
    ASSERT_EQ(startWith(nullptr), 0);
    PipeController c = controller(1);
    std::vector<std::string> words;
    for (const RequestRow& row : requestRows()) words.push_back(row.word);
    words.push_back("setPrioritySpeaker");
    for (const std::string& word : words) {
        for (const char* handler : {"", " scHandler=0", " scHandler=", " scHandler", " scHandler=abc", " scHandler=-1"}) {
            host.clearCalls();
            const std::string request = word + handler + " clientID=2 channelID=1 returnCode=q";
            EXPECT_EQ(reply(c, request), "error id=1538 msg=invalid\\sparameter returnCode=q") << request;
            for (const Call& call : host.calls())
                EXPECT_TRUE(call.slot == slot::lookupErrorMessage || call.slot == slot::releaseHostMemory)
                    << request << " called " << call.entry;
        }
    }
}

// Accepted requests get no line of their own; only the return code handed to the host is checked.
TEST_F(ServerRequestsTest, ReturnCodeOfTheHost) {
    ASSERT_EQ(startWith(nullptr), 0);
    PipeController c = controller(1);
    struct Case {
        const char* request;
        const char* hostReturnCode;
    };
    // Without returnCode, or with the bare key, the host code is just "PFX 1"; a\sb is decoded to
    // "a b"; when the key repeats, the first value wins.
    const Case cases[] = {
        {"requestChannelSubscribeAll scHandler=1", "PFX 1"},
        {"requestChannelSubscribeAll scHandler=1 returnCode", "PFX 1"},
        {"requestChannelSubscribeAll scHandler=1 returnCode=a\\sb", "PFX 1 a b"},
        {"requestChannelSubscribeAll scHandler=1 returnCode=first returnCode=second", "PFX 1 first"},
    };
    for (const Case& item : cases) {
        host.clearCalls();
        ASSERT_TRUE(c.writeLine(item.request));
        const auto call = host.waitForCall(slot::requestChannelSubscribeAll, 10s);
        ASSERT_TRUE(call.has_value()) << item.request;
        EXPECT_EQ(call->arg("returnCode"), item.hostReturnCode) << item.request;
    }
    EXPECT_TRUE(c.staysSilent(20ms)) << "an accepted request was answered at once";
}

TEST_F(ServerRequestsTest, HostRefusalsAreAnsweredAtOnceIncludingCode4) {
    ASSERT_EQ(startWith(nullptr), 0);
    // Handler 9 is unknown to the host and is refused before any entry runs.
    PipeController c = controller(1);
    // A connection the host does not know.
    EXPECT_EQ(reply(c, "requestClientMove scHandler=9 clientID=2 returnCode=m"), "error id=1799 msg=invalid\\sserver\\sconnection\\shandler\\sid returnCode=m");
    // A queued host result of 4 is passed straight back with its looked-up text, and the mute
    // request without returnCode gets an answer with no returnCode field.
    host.queueResult(slot::requestChannelSubscribeAll, 4);
    EXPECT_EQ(reply(c, "requestChannelSubscribeAll scHandler=1 returnCode=s"), "error id=4 msg=error\\s4 returnCode=s");
    host.queueResult(slot::requestMuteClients, 2568);
    EXPECT_EQ(reply(c, "requestMuteClients scHandler=1 clientIDArray_0=2"), "error id=2568 msg=insufficient\\sclient\\spermissions");
    EXPECT_TRUE(c.staysSilent(20ms));
}

TEST_F(ServerRequestsTest, EntriesTheHostLeftOutAreUnknownCommands) {
    // Clearing these two entries in the host table must make the commands listed below unknown to
    // the plugin.
    ASSERT_EQ(startWith(
                  [](HostFunctionTable& table) {
                      table.requestClientMove = nullptr;
                      table.revokeChannelClientPermissions = nullptr;
                  },
                  false),
              0);
    PipeController c = controller(1);
    const char* requests[] = {
        "requestClientMove scHandler=1 clientID=2",
        "requestClientMove clientID=2",
        "flushPrivateChannelCreation scHandler=1",
        "flushPrivateChannelCreation channelParentID=3",
        "setPrioritySpeaker scHandler=1 clientID=2 value=1",
        "setPrioritySpeaker clientID=2 value=1",
        "conv_privateChannelCreation scHandler=1 channelName=x",
        "conv_privateChannelCreation channelName=x",
    };
    // Each command is tried with and without scHandler; both forms must give 256 and make no host
    // call beyond error lookups or memory releases.
    for (const char* request : requests) {
        host.clearCalls();
        EXPECT_EQ(reply(c, request), "error id=256 msg=command\\snot\\sfound") << request;
        for (const Call& call : host.calls())
            EXPECT_TRUE(call.slot == slot::lookupErrorMessage || call.slot == slot::releaseHostMemory)
                << request << " called " << call.entry;
    }
}

TEST_F(ServerRequestsTest, PrioritySpeakerIsGrantedOrRevokedInTheClientsChannel) {
    ASSERT_EQ(startWith(nullptr), 0);
    PipeController c = controller(1);
    struct Case {
        const char* value;
        bool grant;
    };
    // Any nonzero integer grants, here 1 and -3; zero, a missing value or a non-numeric value
    // revokes.
    const Case cases[] = {{" value=1", true}, {" value=-3", true}, {" value=0", false}, {"", false}, {" value=abc", false}};
    for (const Case& item : cases) {
        host.clearCalls();
        const std::string request = std::string("setPrioritySpeaker scHandler=1 clientID=2 returnCode=p") + item.value;
        ASSERT_TRUE(c.writeLine(request));
        const int expectedSlot = item.grant ? slot::grantChannelClientPermissions : slot::revokeChannelClientPermissions;
        const auto call = host.waitForCall(expectedSlot, 10s);
        ASSERT_TRUE(call.has_value()) << request;
        // Alice sits in channel 2 with database id 12; permission 178, value 1 when granted.
        const std::vector<std::string> expected =
            item.grant ? std::vector<std::string>{"1", "2", "12", "178", "1", "1", "PFX 1 p"}
                       : std::vector<std::string>{"1", "2", "12", "178", "1", "PFX 1 p"};
        EXPECT_EQ(argumentValues(*call), expected) << request;
        // The order matters: the client's channel is found first, then its database id through the
        // variable flag 32, and only then is the permission granted or revoked.
        std::vector<int> slots;
        for (const Call& made : host.calls()) slots.push_back(made.slot);
        EXPECT_EQ(slots, (std::vector<int>{slot::getChannelOfClient, slot::getClientVariableAsUInt64, expectedSlot}));
        EXPECT_EQ(host.calls(slot::getClientVariableAsUInt64).at(0).arg("flag"), "32");
    }
    EXPECT_TRUE(c.staysSilent(20ms));

    // A failing look-up is answered at once and nothing is requested.
    host.clearCalls();
    // Client 77 fails the channel look-up, so the answer is immediate and carries the request's
    // returnCode.
    EXPECT_EQ(reply(c, "setPrioritySpeaker scHandler=1 clientID=77 value=1 returnCode=p"),
              "error id=512 msg=invalid\\sclient\\sid returnCode=p");
    // A failing database-id look-up is also answered at once; the empty grant list proves no
    // permission request followed.
    host.queueResult(slot::getClientVariableAsUInt64, 2568);
    EXPECT_EQ(reply(c, "setPrioritySpeaker scHandler=1 clientID=2 value=1"), "error id=2568 msg=insufficient\\sclient\\spermissions");
    EXPECT_TRUE(host.calls(slot::grantChannelClientPermissions).empty());
}

// Error-message lookups and memory releases are dropped so the expected call lists name only the
// entries the command itself drives; arguments are joined as entry(a,b,...).
std::vector<std::string> callsAsText(const std::vector<Call>& calls) {
    std::vector<std::string> out;
    for (const Call& call : calls) {
        if (call.slot == slot::lookupErrorMessage || call.slot == slot::releaseHostMemory) continue;
        std::string text = call.entry + "(";
        for (std::size_t i = 0; i < call.args.size(); ++i)
            text += (i ? "," : "") + (call.args[i].second ? *call.args[i].second : std::string("<null>"));
        out.push_back(text + ")");
    }
    return out;
}

// Each creation sets name, topic, description, codec and encryption on channel 0 in that order and
// only then flushes; a bare channelDescription key sets an empty string, and channelEncryption=0
// becomes property 14 = 1.
TEST_F(ServerRequestsTest, PrivateChannelIsPreparedThenCreated) {
    ASSERT_EQ(startWith(nullptr), 0);
    PipeController c = controller(1);
    struct Case {
        const char* request;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"conv_privateChannelCreation scHandler=1 channelName=My\\sRoom channelTopic=t channelDescription "
         "channelCodec=4 channelEncryption=0 returnCode=pc",
         {"setChannelVariableAsString(1,0,0,My Room)", "setChannelVariableAsString(1,0,1,t)",
          "setChannelVariableAsString(1,0,2,)", "setChannelVariableAsInt(1,0,4,4)", "setChannelVariableAsInt(1,0,14,1)",
          "flushPrivateChannelCreation(1,0,PFX 1 pc)"}},
        // Without a connection the client's current one; encryption on is property 14 = 0.
        {"conv_privateChannelCreation channelEncryption=1",
         {"getCurrentServerConnectionHandlerID()", "setChannelVariableAsString(1,0,0,)",
          "setChannelVariableAsString(1,0,1,)", "setChannelVariableAsString(1,0,2,)", "setChannelVariableAsInt(1,0,4,0)",
          "setChannelVariableAsInt(1,0,14,0)", "flushPrivateChannelCreation(1,0,PFX 1)"}},
    };
    for (const Case& item : cases) {
        host.clearCalls();
        ASSERT_TRUE(c.writeLine(item.request));
        // Waiting for the flush is enough because it is the last call of each sequence, so every
        // earlier call is already recorded.
        ASSERT_TRUE(host.waitForCall(slot::flushPrivateChannelCreation, 10s).has_value()) << item.request;
        EXPECT_EQ(callsAsText(host.calls()), item.calls) << item.request;
    }
    EXPECT_TRUE(c.staysSilent(20ms)) << "an accepted creation was answered at once";

    // The topic fails: its code is answered at once and nothing after it is set.
    host.clearCalls();
    // Queued results are used in call order: the name set gets 0 and the topic set gets 2568, so
    // the reply carries 2568 and no description, codec, encryption or flush call follows.
    host.queueResult(slot::setChannelVariableAsString, 0);
    host.queueResult(slot::setChannelVariableAsString, 2568);
    EXPECT_EQ(reply(c, "conv_privateChannelCreation scHandler=1 channelName=a channelTopic=b returnCode=f"),
              "error id=2568 msg=insufficient\\sclient\\spermissions returnCode=f");
    EXPECT_EQ(callsAsText(host.calls()),
              (std::vector<std::string>{"setChannelVariableAsString(1,0,0,a)", "setChannelVariableAsString(1,0,1,b)"}));
}

}  // namespace
