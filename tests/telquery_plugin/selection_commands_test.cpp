// Selection, connect, help and list commands of the query plug-in, driven by real TCP clients
// against the plug-in loaded by the stand-in voice client.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <vector>

#include "plugin_fixture.h"

namespace {

namespace slot = voice_host::slot;

class SelectionCommands : public TelqueryFixture {
protected:
    void SetUp() override {
        TelqueryFixture::SetUp();
        // A second server connection with its own address, so the selection can be seen.
        host->edit([](voice_host::World& world) {
            voice_host::SimConnection second;
            second.host = "two.example";
            second.port = 9988;
            second.ownClient = 7;
            second.clients[7].channel = 5;
            second.clients[7].variables[1] = "Seven";
            second.channels[5].variables[0] = "Far";
            world.connections[2] = second;
        });
        start();
        connect(client);
        authenticate(client);
    }

    void TearDown() override {
        client.close();
        EXPECT_EQ(host->memoryProblems(), "");
        TelqueryFixture::TearDown();
    }

    struct Exchange {
        std::string request;
        std::vector<std::string> result;  // lines before the final line
        unsigned code;
    };

    // Sends each request and expects exactly its result lines and its final line, in order; a stray
    // line would show up as the next request's answer.
    void run(TcpClient& to, const std::vector<Exchange>& table) {
        for (const Exchange& e : table) {
            ASSERT_TRUE(to.send(e.request + "\n"));
            for (const std::string& line : e.result) EXPECT_EQ(to.readLine(), line) << e.request;
            EXPECT_EQ(to.readLine(), errorLine(e.code)) << e.request;
        }
    }
    void run(const std::vector<Exchange>& table) { run(client, table); }

    bool logged(const std::string& text, int level) {
        for (const auto& call : host->calls(slot::writeLogLine))
            if (call.arg("message") == text && call.arg("level") == std::to_string(level)) return true;
        return false;
    }

    void setStatus(uint64_t sch, int32_t status) {
        host->edit([&](voice_host::World& world) { world.connections[sch].status = status; });
    }

    TcpClient client;
};

TEST_F(SelectionCommands, EveryCommandNeedsTheKeyExceptHelp) {
    TcpClient stranger;
    connect(stranger);
    for (const char* word : {"use", "use 1", "whoami", "currentschandlerid", "connect address=a", "disconnect",
                             "clientlist", "channelclientlist cid=1", "channellist", "serverconnectionhandlerlist",
                             "serverconnectinfo", "channelconnectinfo"})
        EXPECT_EQ(ask(stranger, word), errorLine(1796)) << word;
    EXPECT_TRUE(host->calls(slot::getServerConnectInfo).empty());
    EXPECT_TRUE(host->calls(slot::guiconnect).empty());
}

TEST_F(SelectionCommands, UseSelectsOneOfTheClientsConnections) {
    run({
        {"serverconnectinfo", {"ip=127.0.0.1 port=9987"}, 0},
        {"use 2", {"selected schandlerid=2"}, 0},
        {"serverconnectinfo", {"ip=two.example port=9988"}, 0},
        {"whoami", {"clid=7 cid=5"}, 0},
        {"use schandlerid=1", {"selected schandlerid=1"}, 0},
        {"use schandlerid=002", {"selected schandlerid=2"}, 0},
        // The bare word selects the connection the user has selected in the client.
        {"use", {"selected schandlerid=1"}, 0},
        {"use schandlerid=2 x", {}, 1538},
        {"use a b", {}, 1538},
        {"use x=1", {}, 1540},
        {"use schandlerid=", {}, 1540},
        {"use schandlerid=abc", {}, 1540},
        {"use -1", {}, 1540},
        {"use 0", {}, 1799},
        {"use 3", {}, 1799},
        // A failed "use" keeps the selection.
        {"serverconnectinfo", {"ip=127.0.0.1 port=9987"}, 0},
    });
    // A host failure is the answer; nothing is selected.
    host->queueResult(slot::getServerConnectionHandlerList, 1281);
    run({{"use 2", {}, 1281}, {"whoami", {"clid=1 cid=1"}, 0}});
    // A connection that was closed is no longer among them.
    host->edit([](voice_host::World& world) { world.connections.erase(2); });
    run({{"use 2", {}, 1799}});
}

TEST_F(SelectionCommands, UseWithoutStateIsLogged) {
    run({{"dummy_connectionlost\nuse 1", {}, 1794}});
    EXPECT_TRUE(logged("Could not find matching query connection...", 2));
    // Bad shapes are answered before the state is looked up.
    run({{"use a b", {}, 1538},
         {"whoami", {}, 1792},
         {"connect address=a", {}, 1792},
         {"disconnect", {}, 1792},
         {"clientlist", {}, 1792},
         {"channelclientlist cid=1", {}, 1792},
         {"channellist", {}, 1792},
         {"serverconnectinfo", {}, 1792},
         {"channelconnectinfo", {}, 1792},
         // These two need no state.
         {"currentschandlerid", {"schandlerid=1"}, 0},
         {"serverconnectionhandlerlist", {"schandlerid=1|schandlerid=2"}, 0}});
}

TEST_F(SelectionCommands, WhoamiAndTheClientsCurrentConnection) {
    host->edit([](voice_host::World& world) { world.currentConnection = 2; });
    run({{"currentschandlerid", {"schandlerid=2"}, 0},
         // The query connection's selection is its own.
         {"whoami", {"clid=1 cid=1"}, 0}});
    host->queueResult(slot::getClientID, 1281);
    run({{"whoami", {}, 1281}});
    host->queueResult(slot::getChannelOfClient, 512);
    run({{"whoami", {}, 512}});
}

TEST_F(SelectionCommands, ConnectGuardsOnTheSelectedConnection) {
    for (int32_t status : {1, 2, 3, 4}) {
        setStatus(1, status);
        run({{"connect address=host.example", {}, 1796}});
    }
    setStatus(1, 0);
    host->queueResult(slot::getConnectionStatus, 1800);
    run({{"connect address=host.example", {}, 1800}, {"connect", {}, 1539}});
    EXPECT_TRUE(host->calls(slot::guiconnect).empty());
}

TEST_F(SelectionCommands, ConnectHandsTheHostEveryItemUnescaped) {
    setStatus(1, 0);
    run(
        {{"connect address=host.example:9987 password=se\\scret nickname=Nick\\sName channel=Games\\/Sub "
          "channel_pw=c\\pw token=tok capture_profile=cap playback_profile=play hotkey_profile=hot soundpack=snd "
          "identity=id",
          {},
          0}});
    auto calls = host->calls(slot::guiconnect);
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"tab", "1"},
        {"serverLabel", ""},
        {"serverAddress", "host.example:9987"},
        {"serverPassword", "se cret"},
        {"nickname", "Nick Name"},
        {"channel", "Games/Sub"},
        {"channelPassword", "c|w"},
        {"captureProfile", "cap"},
        {"playbackProfile", "play"},
        {"hotkeyProfile", "hot"},
        {"soundProfile", "snd"},
        {"userIdentity", "id"},
        {"oneTimeKey", "tok"},
        {"phoneticName", ""},
    };
    ASSERT_EQ(calls[0].args.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(calls[0].args[i].first, expected[i].first);
        EXPECT_EQ(calls[0].args[i].second, voice_host::Text(expected[i].second)) << expected[i].first;
    }
    // Given profile items (even empty ones) are not looked up.
    EXPECT_TRUE(host->calls(slot::getprofilelist).empty());
    // The password was never written to the log.
    for (const auto& call : host->calls(slot::writeLogLine))
        EXPECT_EQ(call.arg("message")->find("se\\scret"), std::string::npos);
}

TEST_F(SelectionCommands, ConnectTakesTheDefaultProfilesAndReleasesEveryList) {
    setStatus(1, 0);
    host->edit([](voice_host::World& world) {
        world.profiles[0] = {{"A", "B"}, -1};       // no default
        world.profiles[1] = {{"A", "B"}, 2};        // past the end
        world.profiles[2] = {{"A", "B"}, 0};        // the list fails (below)
        world.profiles[3] = {{"Snd1", "Snd2"}, 1};  // used
        world.profiles[4] = {{"Me"}, 0};            // used
    });
    host->queueResult(slot::getprofilelist, 0);
    host->queueResult(slot::getprofilelist, 0);
    host->queueResult(slot::getprofilelist, 1281);
    run({{"connect address=host.example nickname=", {}, 0}});
    auto lookups = host->calls(slot::getprofilelist);
    ASSERT_EQ(lookups.size(), 5u);
    for (int kind = 0; kind < 5; ++kind) EXPECT_EQ(lookups[kind].arg("kind"), std::to_string(kind));
    auto calls = host->calls(slot::guiconnect);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arg("nickname"), "");
    EXPECT_EQ(calls[0].arg("captureProfile"), "");
    EXPECT_EQ(calls[0].arg("playbackProfile"), "");
    EXPECT_EQ(calls[0].arg("hotkeyProfile"), "");
    EXPECT_EQ(calls[0].arg("soundProfile"), "Snd2");
    EXPECT_EQ(calls[0].arg("userIdentity"), "Me");
    // Every name and every list handed out went back (TearDown checks for leaks and double releases).
    EXPECT_EQ(host->outstandingAllocations(), 0u);
}

TEST_F(SelectionCommands, HostResultsOfConnectAndDisconnectAlwaysGetTheirFinalLine) {
    setStatus(1, 0);
    host->queueResult(slot::guiconnect, 4);
    host->queueResult(slot::guiconnect, 3);
    host->queueResult(slot::guiconnect, 1538);
    run({{"connect address=a", {}, 4}, {"connect address=a", {}, 3}, {"connect address=a", {}, 1538}});
    setStatus(1, 4);
    host->queueResult(slot::disconnectfromserver, 4);
    host->queueResult(slot::disconnectfromserver, 3);
    run({{"disconnect", {}, 4}, {"disconnect", {}, 3}});
}

TEST_F(SelectionCommands, DisconnectOnlyAnEstablishedConnection) {
    for (int32_t status : {0, 1, 2, 3}) {
        setStatus(1, status);
        run({{"disconnect msg=bye", {}, 1796}});
    }
    EXPECT_TRUE(host->calls(slot::disconnectfromserver).empty());
    setStatus(1, 4);
    run({{"disconnect msg=bye\\snow", {}, 0}});
    setStatus(1, 4);
    run({{"disconnect", {}, 0}});
    auto calls = host->calls(slot::disconnectfromserver);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].arg("sch"), "1");
    EXPECT_EQ(calls[0].arg("quitMessage"), "bye now");
    EXPECT_EQ(calls[1].arg("quitMessage"), "");
}

// ----- lists -----

TEST_F(SelectionCommands, ClientListWritesTheBaseItemsAndEachOptionBlockInAFixedOrder) {
    host->edit([](voice_host::World& world) {
        voice_host::Variables& me = world.connections[1].clients[1].variables;
        me[1] = "Me Too/|x";  // blank, "/" and "|" escaped
        me[40] = "65537";     // "%hu": the low 16 bits
        me[38] = "1";
        me[39] = "out for lunch";
        me[4] = "1";
        me[42] = "-5";  // "%d"
        me[46] = "-1";  // "%hu" of -1
        me[56] = "-2";
        me[57] = "1";
        me[34] = "6,8";
        me[33] = "9";
        me[58] = "DE";
    });
    const std::string alice = "clid=2 cid=2 client_database_id=12 client_nickname=Alice client_type=0";
    const std::string meBase = "clid=1 cid=1 client_database_id=11 client_nickname=Me\\sToo\\/\\px client_type=1";
    const std::string meAway = " client_away=1 client_away_message=out\\sfor\\slunch";
    const std::string meVoice =
        " client_flag_talking=1 client_input_muted=0 client_output_muted=0 client_input_hardware=0"
        " client_output_hardware=0 client_talk_power=-5 client_is_talker=65535 client_is_priority_speaker=0"
        " client_is_recording=0 client_is_channel_commander=1 client_is_muted=0";
    const std::string aliceAway = " client_away=0 client_away_message";
    const std::string aliceVoice =
        " client_flag_talking=0 client_input_muted=0 client_output_muted=0 client_input_hardware=0"
        " client_output_hardware=0 client_talk_power=0 client_is_talker=0 client_is_priority_speaker=0"
        " client_is_recording=0 client_is_channel_commander=0 client_is_muted=0";
    const std::string everything = meBase + meAway + meVoice +
                                   " client_unique_identifier=meUID= client_servergroups=6,8 client_channel_group_id=9"
                                   " client_icon_id=-2 client_country=DE|" +
                                   alice + aliceAway + aliceVoice +
                                   " client_unique_identifier=aliceUID= client_servergroups client_channel_group_id=0"
                                   " client_icon_id=0 client_country";
    run({
        {"clientlist", {meBase + "|" + alice}, 0},
        {"clientlist -away", {meBase + meAway + "|" + alice + aliceAway}, 0},
        // A value after the option does not matter: '-away=0' switches it on too.
        {"clientlist -away=0", {meBase + meAway + "|" + alice + aliceAway}, 0},
        {"clientlist -voice -away", {meBase + meAway + meVoice + "|" + alice + aliceAway + aliceVoice}, 0},
        {"clientlist -away -voice", {meBase + meAway + meVoice + "|" + alice + aliceAway + aliceVoice}, 0},
        {"clientlist -country -icon -groups -uid -voice -away", {everything}, 0},
        {"clientlist -uid -away -icon -country -groups -voice", {everything}, 0},
    });
    // The own client's talking flag comes from the self entry, the others' from the client entry.
    for (const auto& call : host->calls(slot::getClientSelfVariableAsInt)) EXPECT_EQ(call.arg("flag"), "4");
    EXPECT_EQ(host->calls(slot::getClientSelfVariableAsInt).size(), 4u);
    for (const auto& call : host->calls(slot::getClientVariableAsInt)) {
        if (call.arg("flag") == std::string("4")) {
            EXPECT_EQ(call.arg("clientID"), "2");
        }
    }
}

TEST_F(SelectionCommands, TalkingFlagFallsBackToTheClientEntryWithoutAnOwnId) {
    host->edit([](voice_host::World& world) { world.connections[1].clients[1].variables[4] = "1"; });
    host->queueResult(slot::getClientID, 1281);
    const std::string voiceItems =
        " client_input_muted=0 client_output_muted=0 client_input_hardware=0 client_output_hardware=0"
        " client_talk_power=0 client_is_talker=0 client_is_priority_speaker=0 client_is_recording=0"
        " client_is_channel_commander=0 client_is_muted=0";
    run({{"clientlist -voice",
          {"clid=1 cid=1 client_database_id=11 client_nickname=Me client_type=0 client_flag_talking=1" + voiceItems +
           "|clid=2 cid=2 client_database_id=12 client_nickname=Alice client_type=0 client_flag_talking=0" +
           voiceItems},
          0}});
    EXPECT_TRUE(host->calls(slot::getClientSelfVariableAsInt).empty());
}

TEST_F(SelectionCommands, ChannelClientListNeedsAChannel) {
    run({
        {"channelclientlist", {}, 1539},
        {"channelclientlist cid=", {}, 1540},
        {"channelclientlist cid=x", {}, 1540},
        {"channelclientlist cid=2", {"clid=2 cid=2 client_database_id=12 client_nickname=Alice client_type=0"}, 0},
        {"channelclientlist cid=2 -uid",
         {"clid=2 cid=2 client_database_id=12 client_nickname=Alice client_type=0 client_unique_identifier=aliceUID="},
         0},
        // An empty list sends an empty line.
        {"channelclientlist cid=3", {""}, 0},
        {"channelclientlist cid=99", {}, 768},
    });
}

TEST_F(SelectionCommands, ChannelListCountsTheClientsOfSubscribedChannels) {
    host->edit([](voice_host::World& world) {
        voice_host::SimChannel& games = world.connections[1].channels[2];
        games.variables[26] = "1";
        games.variables[1] = "Play here";
        games.variables[12] = "1";
        games.variables[4] = "4";
        games.variables[5] = "10";
        games.variables[28] = "-3";
        games.variables[31] = "-7";
        games.variables[6] = "-1";
        games.variables[7] = "32";
    });
    const std::string lobby = "cid=1 pid=0 channel_order=0 channel_name=Lobby";
    const std::string games = "cid=2 pid=0 channel_order=1 channel_name=Games";
    const std::string sub = "cid=3 pid=2 channel_order=0 channel_name=Sub";
    const std::string lobbyAll =
        lobby +
        " channel_topic channel_flag_default=1 channel_flag_password=0 channel_flag_permanent=0"
        " channel_flag_semi_permanent=0 channel_codec=0 channel_codec_quality=0 channel_needed_talk_power=0"
        " channel_icon_id=0 channel_maxclients=0 channel_maxfamilyclients=0 channel_flag_are_subscribed=0";
    const std::string gamesAll =
        games +
        " channel_topic=Play\\shere channel_flag_default=0 channel_flag_password=1 channel_flag_permanent=0"
        " channel_flag_semi_permanent=0 channel_codec=4 channel_codec_quality=10 channel_needed_talk_power=-3"
        " channel_icon_id=-7 channel_maxclients=-1 channel_maxfamilyclients=32 channel_flag_are_subscribed=1"
        " total_clients=1";
    const std::string subAll =
        sub +
        " channel_topic channel_flag_default=0 channel_flag_password=0 channel_flag_permanent=0"
        " channel_flag_semi_permanent=0 channel_codec=0 channel_codec_quality=0 channel_needed_talk_power=0"
        " channel_icon_id=0 channel_maxclients=0 channel_maxfamilyclients=0 channel_flag_are_subscribed=0";
    run({
        {"channellist",
         {lobby + " channel_flag_are_subscribed=0|" + games + " channel_flag_are_subscribed=1 total_clients=1|" + sub +
          " channel_flag_are_subscribed=0"},
         0},
        {"channellist -limits -icon -voice -flags -topic", {lobbyAll + "|" + gamesAll + "|" + subAll}, 0},
    });
    // The count of a subscribed channel fails: only the final line.
    host->queueResult(slot::getChannelClientList, 768);
    run({{"channellist", {}, 768}});
}

TEST_F(SelectionCommands, ConnectionHandlerListNeedsNoState) {
    run({{"serverconnectionhandlerlist", {"schandlerid=1|schandlerid=2"}, 0}});
    host->queueResult(slot::getServerConnectionHandlerList, 1281);
    run({{"serverconnectionhandlerlist", {}, 1281}});
    host->edit([](voice_host::World& world) { world.connections.clear(); });
    run({{"serverconnectionhandlerlist", {""}, 0}});
}

TEST_F(SelectionCommands, AFailureInTheMiddleOfAListSendsOnlyTheFinalLine) {
    struct Case {
        const char* request;
        int slot;
        int okCalls;  // calls of that entry that succeed first
    } cases[] = {
        {"clientlist -away", slot::getClientVariableAsString, 2},    // Alice's nickname
        {"clientlist -voice", slot::getClientVariableAsInt, 12},     // on Alice's items
        {"clientlist -groups", slot::getClientVariableAsUInt64, 3},  // Alice's group id
        {"channelclientlist cid=2 -country", slot::getClientVariableAsString, 1},
        {"channellist -topic", slot::getChannelVariableAsString, 3},  // the second channel's name
        {"channellist", slot::getParentChannelOfChannel, 2},
        {"clientlist", slot::getChannelOfClient, 1},
        {"clientlist", slot::getClientList, 0},
        {"channellist", slot::getChannelList, 0},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.okCalls; ++i) host->queueResult(c.slot, 0);
        host->queueResult(c.slot, 1281);
        run({{c.request, {}, 1281}});
        host->setResult(c.slot, 0);
        EXPECT_EQ(host->outstandingAllocations(), 0u) << c.request;
    }
}

TEST_F(SelectionCommands, ConnectInfoOfServerAndChannel) {
    run({
        // No password: no password item.
        {"serverconnectinfo", {"ip=127.0.0.1 port=9987"}, 0},
        // The own client's channel.
        {"channelconnectinfo", {"path=Lobby"}, 0},
        {"channelconnectinfo cid=3", {"path=Games\\/Sub"}, 0},
        {"channelconnectinfo cid=", {}, 1540},
        {"channelconnectinfo cid=x", {}, 1540},
        {"channelconnectinfo cid=99", {}, 768},
    });
    host->edit([](voice_host::World& world) {
        world.connections[1].password = "se cret|1";
        world.connections[1].host = "voice.example";
        world.connections[1].port = 65535;
        world.connections[1].channels[3].password = "sub pw";
    });
    run({
        {"serverconnectinfo", {"ip=voice.example port=65535 password=se\\scret\\p1"}, 0},
        {"channelconnectinfo cid=3", {"path=Games\\/Sub password=sub\\spw"}, 0},
    });
    for (const auto& call : host->calls(slot::getServerConnectInfo)) EXPECT_EQ(call.arg("maxLen"), "512");
    host->queueResult(slot::getServerConnectInfo, 1281);
    host->queueResult(slot::getClientID, 1281);
    run({{"serverconnectinfo", {}, 1281}, {"channelconnectinfo", {}, 1281}});
    host->queueResult(slot::getChannelOfClient, 512);
    host->queueResult(slot::getChannelConnectInfo, 768);
    run({{"channelconnectinfo", {}, 512}, {"channelconnectinfo", {}, 768}});
    // Texts that fill the 512-byte buffers are read up to their end and no further.
    host->setFillBuffers(true);
    auto filled = [](std::string escaped, size_t textLength) { return escaped + std::string(511 - textLength, 'x'); };
    run({{"serverconnectinfo",
          {"ip=" + filled("voice.example", 13) + " port=65535 password=" + filled("se\\scret\\p1", 9)},
          0},
         {"channelconnectinfo cid=3", {"path=" + filled("Games\\/Sub", 9) + " password=" + filled("sub\\spw", 6)}, 0}});
}

// ----- help -----

class HelpCommand : public SelectionCommands {
protected:
    void SetUp() override {
        SelectionCommands::SetUp();
        helpFolder = host->pluginFolder() + "telquery_plugin/";
        std::filesystem::create_directories(helpFolder);
    }

    void writeFile(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }
    void writeHelp(const std::string& topic, const std::string& bytes) {
        writeFile(helpFolder + topic + ".txt", bytes);
    }

    // Everything the plug-in sends for one help request: the text, packetSend's line end, the
    // final line.
    std::string helpReply(const std::string& sentText) { return sentText + "\n\r" + errorLine(0) + "\n\r"; }

    // Sends the request and reads exactly as many bytes as the expected answer has.
    std::string askBytes(TcpClient& to, const std::string& request, size_t count) {
        EXPECT_TRUE(to.send(request + "\n"));
        return to.read(count);
    }

    std::string helpFolder;
};

TEST_F(HelpCommand, SendsTheTopicFileLineByLineBeforeAuthentication) {
    TcpClient stranger;
    connect(stranger);
    struct Case {
        const char* request;
        const char* topic;
        std::string file;
        std::string sent;  // before packetSend's own "\n\r"
    } cases[] = {
        {"help", "help", "A\nB\n", "A\n\rB\n\r\n\r"},
        {"help auth", "auth", "A\nB", "A\n\rB\n\r"},
        // A CR before an LF is not part of the line; other CRs and blanks are sent as they are.
        {"help  use  ignored|more", "use", "x y\r\nz\rw\r\n", "x y\n\rz\rw\n\r\n\r"},
        {"help empty", "empty", "", "\n\r"},
        // Not escaped on the way out.
        {"help escapes", "escapes", "a|b \\s/", "a|b \\s/\n\r"},
        // The topic is the whole second token, unescaped.
        {"help a=b", "a=b", "eq", "eq\n\r"},
        {"help two\\swords", "two words", "tw", "tw\n\r"},
    };
    for (const Case& c : cases) {
        writeHelp(c.topic, c.file);
        std::string expected = helpReply(c.sent);
        EXPECT_EQ(askBytes(stranger, c.request, expected.size()), expected) << c.request;
    }
    for (const auto& call : host->calls(slot::queryPluginFolder)) {
        EXPECT_EQ(call.arg("maxLen"), "128");
        EXPECT_EQ(call.arg("pluginID"), plugin->id());
    }
    // Nothing else came: the next answer is the next request's.
    EXPECT_EQ(ask(stranger, "whoami"), errorLine(1796));
}

TEST_F(HelpCommand, AFileChangedOnDiskIsReadAnewAndOneGoneIsRefused) {
    // Every request is answered from the file as it is then, whatever its size and times say. The
    // clock runs a minute ahead, so each text read may be kept for the next request.
    pinClock(nowSeconds() + 60);
    const std::string path = helpFolder + "changing.txt";
    struct Step {
        const char* what;
        std::function<void()> change;
        std::string sent;  // empty: refused
    } steps[] = {
        {"first read", [&] { writeHelp("changing", "first"); }, "first\n\r"},
        {"unchanged", [] {}, "first\n\r"},
        {"other size", [&] { writeHelp("changing", "second"); }, "second\n\r"},
        {"same size, later time",
         [&] {
             const auto before = std::filesystem::last_write_time(path);
             writeHelp("changing", "third!");
             std::filesystem::last_write_time(path, before + std::chrono::seconds(1));
         },
         "third!\n\r"},
        // As "cp -p", "rsync -t" or an unpacked archive leave it.
        {"same size, old time restored",
         [&] {
             const auto before = std::filesystem::last_write_time(path);
             writeHelp("changing", "fourth");
             std::filesystem::last_write_time(path, before);
         },
         "fourth\n\r"},
        {"removed", [&] { std::filesystem::remove(path); }, ""},
        {"written again", [&] { writeHelp("changing", "back"); }, "back\n\r"},
        // A kept text is found by what the name leads to now.
        {"a link to another file",
         [&] {
             writeHelp("other", "other");
             std::filesystem::remove(path);
             std::filesystem::create_symlink("other.txt", path);
         },
         "other\n\r"},
        {"the link unchanged", [] {}, "other\n\r"},
        {"a link to a pipe",
         [&] {
             ASSERT_EQ(::mkfifo((helpFolder + "pipe.fifo").c_str(), 0600), 0) << errno;
             std::filesystem::remove(path);
             std::filesystem::create_symlink("pipe.fifo", path);
         },
         ""},
        {"replaced by a folder",
         [&] {
             std::filesystem::remove(path);
             std::filesystem::create_directories(path);
         },
         ""},
    };
    for (const Step& step : steps) {
        step.change();
        if (step.sent.empty()) {
            EXPECT_EQ(ask(client, "help changing"), errorLine(1538)) << step.what;
        } else {
            std::string expected = helpReply(step.sent);
            EXPECT_EQ(askBytes(client, "help changing", expected.size()), expected) << step.what;
        }
    }
}

TEST_F(HelpCommand, RefusesTopicsThatNameAnotherFileOrADevice) {
    // Even where such files exist (they can on Linux), the topics are refused.
    writeHelp("c:x", "device");
    std::filesystem::create_directories(helpFolder + "sub");
    writeHelp("sub/x", "below");
    writeFile(host->pluginFolder() + "x.txt", "above");
    for (const char* request : {"help ../x", "help \\/etc\\/passwd", "help sub\\/x", "help sub\\\\x", "help ..\\\\x",
                                "help c:x", "help nosuchtopic", "help nul\\0"})
        EXPECT_EQ(ask(client, request), errorLine(1538)) << request;
    // Windows' reserved device names, in any letter case, with an extension or blanks before it.
    std::vector<std::string> devices = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* port : {"com", "lpt"}) {
        for (char digit = '0'; digit <= '9'; ++digit) devices.push_back(port + std::string(1, digit));
        for (const char* superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
            devices.push_back(port + std::string(superscript));
    }
    for (const std::string& device : devices) {
        std::string upper = device;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string mixed = upper.substr(0, 1) + device.substr(1);
        for (const std::string& topic : {device, upper, mixed, device + ".x", upper + ".tar.gz", device + "  .y"}) {
            writeHelp(topic, "device");
            std::string escaped;
            for (char c : topic) escaped += c == ' ' ? std::string("\\s") : std::string(1, c);
            EXPECT_EQ(ask(client, "help " + escaped), errorLine(1538)) << topic;
        }
    }
    // Names that only look like devices are ordinary topics (an acute accent; a superscript, then a digit).
    for (const std::string name : {"com10", "console", "lpt", "conin", "nul_", "com\xC2\xB4", "lpt\xC2\xB9\x30"}) {
        writeHelp(name, name);
        std::string expected = helpReply(name + "\n\r");
        EXPECT_EQ(askBytes(client, "help " + name, expected.size()), expected);
    }
}

TEST_F(HelpCommand, LongLinesWholeAndWhatIsNotAHelpFileAtOnce) {
    const std::string longLine(5000, 'L');
    writeHelp("long", "a\n" + longLine + "\nb");
    std::string expected = helpReply("a\n\r" + longLine + "\n\rb\n\r");
    EXPECT_EQ(askBytes(client, "help long", expected.size()), expected);

    // The limit is 1 MiB: a file of that size is sent whole.
    const std::string mib(1024 * 1024, 'm');
    writeHelp("large", mib);
    expected = helpReply(mib + "\n\r");
    EXPECT_EQ(askBytes(client, "help large", expected.size()), expected);

    std::filesystem::create_directories(helpFolder + "dir.txt");
    writeHelp("huge", std::string(2 * 1024 * 1024, 'h'));
    writeHelp("over", mib + "o");
    ASSERT_EQ(::mkfifo((helpFolder + "fifo.txt").c_str(), 0600), 0) << errno;
    // Each is answered within ask's bound: nothing waits on a directory or a pipe.
    for (const char* request : {"help dir", "help huge", "help over", "help fifo"})
        EXPECT_EQ(ask(client, request), errorLine(1538)) << request;
}

// A FIFO under a help file's name, or a link there to one outside the folder, is refused at once,
// also when it takes the name's place while a request is handled: what is looked at must be what
// was opened and is read. A FIFO without a writer, opened to wait for one, would hold every
// connection (commands run under the processor's lock).
TEST_F(HelpCommand, APipeUnderAHelpFilesNameIsRefusedAtOnceAlsoWhenSwappedIn) {
    const std::string outside = host->pluginFolder() + "outside.fifo";
    ASSERT_EQ(::mkfifo((helpFolder + "pipe.keep").c_str(), 0600), 0) << errno;
    ASSERT_EQ(::mkfifo(outside.c_str(), 0600), 0) << errno;
    ASSERT_EQ(::symlink(outside.c_str(), (helpFolder + "link.keep").c_str()), 0) << errno;
    writeFile(helpFolder + "text.keep", "text");
    // Puts `entry` under the topic's name in one step (a hard link to a symbolic link is one to the
    // link itself).
    const std::string topic = helpFolder + "swapped.txt";
    auto putInPlace = [&](const std::string& entry, const std::string& spare) {
        return ::link(entry.c_str(), spare.c_str()) == 0 && ::rename(spare.c_str(), topic.c_str()) == 0;
    };
    for (const char* pipe : {"pipe.keep", "link.keep"}) {
        SCOPED_TRACE(pipe);
        const std::string entry = helpFolder + pipe;
        ASSERT_TRUE(putInPlace(entry, helpFolder + "spare")) << errno;
        EXPECT_EQ(ask(client, "help swapped"), errorLine(1538));

        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop && putInPlace(helpFolder + "text.keep", helpFolder + "spare.text") &&
                   putInPlace(entry, helpFolder + "spare.pipe")) {
            }
        });
        // Until both answers came often enough for swaps to have met requests at every step.
        int texts = 0, refused = 0;
        std::string unexpected;
        for (int asked = 0; unexpected.empty() && asked < 100000 && (texts < 500 || refused < 500); ++asked) {
            ASSERT_TRUE(client.send("help swapped\n"));
            const std::string line = client.readLine();
            if (line == "text" && client.readLine().empty() && client.readLine() == errorLine(0))
                ++texts;
            else if (line == errorLine(1538))
                ++refused;
            else
                unexpected = line;
        }
        stop = true;
        swapper.join();
        // A reader left waiting on a FIFO gets its end, so the plug-in can stop.
        for (const std::string& fifo : {helpFolder + "pipe.keep", outside}) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        ASSERT_EQ(unexpected, "") << "after " << texts << " texts and " << refused << " refusals";
        EXPECT_GE(texts, 500);
        EXPECT_GE(refused, 500);
    }
}

// While texts are kept, a name that leads to one file, then to another, gets the text of a file it
// led to, whole: a text read is kept under the file that was opened and read, never under the one
// the name showed a moment before. The name is a new link put in its place each time, so neither
// file's change time moves with the swaps, and a text kept under the wrong file would be served
// again once the name stays on that file.
TEST_F(HelpCommand, ANameSwappedBetweenTwoKeptFilesGetsTheTextOfTheFileItLeadsTo) {
    pinClock(nowSeconds() + 60);
    const std::string topic = helpFolder + "swapping.txt";
    const std::vector<std::string> files = {"alpha", "bravo"};
    for (const std::string& file : files) writeFile(helpFolder + file + ".keep", file);
    // A new link to the file, put in the name's place in one step.
    auto putInPlace = [&](const std::string& file, const std::string& spare) {
        return ::symlink((file + ".keep").c_str(), (helpFolder + spare).c_str()) == 0 &&
               ::rename((helpFolder + spare).c_str(), topic.c_str()) == 0;
    };
    auto answer = [&] {
        if (!client.send("help swapping\n")) return std::string("<not sent>");
        const std::string line = client.readLine();
        if (line.compare(0, 6, "error ") == 0) return line;
        const std::string end = client.readLine();
        return end.empty() && client.readLine() == errorLine(0) ? line : line + "|" + end;
    };
    ASSERT_TRUE(putInPlace(files[0], "spare")) << errno;
    int answered[2] = {0, 0};
    for (int round = 0; round < 2000 && (round < 300 || answered[0] < 500 || answered[1] < 500); ++round) {
        // A change of mode moves each file's change time: its text is read anew at the next request
        // that meets it, while the name is being swapped.
        for (const std::string& file : files) ASSERT_EQ(::chmod((helpFolder + file + ".keep").c_str(), 0644), 0);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop && putInPlace(files[0], "spare.alpha") && putInPlace(files[1], "spare.bravo")) {
            }
        });
        std::string unexpected;
        for (int asked = 0; asked < 50 && unexpected.empty(); ++asked) {
            const std::string got = answer();
            if (got == files[0])
                ++answered[0];
            else if (got == files[1])
                ++answered[1];
            else
                unexpected = got;
        }
        stop = true;
        swapper.join();
        ASSERT_EQ(unexpected, "") << "round " << round;
        // Left on each file in turn, the name gets that file's text.
        for (const std::string& file : files) {
            ASSERT_TRUE(putInPlace(file, "spare")) << errno;
            ASSERT_EQ(answer(), file) << "round " << round;
        }
    }
    EXPECT_GE(answered[0], 500);
    EXPECT_GE(answered[1], 500);
}

TEST_F(HelpCommand, APluginFolderThatFillsItsBufferMayBeCutAndIsRefused) {
    // With every buffer filled the client writes the folder padded to 127 chars; a help file at
    // that cut path must not be served.
    const std::string folder = host->pluginFolder();
    ASSERT_LT(folder.size(), 127u);
    const std::string cut = folder + std::string(127 - folder.size(), 'x');
    std::filesystem::create_directories(cut + "telquery_plugin");
    writeFile(cut + "telquery_plugin/help.txt", "wrong file");
    host->setFillBuffers(true);
    EXPECT_EQ(ask(client, "help"), errorLine(1538));
    host->setFillBuffers(false);
    writeHelp("help", "right file");
    std::string expected = helpReply("right file\n\r");
    EXPECT_EQ(askBytes(client, "help", expected.size()), expected);
}

TEST_F(HelpCommand, TheShippedTextsCoverEveryCommandWord) {
    for (const auto& entry : std::filesystem::directory_iterator(TELQUERY_HELP_DIR))
        std::filesystem::copy_file(entry.path(), helpFolder + entry.path().filename().string());
    for (const char* word : {"help",
                             "auth",
                             "quit",
                             "use",
                             "whoami",
                             "currentschandlerid",
                             "connect",
                             "disconnect",
                             "clientlist",
                             "channelclientlist",
                             "channellist",
                             "serverconnectionhandlerlist",
                             "serverconnectinfo",
                             "channelconnectinfo",
                             "clientvariable",
                             "channelvariable",
                             "servervariable",
                             "clientupdate",
                             "clientmute",
                             "clientunmute",
                             "hashpassword",
                             "verifyserverpassword",
                             "verifychannelpassword",
                             "clientnotifyregister",
                             "clientnotifyunregister"}) {
        std::ifstream in(helpFolder + word + ".txt", std::ios::binary);
        std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(file.empty()) << word;
        ASSERT_EQ(file.find('\r'), std::string::npos) << word;
        std::string sent;
        for (char c : file) sent += c == '\n' ? std::string("\n\r") : std::string(1, c);
        if (file.back() == '\n') sent += "\n\r";
        std::string expected = helpReply(sent);
        EXPECT_EQ(askBytes(client, std::string("help ") + word, expected.size()), expected) << word;
    }
}

}  // namespace
