// "clientvariable", "channelvariable", "servervariable", "clientupdate", "clientmute" and
// "clientunmute" against the stand-in client's world, over real TCP.
#include "command_fixture.h"

namespace {

namespace slot = voice_host::slot;

class VariableCommands : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        // Values that need escaping on the way out.
        host->edit([](voice_host::World& world) { world.connections[1].clients[2].variables[1] = "Alice B|x/y"; });
    }

    struct Case {
        std::string line;
        std::vector<std::string> answer;  // every line that comes back, the final one included
    };

    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            ASSERT_TRUE(client.send(c.line + "\n"));
            for (const std::string& expected : c.answer)
                EXPECT_EQ(client.readLine(), expected) << c.line;
            expectNothingMore(client, c.line);
        }
        EXPECT_EQ(host->memoryProblems(), "");
    }
};

TEST_F(VariableCommands, ClientAndChannelVariablesPerGroup) {
    const std::string unknown = "Unknown parameter 'nosuchname' to clientvariable";
    run({
        {"clientvariable clid=1 client_nickname|clid=2 client_nickname client_away",
         {"clid=1 client_nickname=Me|clid=2 client_nickname=Alice\\sB\\px\\/y client_away", errorLine(0)}},
        // A value in the request is ignored; repeated and leading ids are skipped as names.
        {"clientvariable client_nickname=x clid=2 clid=1", {"clid=2 client_nickname=Alice\\sB\\px\\/y", errorLine(0)}},
        // The escaped command word is skipped by its place, not taken for a property name.
        {"\\clientvariable clid=1 client_nickname", {"clid=1 client_nickname=Me", errorLine(0)}},
        {"clientvariable clid=1", {"clid=1", errorLine(0)}},
        {"clientvariable client_nickname", {errorLine(1539)}},
        {"clientvariable clid=1 client_nickname|client_nickname", {errorLine(1539)}},
        {"clientvariable clid= client_nickname", {errorLine(1540)}},
        {"clientvariable clid=65536 client_nickname", {errorLine(1540)}},
        {"clientvariable clid=1 nosuchname", {unknown, errorLine(1538)}},
        // The raw key goes to the client and into the line, unescaped text or not.
        {"clientvariable clid=1 no\\ssuch", {"Unknown parameter 'no\\ssuch' to clientvariable", errorLine(1538)}},
        // A read that fails in the second group: only its code, nothing of the first group.
        {"clientvariable clid=1 client_nickname|clid=99 client_nickname", {errorLine(voice_host::kNoClient)}},
        {"channelvariable cid=2 channel_name|cid=3 channel_name channel_topic",
         {"cid=2 channel_name=Games|cid=3 channel_name=Sub channel_topic", errorLine(0)}},
        {"channelvariable cid=5 channel_name", {errorLine(voice_host::kNoChannel)}},
        {"channelvariable cid= channel_name", {errorLine(1540)}},
        {"channelvariable channel_name", {errorLine(1539)}},
        {"channelvariable cid=1 nosuchname", {"Unknown parameter 'nosuchname' to channelvariable", errorLine(1538)}},
    });
}

TEST_F(VariableCommands, ServerVariablesInOneGroup) {
    run({
        {"servervariable server_name", {"server_name=Test\\sServer", errorLine(0)}},
        {"servervariable server_name|server_unique_identifier", {"server_name=Test\\sServer server_unique_identifier=serverUID=", errorLine(0)}},
        {"servervariable", {"", errorLine(0)}},
        {"servervariable server_name nosuchname", {"Unknown parameter 'nosuchname' to servervariable", errorLine(1538)}},
    });
    // A failed read is answered like an unknown name.
    host->setResult(slot::getServerVariableAsString, voice_host::kNotConnected);
    run({{"servervariable server_name", {"Unknown parameter 'server_name' to servervariable", errorLine(1538)}}});
}

TEST_F(VariableCommands, CommandsNeedTheKeyAndTheClientState) {
    const char* words[] = {"clientvariable clid=1 client_nickname", "channelvariable cid=1 channel_name", "servervariable server_name",
                           "clientupdate client_away=1", "clientmute clid=2", "clientunmute clid=2"};
    TcpClient stranger;
    connect(stranger);
    for (const char* line : words)
        EXPECT_EQ(ask(stranger, line), errorLine(1796)) << line;
    ASSERT_EQ(ask(client, "dummy_connectionlost\nauth"), errorLine(1539));
    for (const char* line : words)
        EXPECT_EQ(ask(client, line), errorLine(1792)) << line;
    for (const auto& call : host->calls())
        EXPECT_TRUE(call.slot == slot::lookupErrorMessage || call.slot == slot::releaseHostMemory ||
                    call.slot == slot::getCurrentServerConnectionHandlerID)
            << call.entry << " called without key or state";
}

TEST_F(VariableCommands, ClientUpdateSetsFlushesAndIsAnsweredByTheServer) {
    ASSERT_TRUE(client.send("clientupdate client_nickname=New\\sName client_away=1|client_away_message=back\\ssoon\n"));
    auto flush = host->waitForCall(slot::flushClientSelfUpdates, std::chrono::seconds(5));
    ASSERT_TRUE(flush) << "no flush";
    EXPECT_EQ(flush->arg("returnCode"), returnCodeOf(clientId));
    auto sets = calls(slot::setClientSelfVariableAsString);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].arg("flag"), "1");
    EXPECT_EQ(sets[0].arg("value"), "New Name");
    EXPECT_EQ(sets[1].arg("flag"), "38");
    EXPECT_EQ(sets[2].arg("value"), "back soon");
    EXPECT_EQ(host->world().connections[1].clients[1].variables[1], "New Name");
    // The final line comes with the server's answer, and only then.
    EXPECT_EQ(serverAnswers(returnCodeOf(clientId), 0), 1);
    EXPECT_EQ(client.readLine(), errorLine(0));
    expectNothingMore(client, "clientupdate");

    // Alone it flushes with the return code as well.
    host->clearCalls();
    ASSERT_TRUE(client.send("clientupdate\n"));
    ASSERT_TRUE(host->waitForCall(slot::flushClientSelfUpdates, std::chrono::seconds(5)));
    EXPECT_EQ(serverAnswers(returnCodeOf(clientId), 1538, "bad"), 1);
    EXPECT_EQ(client.readLine(), errorLine(1538) + " extra_msg=bad");
}

TEST_F(VariableCommands, ClientUpdateRefusesABadKeyBeforeSettingAnything) {
    const std::string lines[][2] = {
        {"clientupdate client_nickname=X client_type=1", "Unknown parameter 'client_type' to clientupdate"},
        {"clientupdate client_away=1|nosuchname=1", "Unknown parameter 'nosuchname' to clientupdate"},
    };
    for (const auto& line : lines) {
        host->clearCalls();
        EXPECT_EQ(ask(client, line[0]), line[1]);
        EXPECT_EQ(client.readLine(), errorLine(1538)) << line[0];
        EXPECT_EQ(calls(slot::setClientSelfVariableAsString).size(), 0u) << line[0];
        auto flushes = calls(slot::flushClientSelfUpdates);
        ASSERT_EQ(flushes.size(), 1u) << line[0];
        EXPECT_EQ(flushes[0].arg("returnCode"), std::nullopt) << "flushed without a return code";
    }
    EXPECT_EQ(host->world().connections[1].clients[1].variables[1], "Me");
}

TEST_F(VariableCommands, ClientUpdateFailuresAndFlushResults) {
    // The second change fails: the first is still flushed (without a return code), the code answered.
    host->queueResult(slot::setClientSelfVariableAsString, 0);
    host->queueResult(slot::setClientSelfVariableAsString, voice_host::kNotConnected);
    EXPECT_EQ(ask(client, "clientupdate client_nickname=First client_away=1"), errorLine(voice_host::kNotConnected));
    EXPECT_EQ(host->world().connections[1].clients[1].variables[1], "First");
    auto flushes = calls(slot::flushClientSelfUpdates);
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0].arg("returnCode"), std::nullopt);

    // Nothing to send to the server: answered at once. Any other result is the answer.
    host->queueResult(slot::flushClientSelfUpdates, 3);
    EXPECT_EQ(ask(client, "clientupdate client_away=1"), errorLine(0));
    host->queueResult(slot::flushClientSelfUpdates, voice_host::kNotConnected);
    EXPECT_EQ(ask(client, "clientupdate client_away=1"), errorLine(voice_host::kNotConnected));
    expectNothingMore(client, "clientupdate");
}

TEST_F(VariableCommands, MuteAndUnmuteHandTheHostOneArray) {
    struct Case {
        const char* line;
        int slot;
        const char* array;  // null: the host must not be asked
        unsigned code;
    } cases[] = {
        {"clientmute clid=3|clid=4", slot::requestMuteClients, "3,4", 0},
        {"clientunmute clid=2", slot::requestUnmuteClients, "2", 0},
        {"clientmute clid=3|x=1", slot::requestMuteClients, nullptr, 1539},
        {"clientmute", slot::requestMuteClients, nullptr, 1539},
        {"clientunmute clid=abc", slot::requestUnmuteClients, nullptr, 1540},
        {"clientmute clid=70000", slot::requestMuteClients, nullptr, 1540},
        // 0 would end the array early and leave the ids behind it unmuted.
        {"clientmute clid=2|clid=0|clid=3", slot::requestMuteClients, nullptr, 1540},
        {"clientunmute clid=0", slot::requestUnmuteClients, nullptr, 1540},
    };
    for (const Case& c : cases) {
        host->clearCalls();
        EXPECT_EQ(ask(client, c.line), errorLine(c.code)) << c.line;
        auto made = calls(c.slot);
        if (!c.array) {
            EXPECT_EQ(made.size(), 0u) << c.line;
            continue;
        }
        ASSERT_EQ(made.size(), 1u) << c.line;
        EXPECT_EQ(made[0].arg("clientIDArray"), c.array) << c.line;
        EXPECT_EQ(made[0].arg("returnCode"), std::nullopt) << c.line;
    }
    host->setResult(slot::requestMuteClients, voice_host::kNotConnected);
    EXPECT_EQ(ask(client, "clientmute clid=2"), errorLine(voice_host::kNotConnected));
}

}  // namespace
