// "hashpassword" and the two password checks the server answers.
#include "command_fixture.h"

namespace {

namespace slot = voice_host::slot;

using PasswordCommands = CommandFixture;

TEST_F(PasswordCommands, HashIsSha1InBase64WithEscapedSlashes) {
    // Expected values from an independent SHA-1 and base64 (Python's hashlib).
    struct Case {
        const char* line;
        const char* hash;
    } cases[] = {
        {"hashpassword password=", "2jmj7l5rSw0yVb\\/vlWAYkK\\/YBwk="},
        {"hashpassword password", "2jmj7l5rSw0yVb\\/vlWAYkK\\/YBwk="},
        {"hashpassword password=abc", "qZs+LnfWnPs2YfGwvWKTgQeC5O4="},
        {"hashpassword password=a\\sb\\pc", "6EWxGpyF+ondR8dwOBqlBLDeh5j="},  // "a b|c"
    };
    for (const Case& c : cases) {
        // Each case gives the hash line first and then a final error line with code 0. An empty
        // value and a missing '=' give the same hash, and \s and \p are unescaped before hashing.
        EXPECT_EQ(ask(client, c.line), std::string("passwordhash=") + c.hash) << c.line;
        EXPECT_EQ(client.readLine(), errorLine(0)) << c.line;
    }
    // A missing password parameter gives 1539.
    EXPECT_EQ(ask(client, "hashpassword"), errorLine(1539));
    // No client state is needed, only the key.
    EXPECT_EQ(ask(client, "dummy_connectionlost\nhashpassword password=abc"), "pabumdfhlunp=vJs+PpdMjRc7YjVohTHHlNmM8W0=");
    EXPECT_EQ(client.readLine(), errorLine(0));
    TcpClient stranger;
    connect(stranger);
    // An unauthenticated connection gets 1796.
    EXPECT_EQ(ask(stranger, "hashpassword password=abc"), errorLine(1796));
}

TEST_F(PasswordCommands, ChecksNeedANewEnoughServerAndAreAnsweredLaterToTheAskerOnly) {
    TcpClient bystander;
    connect(bystander);
    authenticate(bystander);
    struct Case {
        const char* line;
        int slot;
    } checks[] = {
        {"verifyserverpassword password=secret\\spw", slot::verifyServerPassword},
        {"verifychannelpassword cid=2 password=secret\\spw", slot::verifyChannelPassword},
    };
    for (const Case& c : checks) {
        // Build 14689 is refused with 2. With 14690 set, the queued kNoConnection makes the build
        // read fail, and that is refused too, with no verify call made.
        setBuild(14689);
        EXPECT_EQ(ask(client, c.line), errorLine(2)) << c.line;
        // A build that cannot be read counts as the oldest.
        setBuild(14690);
        host->queueResult(slot::serverBuildNumber, voice_host::kNoConnection);
        EXPECT_EQ(ask(client, c.line), errorLine(2)) << c.line;
        EXPECT_EQ(calls(c.slot).size(), 0u) << c.line;

        // This third attempt reads build 14690 and reaches the server. The escaped password
        // arrives unescaped as "secret pw".
        ASSERT_TRUE(client.send(std::string(c.line) + "\n"));
        auto made = host->waitForCall(c.slot, std::chrono::seconds(5));
        ASSERT_TRUE(made) << c.line;
        EXPECT_EQ(made->arg("sch"), "1");
        EXPECT_EQ(made->arg(c.slot == slot::verifyServerPassword ? "serverPassword" : "channelPassword"), "secret pw");
        if (c.slot == slot::verifyChannelPassword) {
            EXPECT_EQ(made->arg("channelID"), "2");
        }
        EXPECT_EQ(made->arg("returnCode"), returnCodeOf(clientId));
        // The server's code 781 and message "wrong" reach only the asker, as one error line with
        // extra_msg.
        EXPECT_EQ(serverAnswers(returnCodeOf(clientId), 781, "wrong"), 1);
        EXPECT_EQ(client.readLine(), errorLine(781) + " extra_msg=wrong") << c.line;
        expectNothingMore(client, c.line);
        // Cleared so the next case's count of verify calls starts from zero.
        host->clearCalls();
    }
    // The other client saw none of it.
    expectNothingMore(bystander, "password checks of another client");
}

TEST_F(PasswordCommands, CheckParametersAndRefusals) {
    setBuild(14690);
    struct Case {
        const char* line;
        unsigned code;
    } cases[] = {
        {"verifyserverpassword", 1539},
        {"verifychannelpassword password=x", 1539},
        {"verifychannelpassword cid= password=x", 1540},
        {"verifychannelpassword cid=x password=x", 1540},
        {"verifychannelpassword cid=2", 1539},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(client, c.line), errorLine(c.code)) << c.line;
    EXPECT_EQ(calls(slot::verifyServerPassword).size() + calls(slot::verifyChannelPassword).size(), 0u);
    // The client refuses to send: its code at once.
    host->setResult(slot::verifyServerPassword, voice_host::kNotConnected);
    EXPECT_EQ(ask(client, "verifyserverpassword password=x"), errorLine(voice_host::kNotConnected));
    // After dummy_connectionlost, both checks give 1792.
    ASSERT_EQ(ask(client, "dummy_connectionlost\nverifyserverpassword password=x"), errorLine(1792));
    EXPECT_EQ(ask(client, "verifychannelpassword cid=1 password=x"), errorLine(1792));
}

}  // namespace
