// Closes the plug-in decides on, seen from the peer: every answer sent before the close arrives, the
// final line included, then a clean end of input, also when the peer still sends after the plug-in
// decided to close (closing a socket with unread input would reset the connection and discard what
// the kernel had not delivered yet). A drain is given up only once its peer stops reading.
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "networking.h"
#include "plugin_fixture.h"

namespace {

class QueryClose : public TelqueryFixture {
protected:
    void SetUp() override {
        TelqueryFixture::SetUp();
        start();
        closingConnections = plugin->function<size_t()>("telquery_test_closingConnections");
        queuedTotal = plugin->function<int64_t()>("telquery_test_queuedTotal");
        ASSERT_TRUE(closingConnections && queuedTotal);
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

    size_t (*closingConnections)() = nullptr;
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
        TcpClient client;
        connectNarrow(client);
        // From a thread of its own: a send that waits for room must not hold the reading back.
        std::thread writer([&] { client.send(c.sent); });
        if (c.readOnceClosing) waitUntil([&] { return closingConnections() == 1; }, "the plug-in never closed");
        bool closed = false;
        const std::string got = client.readToClose(closed, Seconds(60));
        writer.join();
        EXPECT_TRUE(got == c.expected) << firstDifference(got, c.expected);
        EXPECT_TRUE(closed && !client.reset()) << (client.reset() ? "the connection was reset" : "no end came");
        // The peer's close ends what the plug-in kept open for it.
        client.close();
        waitUntil([&] { return closingConnections() == 0; }, "the closed connection's socket stayed open");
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
