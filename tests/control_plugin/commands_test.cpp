// The commands answered while their line is handled, over a real pipe with the stand-in voice client
// behind them: each row's reply byte for byte, the host call it makes (entry, arguments in order),
// host failures, the requests refused before any host call, and every host text and list given
// back exactly once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel_path.h"
#include "parser.h"
#include "pipe_controller.h"
#include "plugin_state.h"
#include "test_home.h"
#include "voice_host.h"
#include "voice_host_gtest.h"

namespace {

using control::Parser;
using control_test::pollUntil;
using pipe_test::PipeController;
using pipe_test::ReadStatus;
using voice_host::Call;
using voice_host::World;
namespace slot = voice_host::slot;

// The stand-in's default world with the values the cases below read.
World testWorld() {
    // The error-text map supplies the msg= text of every reply: 0 for success, 2 and 4 for the
    // host-failure test, 1538 for requests refused before any host call, and 1799 for commands
    // sent with no connection handler.
    World world = voice_host::VoiceHost::defaultWorld();
    world.errorTexts[0] = "ok";
    world.errorTexts[4] = "four";
    world.errorTexts[1538] = "invalid parameter";
    world.errorTexts[1799] = "no connection";
    world.errorTexts[2] = "failed";
    // c is a reference into the world's map, so the edits below change the world that is returned;
    // at() throws if the default world lacks connection 1 or any client or channel named below.
    voice_host::SimConnection& c = world.connections.at(1);
    c.clients.at(1).variables[5] = "-7";
    c.clients.at(1).variables[39] = "gone fishing";
    c.clients.at(2).variables[5] = "-3";
    // The largest 64-bit unsigned value, so the UInt64 getter must pass the full range through
    // without narrowing or sign change.
    c.clients.at(2).variables[6] = "18446744073709551615";
    c.clients.at(2).connectionVariables[7] = "0.25";
    c.clients.at(2).connectionVariables[8] = "123";
    c.clients.at(2).connectionVariables[9] = "a b";
    c.clients.at(2).connectionVariables[10] = "0.1";
    c.clients.at(2).displayName = "Alice Smith";
    // A space and a bar in the value check reply escaping: it must come back as Games\s\p\smore.
    c.channels.at(2).variables[1] = "Games | more";
    c.channels.at(2).variables[5] = "7";
    c.channels.at(2).variables[6] = "99";
    c.channels.at(2).password = "pw";
    c.serverVariables[2] = "42";
    c.serverVariables[3] = "-2";
    // An empty password is answered with the bare key "password" and no equals sign.
    c.password = "";
    world.playbackConfig["volume_modifier"] = "1";
    // All 32 bits set: the getPermissionIDByName case expects result=-1, so the id is written as a
    // signed 32-bit number.
    world.permissionIds["i_all"] = 4294967295u;
    world.neededPermissions["i_need"] = 75;
    world.profiles[1].names = {"Default", "Other"};
    return world;
}

// "entry name=value ...", a null text as "name=<null>".
std::string describe(const Call& call) {
    // Starts with the entry name, then appends each argument in the order the host recorded it;
    // this ordering is how the row cases check argument order.
    std::string text = call.entry;
    // A null text and an empty text are told apart here, e.g. guiconnect with no keys records
    // every text as "name=" rather than "name=<null>".
    for (const auto& arg : call.args) text += " " + arg.first + "=" + (arg.second ? *arg.second : "<null>");
    return text;
}

// Each test gets a fresh host, a Parser and one controller connection that has already been
// admitted.
class CommandsTest : public ::testing::Test {
protected:
    // The world is set before the host table is installed and the Parser is built, so no host call
    // sees the default world.
    void SetUp() override {
        host.edit([](World& world) { world = testWorld(); });
        control::setHostFunctions(host.table());
        int32_t error = -1;
        // The Parser constructor reports failure through error, which starts at -1 so a
        // constructor that never writes it fails the assertion.
        parser.reset(new Parser(error));
        ASSERT_EQ(error, 0);
        ASSERT_TRUE(controller.connect()) << controller.lastError();
        ASSERT_TRUE(controller.handshake(0xC0DE));
        // Waits until connection 1 is admitted; replies are only checked after that point.
        ASSERT_TRUE(pollUntil([&] { return parser->isAdmitted(1); }));
    }
    void TearDown() override {
        // The Parser goes first so nothing can call the host after its table is cleared; the
        // memory check then runs on a host nobody uses.
        parser.reset();
        control::setHostFunctions(HostFunctionTable{});
        EXPECT_EQ(host.memoryProblems(), "");
    }

    // Writes one line and reads exactly one line back. EXPECT is used instead of ASSERT so that a
    // loop over cases keeps going, and a missed reply returns an empty line.
    std::string reply(const std::string& request) {
        EXPECT_TRUE(controller.writeLine(request));
        std::string line;
        EXPECT_EQ(controller.readLine(line), ReadStatus::Line) << "no reply to " << request;
        return line;
    }

    // The calls of the command itself: the error texts and the releases left out.
    std::vector<Call> commandCalls() const {
        // Dropping error-text look-ups and releases leaves only the command's own host calls,
        // which every row case expects to be exactly one.
        std::vector<Call> out;
        for (const Call& call : host.calls()) {
            // Each error-text look-up is paired with one release, so the failure and null-output
            // tests compare releases() with errorTextLookups() to show that nothing else was
            // handed back.
            if (call.slot != slot::lookupErrorMessage && call.slot != slot::releaseHostMemory) out.push_back(call);
        }
        return out;
    }

    std::size_t releases() const { return host.calls(slot::releaseHostMemory).size(); }
    std::size_t errorTextLookups() const { return host.calls(slot::lookupErrorMessage).size(); }

    // A fresh world and recorder for the next case.
    void reset() {
        // reset does not clear results set with setResult or setNullOutput, so the tests that
        // change those restore them themselves.
        host.edit([](World& world) { world = testWorld(); });
        host.clearCalls();
    }

    // Members are destroyed in reverse order, but TearDown has already reset parser, so the
    // controller's destructor runs with no Parser left.
    control_test::TestHome home;
    voice_host::VoiceHost host;
    std::unique_ptr<Parser> parser;
    PipeController controller;
};

// request is the line sent, call is describe() of the single host call recorded, and reply is the
// exact line expected back.
struct RowCase {
    const char* request;
    std::string call;  // the one host call, described
    std::string reply;
};

std::string guiconnectWithoutTexts(int tab) {
    // The expected host call for guiconnect with no text keys: every text argument arrives empty,
    // not null. The tab number comes from the cases: NEW is 0, CURRENT or no tab is 1, and
    // NEW_IF_CURRENT_CONNECTED is 2.
    return "guiconnect tab=" + std::to_string(tab) +
           " serverLabel= serverAddress= serverPassword= nickname= channel= channelPassword= captureProfile="
           " playbackProfile= hotkeyProfile= soundProfile= userIdentity= oneTimeKey= phoneticName=";
}

// One or more cases per row: the host call as the stand-in recorded it and the reply.
const std::vector<RowCase>& rowCases() {
    // Each reply is "error id= msg= returnCode" plus "|" items, with a bare returnCode when the
    // request has none. Request escapes are decoded before the host call, e.g. h\s1 arrives as "h
    // 1". Numbers are cut to the host's width: clientID=-1 becomes 65535, 65538 becomes 2,
    // flag=4294967335 becomes 39 (that value minus 2^32). Unparsable parts read as zero:
    // position_x=1.5m gives 1.5, forward_x=abc gives 0, value=+1 gives 0. Doubles are printed with
    // four decimals, such as 0.2500.
    static const std::vector<RowCase> cases = {
        // Connections, bookmarks, profiles, versions.
        {"getbookmarklist returnCode=r", "getbookmarklist",
         "error id=0 msg=ok returnCode=r|id=1 p=0 name=Home uuid=bm-home|id=2 p=0 name=Friends|id=3 p=2 "
         "name=Alice's uuid=bm-alice"},
        {"getprofilelist type=SOUND_PLAYBACK returnCode=r", "getprofilelist kind=1",
         "error id=0 msg=ok returnCode=r||d=1 name=Default|d=0 name=Other"},
        {"getprofilelist type=SOUND_CAPTURE", "getprofilelist kind=0", "error id=0 msg=ok returnCode||d=1 name=Default"},
        {"getprofilelist type=HOTKEY returnCode=r", "getprofilelist kind=2", "error id=0 msg=ok returnCode=r||d=1 name=Default"},
        {"getprofilelist type=SOUNDPACK returnCode=r", "getprofilelist kind=3", "error id=0 msg=ok returnCode=r||d=1 name=Default"},
        {"getprofilelist type=IDENTITY returnCode=r", "getprofilelist kind=4", "error id=0 msg=ok returnCode=r||d=1 name=Default"},
        {"guiconnect returnCode=r serverLabel=L serverAddress=h\\s1 serverPassword=sp nickname=n channel=c "
         "channelPassword=cp captureProfile=cap playbackProfile=play hotkeyProfile=hot soundProfile=snd "
         "userIdentity=id oneTimeKey=otk phoneticName=ph",
         "guiconnect tab=1 serverLabel=L serverAddress=h 1 serverPassword=sp nickname=n channel=c channelPassword=cp "
         "captureProfile=cap playbackProfile=play hotkeyProfile=hot soundProfile=snd userIdentity=id oneTimeKey=otk "
         "phoneticName=ph",
         "error id=0 msg=ok returnCode=r|scHandler=1"},
        {"guiconnect tab=NEW returnCode=r", guiconnectWithoutTexts(0),
         "error id=0 msg=ok returnCode=r|scHandler=2"},
        {"guiconnect tab=CURRENT", guiconnectWithoutTexts(1), "error id=0 msg=ok returnCode|scHandler=1"},
        {"guiconnect tab=NEW_IF_CURRENT_CONNECTED returnCode=r", guiconnectWithoutTexts(2),
         "error id=0 msg=ok returnCode=r|scHandler=2"},
        {"guiconnectbookmark tab=NEW bookmarkuuid=bm-alice", "guiconnectbookmark tab=0 bookmarkuuid=bm-alice",
         "error id=0 msg=ok returnCode|scHandler=2"},
        {"guiconnectbookmark bookmarkuuid=bm-home returnCode=r", "guiconnectbookmark tab=1 bookmarkuuid=bm-home",
         "error id=0 msg=ok returnCode=r|scHandler=1"},
        {"disconnectfromserver scHandler=1 quitMessage=bye\\snow returnCode=r",
         "disconnectfromserver sch=1 quitMessage=bye now", "error id=0 msg=ok returnCode=r"},
        {"disconnectfromserver returnCode=r", "disconnectfromserver sch=0 quitMessage=",
         "error id=1799 msg=no\\sconnection returnCode=r"},
        {"createbookmark bookmarkuuid=u1 serverLabel=L serverAddress=a serverPassword=sp nickname=n channel=c "
         "channelPassword=cp captureProfile=cap playbackProfile=play hotkeyProfile=hot soundProfile=snd "
         "userIdentity=id oneTimeKey=otk phoneticName=ph returnCode=r",
         "createbookmark bookmarkuuid=u1 serverLabel=L serverAddress=a serverPassword=sp nickname=n channel=c "
         "channelPassword=cp captureProfile=cap playbackProfile=play hotkeyProfile=hot soundProfile=snd "
         "userIdentity=id oneTimeKey=otk phoneticName=ph",
         "error id=0 msg=ok returnCode=r"},
        {"getServerConnectionHandlerList returnCode=r", "getServerConnectionHandlerList",
         "error id=0 msg=ok returnCode=r|result=1"},
        {"getCurrentServerConnectionHandlerID returnCode=r", "getCurrentServerConnectionHandlerID",
         "error id=0 msg=ok returnCode=r|scHandler=1"},
        {"getConnectionStatus scHandler=1 returnCode=r", "getConnectionStatus sch=1", "error id=0 msg=ok returnCode=r|result=4"},
        {"getServerConnectInfo scHandler=1 returnCode=r", "getServerConnectInfo sch=1 maxLen=512",
         "error id=0 msg=ok returnCode=r|host=127.0.0.1 port=9987 password"},
        {"getChannelConnectInfo scHandler=1 channelID=3 returnCode=r", "getChannelConnectInfo sch=1 channelID=3 maxLen=512",
         "error id=0 msg=ok returnCode=r|path=Games\\/Sub password"},
        {"getChannelConnectInfo channelID=2 scHandler=1", "getChannelConnectInfo sch=1 channelID=2 maxLen=512",
         "error id=0 msg=ok returnCode|path=Games password=pw"},
        {"getClientVersion returnCode=r", "getClientVersion",
         "error id=0 msg=ok returnCode=r|result=3.5.0\\s[Build:\\s1700000000]"},
        {"getClientVersionNumber returnCode=r", "getClientVersionNumber", "error id=0 msg=ok returnCode=r|result=1700000000"},

        // Sound.
        {"systemset3DSettings scHandler=1 distanceFactor=0.5 rolloffScale=-2e1 returnCode=r",
         "systemset3DSettings sch=1 distanceFactor=0.5 rolloffScale=-20", "error id=0 msg=ok returnCode=r"},
        {"systemset3DListenerAttributes scHandler=1 position_x=1 position_y=2 position_z=3 returnCode=r",
         "systemset3DListenerAttributes sch=1 position=1,2,3 forward=0,0,0 up=0,0,0", "error id=0 msg=ok returnCode=r"},
        {"systemset3DListenerAttributes scHandler=1 up_z=9 forward_y=8 position_z=3 position_x=1.5m forward_x=abc up_x=7 "
         "up_y=6",
         "systemset3DListenerAttributes sch=1 position=1.5,0,3 forward=0,8,0 up=7,6,9", "error id=0 msg=ok"},
        {"set3DWaveAttributes scHandler=1 waveHandle=18446744073709551615 position_y=-1 returnCode=r",
         "set3DWaveAttributes sch=1 waveHandle=18446744073709551615 position=0,-1,0", "error id=0 msg=ok returnCode=r"},
        {"channelSet3DAttributes scHandler=1 clientID=2 position_x=4 returnCode=r",
         "channelSet3DAttributes sch=1 clientID=2 position=4,0,0", "error id=0 msg=ok returnCode=r"},
        {"channelSet3DAttributes scHandler=1 clientID=-1 returnCode=r", "channelSet3DAttributes sch=1 clientID=65535 position=0,0,0",
         "error id=512 msg=invalid\\sclient\\sid returnCode=r"},
        {"channelSet3DAttributes scHandler=1 clientID=65538", "channelSet3DAttributes sch=1 clientID=2 position=0,0,0",
         "error id=0 msg=ok"},
        {"setPlaybackConfigValue scHandler=1 ident=volume_modifier value=-3\\s5 returnCode=r",
         "setPlaybackConfigValue sch=1 ident=volume_modifier value=-3 5", "error id=0 msg=ok returnCode=r"},
        {"setPlaybackConfigValue scHandler=1 ident=a returnCode=r", "setPlaybackConfigValue sch=1 ident=a value=",
         "error id=0 msg=ok returnCode=r"},
        {"getPlaybackConfigValueAsFloat scHandler=1 ident=volume_modifier returnCode=r",
         "getPlaybackConfigValueAsFloat sch=1 ident=volume_modifier", "error id=0 msg=ok returnCode=r|result=1.0000"},
        {"setClientVolumeModifier value=-6.5 clientID=2 scHandler=1 returnCode=r",
         "setClientVolumeModifier sch=1 clientID=2 value=-6.5", "error id=0 msg=ok returnCode=r"},
        {"setClientVolumeModifier scHandler=1 clientID=2 value=0.1", "setClientVolumeModifier sch=1 clientID=2 value=0.1",
         "error id=0 msg=ok"},

        // Variables.
        {"getClientID scHandler=1", "getClientID sch=1", "error id=0 msg=ok returnCode|result=1"},
        {"getClientSelfVariableAsInt scHandler=1 flag=5 returnCode=r", "getClientSelfVariableAsInt sch=1 flag=5",
         "error id=0 msg=ok returnCode=r|result=-7"},
        {"getClientSelfVariableAsString scHandler=1 flag=39 returnCode=r", "getClientSelfVariableAsString sch=1 flag=39",
         "error id=0 msg=ok returnCode=r|result=gone\\sfishing"},
        {"getClientSelfVariableAsString scHandler=1 flag=4294967335 returnCode=r",
         "getClientSelfVariableAsString sch=1 flag=39", "error id=0 msg=ok returnCode=r|result=gone\\sfishing"},
        {"getClientVariableAsInt scHandler=1 clientID=2 flag=5 returnCode=r", "getClientVariableAsInt sch=1 clientID=2 flag=5",
         "error id=0 msg=ok returnCode=r|result=-3"},
        {"getClientVariableAsUInt64 scHandler=1 clientID=2 flag=6 returnCode=r",
         "getClientVariableAsUInt64 sch=1 clientID=2 flag=6", "error id=0 msg=ok returnCode=r|result=18446744073709551615"},
        {"getClientVariableAsString scHandler=1 clientID=2 flag=1 returnCode=r",
         "getClientVariableAsString sch=1 clientID=2 flag=1", "error id=0 msg=ok returnCode=r|result=Alice"},
        {"getClientVariableAsString scHandler=1 clientID=2 flag=77 returnCode=r",
         "getClientVariableAsString sch=1 clientID=2 flag=77", "error id=0 msg=ok returnCode=r|result"},
        {"getChannelVariableAsInt scHandler=1 channelID=2 flag=5 returnCode=r",
         "getChannelVariableAsInt sch=1 channelID=2 flag=5", "error id=0 msg=ok returnCode=r|result=7"},
        {"getChannelVariableAsUInt64 scHandler=1 channelID=2 flag=6 returnCode=r",
         "getChannelVariableAsUInt64 sch=1 channelID=2 flag=6", "error id=0 msg=ok returnCode=r|result=99"},
        {"getChannelVariableAsString scHandler=1 channelID=2 flag=1 returnCode=r",
         "getChannelVariableAsString sch=1 channelID=2 flag=1", "error id=0 msg=ok returnCode=r|result=Games\\s\\p\\smore"},
        {"getServerVariableAsInt scHandler=1 flag=3 returnCode=r", "getServerVariableAsInt sch=1 flag=3",
         "error id=0 msg=ok returnCode=r|result=-2"},
        {"getServerVariableAsUInt64 scHandler=1 flag=2 returnCode=r", "getServerVariableAsUInt64 sch=1 flag=2",
         "error id=0 msg=ok returnCode=r|result=42"},
        {"getServerVariableAsString scHandler=1 flag=1 returnCode=r", "getServerVariableAsString sch=1 flag=1",
         "error id=0 msg=ok returnCode=r|result=Test\\sServer"},
        {"getConnectionVariableAsUInt64 scHandler=1 clientID=2 flag=8 returnCode=r",
         "getConnectionVariableAsUInt64 sch=1 clientID=2 flag=8", "error id=0 msg=ok returnCode=r|result=123"},
        {"getConnectionVariableAsDouble scHandler=1 clientID=2 flag=7 returnCode=r",
         "getConnectionVariableAsDouble sch=1 clientID=2 flag=7", "error id=0 msg=ok returnCode=r|result=0.2500"},
        {"getConnectionVariableAsDouble scHandler=1 clientID=2 flag=10", "getConnectionVariableAsDouble sch=1 clientID=2 flag=10",
         "error id=0 msg=ok returnCode|result=0.1000"},
        {"getConnectionVariableAsString scHandler=1 clientID=2 flag=9 returnCode=r",
         "getConnectionVariableAsString sch=1 clientID=2 flag=9", "error id=0 msg=ok returnCode=r|result=a\\sb"},
        {"setClientSelfVariableAsInt scHandler=1 flag=3 value=-1 returnCode=r", "setClientSelfVariableAsInt sch=1 flag=3 value=-1",
         "error id=0 msg=ok returnCode=r"},
        {"setClientSelfVariableAsInt scHandler=1 flag=4294967297 value=+1", "setClientSelfVariableAsInt sch=1 flag=1 value=0",
         "error id=0 msg=ok"},
        {"setClientSelfVariableAsString scHandler=1 flag=39 value=back\\ssoon returnCode=r",
         "setClientSelfVariableAsString sch=1 flag=39 value=back soon", "error id=0 msg=ok returnCode=r"},
        {"setChannelVariableAsInt scHandler=1 channelID=2 flag=5 value=-5 returnCode=r",
         "setChannelVariableAsInt sch=1 channelID=2 flag=5 value=-5", "error id=0 msg=ok returnCode=r"},
        {"setChannelVariableAsUInt64 scHandler=1 channelID=2 flag=6 value=18446744073709551615 returnCode=r",
         "setChannelVariableAsUInt64 sch=1 channelID=2 flag=6 value=18446744073709551615", "error id=0 msg=ok returnCode=r"},
        {"setChannelVariableAsString scHandler=1 channelID=2 flag=1 returnCode=r",
         "setChannelVariableAsString sch=1 channelID=2 flag=1 value=", "error id=0 msg=ok returnCode=r"},
        {"requestServerVariables scHandler=1 returnCode=r", "requestServerVariables sch=1", "error id=0 msg=ok returnCode=r"},
        {"requestServerVariables returnCode=r", "requestServerVariables sch=0", "error id=1799 msg=no\\sconnection returnCode=r"},

        // Lists and look-ups.
        {"getClientList scHandler=1 returnCode=r", "getClientList sch=1", "error id=0 msg=ok returnCode=r|result=1|result=2"},
        {"getChannelList scHandler=1 returnCode=r", "getChannelList sch=1",
         "error id=0 msg=ok returnCode=r|result=1|result=2|result=3"},
        {"getChannelClientList scHandler=1 channelID=2 returnCode=r", "getChannelClientList sch=1 channelID=2",
         "error id=0 msg=ok returnCode=r|result=2"},
        {"getChannelClientList scHandler=1 channelID=3 returnCode=r", "getChannelClientList sch=1 channelID=3",
         "error id=0 msg=ok returnCode=r"},
        {"getChannelOfClient scHandler=1 clientID=2 returnCode=r", "getChannelOfClient sch=1 clientID=2",
         "error id=0 msg=ok returnCode=r|result=2"},
        {"getParentChannelOfChannel scHandler=1 channelID=3 returnCode=r", "getParentChannelOfChannel sch=1 channelID=3",
         "error id=0 msg=ok returnCode=r|result=2"},
        {"getChannelIDFromChannelNames channelName=Games/Sub scHandler=1 returnCode=r",
         "getChannelIDFromChannelNames sch=1 nameCount=2 name0=Games name1=Sub", "error id=0 msg=ok returnCode=r|result=3"},
        {"getChannelIDFromChannelNames scHandler=1 channelName=Games\\/Sub", "getChannelIDFromChannelNames sch=1 nameCount=2 "
         "name0=Games name1=Sub", "error id=0 msg=ok returnCode|result=3"},
        {"getClientDisplayName scHandler=1 clientID=2 returnCode=r", "getClientDisplayName sch=1 clientID=2 maxLen=512",
         "error id=0 msg=ok returnCode=r|name=Alice\\sSmith"},
        {"getPermissionIDByName scHandler=1 permissionName=i_all returnCode=r", "getPermissionIDByName sch=1 permissionName=i_all",
         "error id=0 msg=ok returnCode=r|result=-1"},
        {"getPermissionIDByName scHandler=1 permissionName=b_client_priority_speaker",
         "getPermissionIDByName sch=1 permissionName=b_client_priority_speaker", "error id=0 msg=ok returnCode|result=178"},
        {"getClientNeededPermission scHandler=1 permissionName=i_need returnCode=r",
         "getClientNeededPermission sch=1 permissionName=i_need", "error id=0 msg=ok returnCode=r|result=75"},
    };
    // The vector is built once, on first use; three tests walk it, and the failure and null-output
    // tests first send each request to learn which host entry it uses.
    return cases;
}

TEST_F(CommandsTest, EveryRowCallsItsEntryWithItsKeysAndAnswersByteForByte) {
    // Every case starts from a fresh world and an empty call record, so earlier cases cannot
    // change its host calls or its reply.
    for (const RowCase& c : rowCases()) {
        reset();
        EXPECT_EQ(reply(c.request), c.reply) << "request: " << c.request;
        const std::vector<Call> calls = commandCalls();
        // ASSERT ends the whole test at the first row that makes no host call or several, because
        // describe(calls[0]) would be meaningless after that.
        ASSERT_EQ(calls.size(), 1u) << "request: " << c.request;
        EXPECT_EQ(describe(calls[0]), c.call) << "request: " << c.request;
        // Every text and list handed out was given back by the time the reply went out.
        EXPECT_EQ(host.outstandingAllocations(), 0u) << "request: " << c.request;
    }
}

TEST_F(CommandsTest, EveryCommandWordHasItsRow) {
    // Every command word must be known to the parser and have at least one row case; adding a
    // command means adding it here and in rowCases.
    const char* words[] = {
        "getbookmarklist", "getprofilelist", "guiconnect", "guiconnectbookmark", "disconnectfromserver",
        "createbookmark", "getServerConnectionHandlerList", "getCurrentServerConnectionHandlerID",
        "getConnectionStatus", "getServerConnectInfo", "getChannelConnectInfo", "getClientVersion",
        "getClientVersionNumber", "systemset3DSettings", "systemset3DListenerAttributes", "set3DWaveAttributes",
        "channelSet3DAttributes", "setPlaybackConfigValue", "getPlaybackConfigValueAsFloat", "setClientVolumeModifier",
        "getClientID", "getClientSelfVariableAsInt", "getClientSelfVariableAsString", "getClientVariableAsInt",
        "getClientVariableAsUInt64", "getClientVariableAsString", "getChannelVariableAsInt",
        "getChannelVariableAsUInt64", "getChannelVariableAsString", "getServerVariableAsInt",
        "getServerVariableAsUInt64", "getServerVariableAsString", "getConnectionVariableAsUInt64",
        "getConnectionVariableAsDouble", "getConnectionVariableAsString", "setClientSelfVariableAsInt",
        "setClientSelfVariableAsString", "setChannelVariableAsInt", "setChannelVariableAsUInt64",
        "setChannelVariableAsString", "requestServerVariables", "getClientList", "getChannelList",
        "getChannelClientList", "getChannelOfClient", "getParentChannelOfChannel", "getChannelIDFromChannelNames",
        "getClientDisplayName", "getPermissionIDByName", "getClientNeededPermission"};
    for (const char* word : words) {
        EXPECT_TRUE(parser->hasCommand(word)) << word;
        bool covered = false;
        // rfind(text, 0) == 0 is a prefix test. The trailing space keeps "guiconnect" from
        // matching a "guiconnectbookmark ..." request, so every word needs its own case.
        for (const RowCase& c : rowCases()) covered |= std::string(c.request).rfind(std::string(word) + " ", 0) == 0;
        EXPECT_TRUE(covered) << "no case for " << word;
    }
}

// A failing host entry: the generic reply with its code only, no items, nothing given back (the
// host handed nothing out). Host code 4 too gets its reply.
TEST_F(CommandsTest, HostFailureGivesTheGenericReplyOnly) {
    for (const RowCase& c : rowCases()) {
        reset();
        reply(c.request);
        const std::vector<Call> calls = commandCalls();
        ASSERT_EQ(calls.size(), 1u) << c.request;
        // The host entry is learned from a successful run so that only that entry is made to fail.
        const int entry = calls[0].slot;
        if (entry == slot::getCurrentServerConnectionHandlerID) continue;  // cannot fail
        // A second returnCode key is appended. Where the case already had returnCode=r, the
        // expected reply still echoes r, so the first key wins; otherwise "first" is echoed.
        const std::string request = std::string(c.request) + " returnCode=first";
        const std::string returnCode = std::string(c.request).find("returnCode=r") != std::string::npos ? "r" : "first";
        // Host code 2 maps to "failed" and 4 to "four" in testWorld, so both the msg text and the
        // id must come from the failing call.
        for (HostErrorCode code : {2u, 4u}) {
            reset();
            host.setResult(entry, code);
            const std::string expected = "error id=" + std::to_string(code) + " msg=" + (code == 2 ? "failed" : "four") +
                                         " returnCode=" + returnCode;
            EXPECT_EQ(reply(request), expected) << request;
            EXPECT_EQ(releases(), errorTextLookups()) << "something besides the error text was given back: " << request;
            // reset() does not undo setResult, so the entry is put back to success before the next
            // code and the next row.
            host.setResult(entry, 0);
        }
    }
}

TEST_F(CommandsTest, RefusedWith1538BeforeAnyHostCall) {
    // Refusals covered here: enum values are case-sensitive (sound_playback, new), escaped
    // trailing spaces are not trimmed, required keys are missing or empty, and channel paths are
    // empty or end in a lone slash.
    const char* requests[] = {
        "getprofilelist",
        "getprofilelist type",
        "getprofilelist type=",
        "getprofilelist type=sound_playback",
        "getprofilelist type=SOUND_PLAYBACK\\s",
        "guiconnect tab=new",
        "guiconnect tab=",
        "guiconnect tab",
        "guiconnect tab=NEW\\s",
        "guiconnectbookmark tab=NEW",
        "guiconnectbookmark bookmarkuuid=",
        "guiconnectbookmark bookmarkuuid",
        "guiconnectbookmark tab=current bookmarkuuid=bm-home",
        "createbookmark serverLabel=x",
        "createbookmark bookmarkuuid=",
        "getChannelIDFromChannelNames scHandler=1",
        "getChannelIDFromChannelNames scHandler=1 channelName=",
        "getChannelIDFromChannelNames scHandler=1 channelName=/",
        "getChannelIDFromChannelNames scHandler=1 channelName=Games/",
        "getChannelIDFromChannelNames scHandler=1 channelName=a//b/",
        "getChannelIDFromChannelNames scHandler=1 channelName=///",
    };
    for (const char* request : requests) {
        reset();
        // The appended returnCode must still be echoed on a refusal, and msg comes from the 1538
        // error text.
        EXPECT_EQ(reply(std::string(request) + " returnCode=q"), "error id=1538 msg=invalid\\sparameter returnCode=q")
            << request;
        EXPECT_TRUE(commandCalls().empty()) << "the host was called for " << request;
    }
}

TEST_F(CommandsTest, BookmarkTrees) {
    using voice_host::SimBookmark;
    // A SimBookmark is built from name, folder flag, uuid and children; folders get no uuid key in
    // the reply.
    struct Case {
        std::vector<SimBookmark> tree;
        const char* items;
    };
    const SimBookmark emptyFolder{"E", true, "", {}};
    SimBookmark folderF{"F", true, "", {SimBookmark{"B", false, "b", {}}}};
    SimBookmark outer{"Outer", true, "", {}};
    SimBookmark inner{"Inner", true, "", {SimBookmark{"x y", false, "u|1", {}}}};
    outer.children = {inner, SimBookmark{"After", false, "", {}}};
    // Items are numbered depth-first from 1, and p is the parent's id, with 0 for top level. In
    // the last case Outer is 1, Inner 2 (p=1), "x y" 3 (p=2, bar escaped as \p), After 4 (p=1,
    // empty uuid gives a bare key) and the unnamed top item 5.
    const Case cases[] = {
        {{SimBookmark{"A", false, "a", {}}, folderF, SimBookmark{"C", false, "c", {}}},
         "|id=1 p=0 name=A uuid=a|id=2 p=0 name=F|id=3 p=2 name=B uuid=b|id=4 p=0 name=C uuid=c"},
        {{}, ""},
        {{emptyFolder}, "|id=1 p=0 name=E"},
        {{outer, SimBookmark{"", false, "z", {}}},
         "|id=1 p=0 name=Outer|id=2 p=1 name=Inner|id=3 p=2 name=x\\sy uuid=u\\p1|id=4 p=1 name=After uuid|id=5 p=0 "
         "name uuid=z"},
    };
    // Without reset() the world keeps each new tree in turn; only the reply and the returned
    // allocations are checked.
    for (const Case& c : cases) {
        host.edit([&](World& world) { world.bookmarks = c.tree; });
        EXPECT_EQ(reply("getbookmarklist returnCode=x"), std::string("error id=0 msg=ok returnCode=x") + c.items);
        EXPECT_EQ(host.outstandingAllocations(), 0u);
    }
}

TEST_F(CommandsTest, ProfileLists) {
    // defaultIndex selects which name carries d=1; -1 marks none of them.
    struct Case {
        std::vector<std::string> names;
        int32_t defaultIndex;
        const char* items;
    };
    // A non-empty list begins with an empty item, hence "||". An empty list gives no items at all,
    // and an empty name gives a bare "name" key, as in the third case.
    const Case cases[] = {
        {{"Default"}, 0, "||d=1 name=Default"},
        {{}, -1, ""},
        {{"a b", "", "c"}, 2, "||d=0 name=a\\sb|d=0 name|d=1 name=c"},
        {{"a", "b"}, -1, "||d=0 name=a|d=0 name=b"},
    };
    for (const Case& c : cases) {
        host.edit([&](World& world) {
            // Profile kind 4 is the one type=IDENTITY requests, as shown by the row case that
            // records kind=4.
            world.profiles[4].names = c.names;
            world.profiles[4].defaultIndex = c.defaultIndex;
        });
        EXPECT_EQ(reply("getprofilelist type=IDENTITY returnCode=x"), std::string("error id=0 msg=ok returnCode=x") + c.items);
    }
}

TEST_F(CommandsTest, IdLists) {
    host.edit([](World& world) {
        // Copying connection 1 to key 3 adds a second handler, and the clients at keys 5 and 9 are
        // copies of client 2; ids come back in ascending key order.
        world.connections[3] = world.connections.at(1);
        auto& clients = world.connections.at(1).clients;
        clients[5] = clients.at(2);
        clients[9] = clients.at(2);
    });
    EXPECT_EQ(reply("getServerConnectionHandlerList returnCode=x"), "error id=0 msg=ok returnCode=x|result=1|result=3");
    EXPECT_EQ(reply("getClientList scHandler=1 returnCode=r"),
              "error id=0 msg=ok returnCode=r|result=1|result=2|result=5|result=9");
    host.edit([](World& world) {
        world.connections.at(1).clients.clear();
        // Clearing every connection makes the handler list succeed with no items rather than fail.
        world.connections.clear();
    });
    EXPECT_EQ(reply("getServerConnectionHandlerList returnCode=x"), "error id=0 msg=ok returnCode=x");
    // connections[1] brings back an entry for handler 1 after the clear, with no clients, so
    // getClientList succeeds with an empty list.
    host.edit([](World& world) { world.connections[1].clients.clear(); });
    EXPECT_EQ(reply("getClientList scHandler=1 returnCode=r"), "error id=0 msg=ok returnCode=r");
    // Every array was given back, the empty ones too.
    EXPECT_EQ(releases(), host.calls(slot::getClientList).size() + host.calls(slot::getServerConnectionHandlerList).size() +
                              errorTextLookups());
}

// A host that reports success but hands out nothing: the bare key or no items, nothing given back.
TEST_F(CommandsTest, NullHostOutputsReadAsEmpty) {
    // Each case pairs a request whose host entry gets null output with the reply expected: text
    // results shrink to a bare "result" key, and lists to no items.
    struct Case {
        const char* request;
        const char* reply;
    };
    const Case cases[] = {
        {"getClientVersion returnCode=r", "error id=0 msg=ok returnCode=r|result"},
        {"getClientSelfVariableAsString scHandler=1 flag=39 returnCode=r", "error id=0 msg=ok returnCode=r|result"},
        {"getClientVariableAsString scHandler=1 clientID=2 flag=1 returnCode=r",
         "error id=0 msg=ok returnCode=r|result"},
        {"getChannelVariableAsString scHandler=1 channelID=2 flag=1 returnCode=r",
         "error id=0 msg=ok returnCode=r|result"},
        {"getServerVariableAsString scHandler=1 flag=1 returnCode=r", "error id=0 msg=ok returnCode=r|result"},
        {"getConnectionVariableAsString scHandler=1 clientID=2 flag=9 returnCode=r",
         "error id=0 msg=ok returnCode=r|result"},
        {"getClientList scHandler=1 returnCode=r", "error id=0 msg=ok returnCode=r"},
        {"getChannelList scHandler=1 returnCode=r", "error id=0 msg=ok returnCode=r"},
        {"getChannelClientList scHandler=1 channelID=2 returnCode=r", "error id=0 msg=ok returnCode=r"},
        {"getServerConnectionHandlerList returnCode=r", "error id=0 msg=ok returnCode=r"},
        {"getbookmarklist returnCode=r", "error id=0 msg=ok returnCode=r"},
        {"getprofilelist type=HOTKEY returnCode=r", "error id=0 msg=ok returnCode=r"},
    };
    for (const Case& c : cases) {
        reset();
        reply(c.request);
        // The first run only learns which host entry the request calls; the second reset clears
        // that run before null output is switched on.
        const int entry = commandCalls().at(0).slot;
        reset();
        // The entry now reports success without handing out any memory, so the only releases left
        // are those of error texts.
        host.setNullOutput(entry);
        EXPECT_EQ(reply(c.request), c.reply) << c.request;
        EXPECT_EQ(releases(), errorTextLookups()) << c.request;
        // reset() does not clear null output, so the entry is restored before the next case.
        host.setNullOutput(entry, false);
    }
}

// A host that fills a 512-byte buffer to the brim without a terminator is read up to byte 511.
TEST_F(CommandsTest, FullBuffersAreReadWithinTheirSize) {
    // The host now fills each 512-byte buffer past its text with 'x' and writes no terminator; the
    // reply must stop after 511 bytes.
    host.setUnterminatedBuffers(true);
    const std::string x511(511, 'x');
    EXPECT_EQ(reply("getServerConnectInfo scHandler=1"),
              "error id=0 msg=ok returnCode|host=127.0.0.1" + std::string(502, 'x') + " port=9987 password=" + x511);
    // "Games" is 5 bytes plus 506 x, and "pw" is 2 plus 509, each 511.
    EXPECT_EQ(reply("getChannelConnectInfo scHandler=1 channelID=2"),
              "error id=0 msg=ok returnCode|path=Games" + std::string(506, 'x') + " password=pw" + std::string(509, 'x'));
    // The 11-byte display name plus 500 x is 511 bytes, and its space is still escaped as \s.
    EXPECT_EQ(reply("getClientDisplayName scHandler=1 clientID=2"),
              "error id=0 msg=ok returnCode|name=Alice\\sSmith" + std::string(500, 'x'));
}

// A single slash separates names and a doubled slash stands for one literal slash inside a name. A
// path ending in a lone separator, or an empty path, gives 1538. A leading slash gives an empty
// first name, which is accepted.
TEST(ChannelPathTest, SplitByTheRules) {
    struct Case {
        const char* path;
        HostErrorCode code;
        std::vector<std::string> names;
    };
    // a///b reads as "a/" (from the doubled slash) then the separator then "b"; a//// holds two
    // doubled slashes and gives the single name "a//".
    const Case cases[] = {
        {"Lobby", 0, {"Lobby"}},
        {"Games/Chess", 0, {"Games", "Chess"}},
        {"AC//DC/Live", 0, {"AC/DC", "Live"}},
        {"AC//DC//", 0, {"AC/DC/"}},
        {"/Games", 0, {"", "Games"}},
        {"a//", 0, {"a/"}},
        {"//", 0, {"/"}},
        {"a///b", 0, {"a/", "b"}},
        {"a////", 0, {"a//"}},
        {"a//b//c", 0, {"a/b/c"}},
        {"a//b/", 1538, {}},
        {"a/b//", 0, {"a", "b/"}},
        {"a//b//c/d", 0, {"a/b/c", "d"}},
        {"a/", 1538, {}},
        {"a//b/", 1538, {}},
        {"Games/", 1538, {}},
        {"/", 1538, {}},
        {"///", 1538, {}},
        {"", 1538, {}},
        {"a//", 0, {"a/"}},
        {"a/b/", 1538, {}},
        {"a//b", 0, {"a/b"}},
    };
    for (const Case& c : cases) {
        control::ChannelPath path;
        // On failure only the code is checked; the names left in path are not looked at.
        ASSERT_EQ(control::splitChannelPath(c.path, path), c.code) << c.path;
        if (c.code != 0) continue;
        EXPECT_EQ(path.names(), c.names) << c.path;
        // array holds one pointer per name plus the end mark, which is the form the host entry
        // receives.
        ASSERT_EQ(path.array.size(), c.names.size() + 1) << c.path;
        ASSERT_NE(path.array.back(), nullptr) << "the end mark is an empty text, not a null pointer";
        EXPECT_STREQ(path.array.back(), "") << c.path;
    }
}

TEST_F(CommandsTest, ChannelPathsReachTheHostNameByName) {
    struct Case {
        const char* channelName;
        const char* names;
    };
    std::string forty;
    std::string fortyNames = "nameCount=40";
    for (int i = 0; i < 40; ++i) {
        // The letters repeat every 26, so the forty names are a through z and then a through n,
        // separated by single slashes.
        forty += (i ? "/" : "") + std::string(1, static_cast<char>('a' + i % 26));
        fortyNames += " name" + std::to_string(i) + "=" + std::string(1, static_cast<char>('a' + i % 26));
    }
    // Escapes are decoded before splitting, so \/\/ acts like // and \s becomes a space; a comma
    // has no special meaning.
    const Case cases[] = {
        {"AC//DC/Live", "nameCount=2 name0=AC/DC name1=Live"},
        {"AC\\/\\/DC\\/Live", "nameCount=2 name0=AC/DC name1=Live"},
        {"AC//DC//", "nameCount=1 name0=AC/DC/"},
        // Split into "", "Games" and the end mark: a host reads the empty first name as the end.
        {"/Games", "nameCount=0"},
        {"Lobby", "nameCount=1 name0=Lobby"},
        {"a,b/c\\sd", "nameCount=2 name0=a,b name1=c d"},
    };
    for (const Case& c : cases) {
        reset();
        // Only the recorded host arguments are checked here; the reply depends on whether the
        // world has those channels.
        reply(std::string("getChannelIDFromChannelNames scHandler=1 channelName=") + c.channelName);
        EXPECT_EQ(describe(commandCalls().at(0)), std::string("getChannelIDFromChannelNames sch=1 ") + c.names)
            << c.channelName;
    }
    // Forty short names, the last one made the current channel's name so the look-up succeeds.
    reset();
    host.edit([&](World& world) {
        // Channels 100 through 139 form one chain under the root, each a child of the one before,
        // named by the same letter sequence as the request.
        auto& channels = world.connections.at(1).channels;
        uint64_t parent = 0;
        for (int i = 0; i < 40; ++i) {
            voice_host::SimChannel channel;
            channel.parent = parent;
            channel.variables[0] = std::string(1, static_cast<char>('a' + i % 26));
            channels[100 + i] = channel;
            parent = 100 + i;
        }
    });
    // The look-up follows all forty names down the chain and ends at 100 + 39 = 139, so a path of
    // forty names is passed through whole.
    EXPECT_EQ(reply("getChannelIDFromChannelNames scHandler=1 channelName=" + forty + " returnCode=p"),
              "error id=0 msg=ok returnCode=p|result=139");
    // All forty names are handed to the host in order, with nameCount=40.
    EXPECT_EQ(describe(commandCalls().at(0)), "getChannelIDFromChannelNames sch=1 " + fortyNames);
}

}  // namespace
