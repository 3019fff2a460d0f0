// Closes the plug-in decides on, seen from the peer: every answer sent before the close arrives, the
// final line included, then a clean end of input, also when the peer still sends after the plug-in
// decided to close (closing a socket with unread input would reset the connection and discard what
// the kernel had not delivered yet). A drain is given up only once its peer stops reading. Peers
// that leave many connections lingering take no other client's graceful close away.
#include <sys/resource.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "networking.h"
#include "plugin_fixture.h"

namespace {

class QueryClose : public TelqueryFixture {
protected:
    void SetUp() override {
        TelqueryFixture::SetUp();
        start();
        closingConnections = plugin->function<size_t()>("telquery_test_closingConnections");
        lingeringConnections = plugin->function<size_t()>("telquery_test_lingeringConnections");
        queuedTotal = plugin->function<int64_t()>("telquery_test_queuedTotal");
        ASSERT_TRUE(closingConnections && lingeringConnections && queuedTotal);
        const std::string folder = host->pluginFolder() + "telquery_plugin/";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "small.txt", std::ios::binary) << "a small topic";
        std::string big;
        for (int line = 0; line < 400; ++line) big += "sixteen kilobytes of help, line " + std::to_string(line) + "\n";
        std::ofstream(folder + "big.txt", std::ios::binary) << big;
        std::string mid;
        for (int line = 0; line < 150; ++line) mid += "six kilobytes of help, line " + std::to_string(line) + "\n";
        std::ofstream(folder + "mid.txt", std::ios::binary) << mid;
    }

    // Each line of the file with LF CR (after a last line break an empty one), the answer's own
    // line end and the final line.
    std::string answerOf(const std::string& file) const {
        std::ifstream in(host->pluginFolder() + "telquery_plugin/" + file, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string text;
        for (size_t start = 0;;) {
            const size_t end = content.find('\n', start);
            text += content.substr(start, end - start) + "\n\r";
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return text + "\n\r" + errorLine(0) + "\n\r";
    }

    // A peer with a small window (see TcpClient::connectNarrow), past the greeting.
    void connectNarrow(TcpClient& client) {
        ASSERT_TRUE(client.connectNarrow(port));
        ASSERT_EQ(client.read(TcpClient::greeting().size()), TcpClient::greeting());
        ASSERT_EQ(client.readLine(), "selected schandlerid=1");
    }

    static std::string repeat(const std::string& text, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += text;
        return out;
    }

    // A narrow client sends `sent` from a thread of its own (a send that waits for room must not
    // hold the reading back) and reads: it gets `expected`, then a clean end.
    void expectEveryAnswerThenAnEnd(const std::string& sent, const std::string& expected, bool readOnceClosing) {
        TcpClient client;
        connectNarrow(client);
        std::thread writer([&] { client.send(sent); });
        if (readOnceClosing) waitUntil([&] { return closingConnections() >= 1; }, "the plug-in never closed");
        bool closed = false;
        const std::string got = client.readToClose(closed, Seconds(60));
        writer.join();
        EXPECT_TRUE(got == expected) << firstDifference(got, expected);
        EXPECT_TRUE(closed && !client.reset()) << (client.reset() ? "the connection was reset" : "no end came");
    }

    // The well-behaved client: 20 answers of 16 KiB pipelined with a 4 KiB window, "quit", then
    // 200 KB more while it reads.
    void expectAWriterPastQuitGetsEveryAnswer() {
        SCOPED_TRACE("a client that writes past its quit");
        expectEveryAnswerThenAnEnd(repeat("help big\n", 20) + "quit\n" + repeat("whoami\n", 30000),
                                   repeat(answerOf("big.txt"), 20) + errorLine(0), false);
    }

    // Clients that connect, read the greeting, send "quit" and stay silent, all connected before
    // the first quits. Those past the plug-in's connection limit are refused with 515 instead.
    std::vector<std::unique_ptr<TcpClient>> quitSilently(int count) {
        std::vector<std::unique_ptr<TcpClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.emplace_back(new TcpClient);
            EXPECT_TRUE(clients.back()->connect(port)) << "client " << i << " cannot connect";
        }
        // A final line has no line end.
        const std::string selected = "selected schandlerid=1\n\r", refused = errorLine(515);
        std::vector<bool> admitted;
        for (auto& client : clients) {
            EXPECT_EQ(client->read(TcpClient::greeting().size()), TcpClient::greeting());
            std::string line = client->read(selected.size());
            admitted.push_back(line == selected);
            if (!admitted.back()) {
                line += client->read(refused.size() - line.size());
                EXPECT_EQ(line, refused);
            }
        }
        for (auto& client : clients) EXPECT_TRUE(client->send("quit\n"));
        for (size_t i = 0; i < clients.size(); ++i) {
            if (admitted[i]) {
                EXPECT_EQ(clients[i]->read(errorLine(0).size()), errorLine(0));
            }
        }
        return clients;
    }

    // Lets housekeeping forget the connections that quit, so that new ones are admitted: the
    // clock, pinned, moves on to `at`.
    void forgetQuitClients(int64_t at) {
        pinClock(at);
        ASSERT_TRUE(runHousekeeping());
    }

    // Room for the test's own clients beside the plug-in's sockets in this process.
    static void allowDescriptors(rlim_t wanted) {
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        if (limit.rlim_cur >= wanted) return;
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        ASSERT_GE(limit.rlim_cur, wanted) << "too few file descriptors for the test";
    }

    // Every poller's linger table full.
    static constexpr size_t kAllLingerPlaces = NetWorking::kPollerCount * NetWorkingPollTCPSelect::kMaxLingering;

    size_t (*closingConnections)() = nullptr;
    size_t (*lingeringConnections)() = nullptr;
    int64_t (*queuedTotal)() = nullptr;
};

TEST_F(QueryClose, APeerThatStillSendsAfterTheCloseGetsEveryAnswerThenAnEnd) {
    struct Case {
        const char* what;
        std::string sent;
        std::string expected;
        // The peer starts reading only once the plug-in has decided to close; otherwise the close
        // comes while it reads (its requests are held until it does).
        bool readOnceClosing;
    };
    const std::string small = answerOf("small.txt"), big = answerOf("big.txt");
    const Case cases[] = {
        {"200 small answers, quit, 20 KB more", repeat("help small\n", 200) + "quit\n" + repeat("whoami\n", 3000),
         repeat(small, 200) + errorLine(0), true},
        {"100 answers of 16 KiB, quit, 200 KB more", repeat("help big\n", 100) + "quit\n" + repeat("whoami\n", 30000),
         repeat(big, 100) + errorLine(0), false},
        {"200 small answers, then a line over 1 MiB", repeat("help small\n", 200) + std::string(1100 * 1024, 'x'),
         repeat(small, 200) + errorLine(1538), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectEveryAnswerThenAnEnd(c.sent, c.expected, c.readOnceClosing);
        // The peer's close ends what the plug-in kept open for it.
        waitUntil([&] { return closingConnections() == 0; }, "the closed connection's socket stayed open");
    }
}

// The linger tables hold kMaxLingering connections per poller. A peer that quits one connection
// after another and stays silent spreads them over the pollers like open ones; past every table's
// place a new close takes the place of such a silent one; and a lingering connection whose peer
// has not taken all we sent keeps its place. The clock stands still, so no linger runs out.

TEST_F(QueryClose, SilentQuitsOneAfterAnotherLeaveAWriterPastQuitEveryAnswer) {
    pinClock(nowSeconds());
    const int kQuits = 40;
    std::vector<std::unique_ptr<TcpClient>> quitters;
    for (int i = 0; i < kQuits; ++i) {
        auto batch = quitSilently(1);
        quitters.push_back(std::move(batch.front()));
    }
    // All of them linger: the first poller alone would have had room for 32.
    waitUntil([&] { return lingeringConnections() == kQuits; }, "not every silent quit lingers");
    expectAWriterPastQuitGetsEveryAnswer();
}

TEST_F(QueryClose, SilentQuitsAtOnceLeaveAWriterPastQuitEveryAnswerAndTheTablesBounded) {
    const int64_t t0 = nowSeconds();
    pinClock(t0);
    allowDescriptors(2048);
    // 201 quits and 199 refusals, every one lingering or closed.
    const int kQuits = 400;
    auto quitters = quitSilently(kQuits);
    waitUntil([&] { return lingeringConnections() == kAllLingerPlaces; }, "the linger tables did not fill");
    EXPECT_EQ(closingConnections(), kAllLingerPlaces) << "more lingering than the tables hold";
    forgetQuitClients(t0 + 2);
    expectAWriterPastQuitGetsEveryAnswer();
    EXPECT_LE(lingeringConnections(), kAllLingerPlaces) << "more lingering than the tables hold";
}

TEST_F(QueryClose, ALingeringPeerThatHasNotTakenItsAnswersKeepsItsPlace) {
    const int64_t t0 = nowSeconds();
    pinClock(t0);
    allowDescriptors(2048);
    // Every place taken by a peer that asked for 16 KiB and quit without reading: most of it waits
    // in the kernel, unacknowledged. In two halves, each within the connection limit.
    const std::string big = answerOf("big.txt");
    std::vector<std::unique_ptr<TcpClient>> holders;
    for (int64_t half = 1; half <= 2; ++half) {
        for (size_t i = 0; i < kAllLingerPlaces / 2; ++i) {
            holders.emplace_back(new TcpClient);
            connectNarrow(*holders.back());
            ASSERT_TRUE(holders.back()->send("help big\nquit\n"));
        }
        waitUntil([&] { return lingeringConnections() == holders.size(); }, "the unread answers did not linger");
        // Within the first half's linger time.
        forgetQuitClients(t0 + 2 * half);
    }
    {
        // Silent quits now find no place to take: each closes at once, which costs a peer with
        // nothing unread nothing.
        auto quitters = quitSilently(10);
        for (auto& quitter : quitters) {
            bool closed = false;
            EXPECT_EQ(quitter->readToClose(closed), "") << "more than the final line";
            EXPECT_TRUE(closed && !quitter->reset()) << "a silent quit closed at once was reset";
        }
    }
    EXPECT_EQ(lingeringConnections(), kAllLingerPlaces);
    // A peer whose place had been taken would now be reset by its own late line and lose what it
    // had not acknowledged.
    for (auto& holder : holders) ASSERT_TRUE(holder->send("whoami\n"));
    for (auto& holder : holders) {
        bool closed = false;
        const std::string got = holder->readToClose(closed, Seconds(30));
        ASSERT_TRUE(got == big + errorLine(0)) << firstDifference(got, big + errorLine(0));
        ASSERT_TRUE(closed && !holder->reset()) << (holder->reset() ? "the connection was reset" : "no end came");
    }
}

TEST_F(QueryClose, ADrainIsGivenUpOnlyOnceItsPeerStopsReading) {
    // "quit" after 50 answers of 5 KiB that the peer has not read: the connection closes once they
    // are sent, and 30 s in which nothing could be sent give up the rest. The peer then reads a
    // chunk's worth every 20 s, more than 30 s in all: each piece it takes moves the limit, and it
    // gets every answer.
    const int64_t t0 = nowSeconds();
    pinClock(t0);
    TcpClient client;
    connectNarrow(client);
    ASSERT_TRUE(client.send(repeat("help mid\n", 50) + "quit\n"));
    waitUntil([&] { return closingConnections() == 1; }, "quit was not handled");
    ASSERT_GT(queuedTotal(), static_cast<int64_t>(NetWorkingPollTCPSelect::kChunkBytes))
        << "the answers did not wait in the plug-in";
    const std::string expected = repeat(answerOf("mid.txt"), 50) + errorLine(0);
    std::string got;
    for (int64_t step = 1; queuedTotal() > 0; ++step) {
        pinClock(t0 + 20 * step);
        // Read until a chunk more has been sent, at the time just set.
        const int64_t before = queuedTotal();
        waitUntil(
            [&] {
                got += client.readAvailable(std::chrono::milliseconds(10));
                return queuedTotal() < before || client.eof();
            },
            "the queue did not move while its peer read");
        ASSERT_FALSE(client.eof()) << "closed while its peer read, 20 s after the step before; "
                                   << firstDifference(got, expected);
    }
    bool closed = false;
    got += client.readToClose(closed, Seconds(30));
    EXPECT_TRUE(got == expected) << firstDifference(got, expected);
    EXPECT_TRUE(closed && !client.reset()) << (client.reset() ? "the connection was reset" : "no end came");
}

TEST_F(QueryClose, WhatIsKeptOpenForAPeerEndsAtItsLimits) {
    // After "quit" the plug-in reads and drops what the peer still sends until its end of input;
    // a peer that sends without end is closed past a byte limit, one that neither sends nor closes
    // once the time is up. The clock stands still, so only the limit at hand can end either.
    const int64_t t0 = nowSeconds();
    pinClock(t0);
    {
        SCOPED_TRACE("a peer that keeps sending");
        TcpClient client;
        connect(client);
        ASSERT_TRUE(client.send("quit\n"));
        std::thread flood([&] {
            const std::string burst(65536, 'x');
            while (client.send(burst)) {
            }
        });
        waitUntil([&] { return closingConnections() == 0; }, "a peer that keeps sending keeps its socket open");
        // The reset that ends the flood comes after the final line.
        flood.join();
        EXPECT_EQ(client.readUntil(errorLine(0)), errorLine(0));
    }
    {
        SCOPED_TRACE("a silent peer");
        TcpClient client;
        connect(client);
        ASSERT_TRUE(client.send("quit\n"));
        waitUntil([&] { return closingConnections() == 1; }, "quit was not handled");
        pinClock(t0 + NetWorkingPollTCPSelect::kLingerSeconds);
        waitUntil([&] { return closingConnections() == 0; }, "a silent peer keeps its socket open");
        bool closed = false;
        EXPECT_EQ(client.readToClose(closed), errorLine(0));
        EXPECT_TRUE(closed && !client.reset());
    }
}

}  // namespace
