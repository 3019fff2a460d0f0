// Command words outside the table: passed to the server with the asker's return code, or answered
// with the registration hint; the server's answer goes back to the asker.
#include <thread>

#include "command_fixture.h"

namespace {

namespace slot = voice_host::slot;

// Fixture methods shared by the forwarding tests, built on CommandFixture's client, host and call
// log.
class Forwarding : public CommandFixture {
protected:
    // Sends a line and returns the command the client was asked to forward.
    std::string forwarded(const std::string& line) {
        // The call log is cleared first, so waitForCall can only find the call this line caused.
        host->clearCalls();
        EXPECT_TRUE(client.send(line + "\n"));
        auto call = host->waitForCall(slot::forwardQueryCommand, std::chrono::seconds(5));
        // When nothing is forwarded, what the client received within 200 ms goes into the returned
        // text, so the failing comparison shows the answer that came instead.
        if (!call)
            return "<not forwarded: " + client.readLine(std::chrono::milliseconds(200)) + ">";
        EXPECT_EQ(call->arg("sch"), "1") << line;
        EXPECT_EQ(call->arg("returnCode"), returnCodeOf(clientId)) << line;
        return call->arg("command").value_or("<null>");
    }

    // `sch` defaults to 1, the connection number the forwarded calls carry in these tests. The
    // text ends with "'" and the caller appends "\n\r", which is why readUntil stops at "'\n\r".
    std::string hint(const std::string& word, const std::string& notification, uint64_t sch = 1) {
        return "The command '" + word + "' requires you to register for a notification to receive an answer.\n\r" +
               "For example you can use 'clientnotifyregister schandlerid=" + std::to_string(sch) + " event=" +
               notification + "'";
    }
};

TEST_F(Forwarding, RequestsAnsweredByANotificationNeedARegistration) {
    // The whole hint, and nothing else: no host call, no final line.
    ASSERT_TRUE(client.send("clientgetids cluid=abc\n"));
    EXPECT_EQ(client.readUntil("'\n\r"), hint("clientgetids", "notifyclientids") + "\n\r");
    expectNothingMore(client, "the hint");
    ASSERT_TRUE(client.send("ftlist\n"));
    EXPECT_EQ(client.readUntil("'\n\r"), hint("ftlist", "notifyfiletransferlist") + "\n\r");
    expectNothingMore(client, "the hint");
    EXPECT_EQ(calls(slot::forwardQueryCommand).size(), 0u);

    // A registration for another connection does not count; one for this connection, for every
    // connection or for every event does.
    EXPECT_EQ(ask(client, "clientnotifyregister schandlerid=2 event=notifyclientids"), errorLine(0));
    ASSERT_TRUE(client.send("clientgetids cluid=abc\n"));
    EXPECT_EQ(client.readUntil("'\n\r"), hint("clientgetids", "notifyclientids") + "\n\r");
    EXPECT_EQ(ask(client, "clientnotifyregister schandlerid=1 event=notifyclientids"), errorLine(0));
    EXPECT_EQ(forwarded("clientgetids cluid=abc"), "clientgetids cluid=abc");
    // After the unregister, schandlerid=0 with event=any counts for every connection and every
    // event.
    EXPECT_EQ(ask(client, "clientnotifyunregister"), errorLine(0));
    EXPECT_EQ(ask(client, "clientnotifyregister schandlerid=0 event=any"), errorLine(0));
    EXPECT_EQ(forwarded("banlist"), "banlist");
}

TEST_F(Forwarding, TheLineGoesOutAsReceived) {
    struct Case {
        const char* line;
        const char* command;
    } cases[] = {
        {"sendtextmessage targetmode=3 msg=a\\sb\\pc\\/d", "sendtextmessage targetmode=3 msg=a\\sb\\pc\\/d"},
        {"  |servergroupadd name=x|sgid=2 |  |", "servergroupadd name=x|sgid=2"},
        // Not request words of the table: passed on without the hint.
        {"CLIENTGETIDS cluid=abc", "CLIENTGETIDS cluid=abc"},
        {"clientgetids=1", "clientgetids=1"},
        {"use=1", "use=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(forwarded(c.line), c.command) << c.line;
    // The asker's final line comes with the server's answer.
    EXPECT_EQ(serverAnswers(returnCodeOf(clientId), 0), 1);
    EXPECT_EQ(client.readLine(), errorLine(0));
    expectNothingMore(client, "forwarded commands");
}

TEST_F(Forwarding, GateStateBuildAndRefusal) {
    TcpClient stranger;
    connect(stranger);
    // Before auth, an unknown word and a request word both get 1796, and no hint is given.
    EXPECT_EQ(ask(stranger, "someword a=1"), errorLine(1796));
    EXPECT_EQ(ask(stranger, "clientgetids"), errorLine(1796)) << "no hint before auth";

    // Build 14813 is refused with 2. With build 14814 set, the queued kNoConnection makes the
    // first build read fail, which is refused too. The next read gives 14814, and the command is
    // forwarded.
    setBuild(14813);
    EXPECT_EQ(ask(client, "clientdbedit cldbid=1"), errorLine(2));
    host->queueResult(slot::serverBuildNumber, voice_host::kNoConnection);
    setBuild(14814);
    EXPECT_EQ(ask(client, "clientdbedit cldbid=1"), errorLine(2));
    EXPECT_EQ(forwarded("clientdbedit cldbid=1"), "clientdbedit cldbid=1");

    // The client's own failure code for the forward call is answered at once. The result is set
    // back to 0 so later asks forward normally.
    host->setResult(slot::forwardQueryCommand, voice_host::kNotConnected);
    EXPECT_EQ(ask(client, "someword"), errorLine(voice_host::kNotConnected));
    host->setResult(slot::forwardQueryCommand, 0);

    // After dummy_connectionlost, auth still answers 1539 for its missing key. Forwarded words and
    // request words then get 1792, without reading the build or forwarding.
    ASSERT_EQ(ask(client, "dummy_connectionlost\nauth"), errorLine(1539));
    host->clearCalls();
    EXPECT_EQ(ask(client, "someword"), errorLine(1792));
    EXPECT_EQ(ask(client, "clientgetids"), errorLine(1792));
    EXPECT_EQ(calls(slot::forwardQueryCommand).size() + calls(slot::serverBuildNumber).size(), 0u);
}

TEST_F(Forwarding, AnswerForAnAskerThatLeftIsConsumedAndGoesNowhere) {
    TcpClient bystander;
    connect(bystander);
    authenticate(bystander);
    EXPECT_EQ(forwarded("someword"), "someword");
    const size_t before = clientCount();
    client.close();
    // Removal of the closed connection is polled every 10 ms for up to 5 s, since no callback
    // reports it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (clientCount() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_LT(clientCount(), before) << "the closed connection was not removed";
    // The answer still matches the departed asker's return code and is consumed, yet the bystander
    // receives none of it.
    EXPECT_EQ(serverAnswers(returnCodeOf(clientId), 0), 1);
    expectNothingMore(bystander, "the answer for a client that left");
}

TEST_F(Forwarding, AnAnswerGivenInsideTheForwardCallGivesOneFinalLine) {
    // A client that answers at once, on the thread that forwards, before the call returns.
    host->setCallObserver([this](const Call& call) {
        // The observer runs while the forward call is in progress, so the answer arrives before
        // that call returns. ask() then reads one error line, and expectNothingMore checks that no
        // second line follows.
        if (call.slot == slot::forwardQueryCommand && call.arg("returnCode"))
            serverAnswers(*call.arg("returnCode"), 0);
    });
    EXPECT_EQ(ask(client, "someword x=1"), errorLine(0));
    expectNothingMore(client, "an answer given at once");
    host->setCallObserver({});
}

class ForwardingWithLog : public Forwarding {
protected:
    // Turns logging on through the ini, so the log lines are captured as writeLogLine calls.
    void beforeStart() override { writeIni("logging_enabled=true\n"); }
};

TEST_F(ForwardingWithLog, SecretsAreMaskedInTheLogButForwardedIntact) {
    const std::string line = "channeledit cid=1 channel_password=a CPW=b pw=c Server_Pw=d name=n";
    EXPECT_EQ(forwarded(line), line);
    bool masked = false;
    // Any one logged line may match. The keys differ in letter case, and each value becomes eight
    // asterisks whatever its length.
    for (const auto& call : calls(slot::writeLogLine))
        masked |= call.arg("message") ==
                  "received: channeledit cid=1 channel_password=******** CPW=******** pw=******** Server_Pw=******** name=n";
    EXPECT_TRUE(masked) << "the forwarded line was not logged with its secrets masked";
}

}  // namespace
