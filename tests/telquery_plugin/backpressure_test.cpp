// Backpressure per request on the query port: one read brings a hundred requests and more, yet once
// a connection's answers fill its queue the rest wait, in order, until the peer reads; the queue
// passes its bound by one answer at most. A held connection is not read at all, so what the plug-in
// keeps of its input stays within one read and a line, whether its peer reads, resets or closes its
// side.
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "networking.h"
#include "plugin_fixture.h"

namespace {

constexpr int kTopics = 8;
constexpr int kLinesPerTopic = 100;

class QueryBackpressure : public TelqueryFixture {
protected:
    void SetUp() override {
        TelqueryFixture::SetUp();
        start();
        peakQueuedTotal = plugin->function<int64_t()>("telquery_test_peakQueuedTotal");
        queuedTotal = plugin->function<int64_t()>("telquery_test_queuedTotal");
        peakKeptInput = plugin->function<size_t()>("telquery_test_peakKeptInput");
        heldConnections = plugin->function<size_t()>("telquery_test_heldConnections");
        ASSERT_TRUE(peakQueuedTotal && queuedTotal && peakKeptInput && heldConnections);
        // Help files of 3.5 KiB, each telling its own name in every line.
        const std::string folder = host->pluginFolder() + "telquery_plugin/";
        std::filesystem::create_directories(folder);
        for (int t = 0; t < kTopics; ++t) {
            std::ofstream file(folder + "bp" + std::to_string(t) + ".txt", std::ios::binary);
            file << topicLines(t, "\n");
        }
        // And one of 16 KiB.
        std::string big;
        for (int line = 0; line < 400; ++line) big += "sixteen kilobytes of help, line " + std::to_string(line) + "\n";
        std::ofstream(folder + "big.txt", std::ios::binary) << big;
    }

    static std::string topicLines(int t, const char* end) {
        std::string text;
        for (int line = 0; line < kLinesPerTopic; ++line)
            text += (line ? end : "") +
                    ("topic " + std::to_string(t) + ", line " + std::to_string(line) + " of forty bytes");
        return text;
    }
    // Request i asks for a topic in an order no short period hides, so a lost, repeated or swapped
    // answer shows.
    static int topicOf(int i) { return (i * 5 + i / kTopics) % kTopics; }
    static std::string requests(int from, int to) {
        std::string text;
        for (int i = from; i < to; ++i) text += "help bp" + std::to_string(topicOf(i)) + "\n";
        return text;
    }
    // The file's lines, each with LF CR, and the line end of the answer line; then the final line.
    std::string answer(int t) const { return topicLines(t, "\n\r") + "\n\r\n\r" + errorLine(0) + "\n\r"; }
    std::string answers(int from, int to) const {
        std::string text;
        for (int i = from; i < to; ++i) text += answer(topicOf(i));
        return text;
    }
    std::string bigAnswer() const {
        std::string text;
        for (int line = 0; line < 400; ++line)
            text += "sixteen kilobytes of help, line " + std::to_string(line) + "\n\r";
        return text + "\n\r\n\r" + errorLine(0) + "\n\r";
    }
    // A connection is read only while none of its lines are kept: what it keeps is the start of a
    // line (the requests here are shorter than "help bpN\n") and one read.
    static size_t keptInputBound() { return NetWorkingPollTCPSelect::kReceiveBytes + std::string("help bp0\n").size(); }
    // The queue may pass its bound by one answer: the text, which its string may hold in twice its
    // size, the growth of the chunk it joins, at most half a chunk, or a spare chunk it starts, at
    // most a chunk (the queue counts what its chunks hold allocated).
    size_t queueBound() const {
        return NetWorkingPollTCPSelect::kPauseReadingBytes + NetWorkingPollTCPSelect::kChunkBytes +
               2 * answer(0).size();
    }

    // The requests reached the plug-in and its queue passed the bound: it holds the rest.
    void waitUntilHeld() {
        waitUntil([&] { return peakQueuedTotal() > static_cast<int64_t>(NetWorkingPollTCPSelect::kPauseReadingBytes); },
                  "the queue never passed its bound");
    }

    // Waits until the queues hold more (or, with below, less) than `bytes` now.
    void waitForQueued(int64_t bytes, bool below, const char* what) {
        waitUntil([&] { return below ? queuedTotal() < bytes : queuedTotal() > bytes; }, what);
    }

    int64_t (*peakQueuedTotal)() = nullptr;
    int64_t (*queuedTotal)() = nullptr;
    size_t (*peakKeptInput)() = nullptr;
    size_t (*heldConnections)() = nullptr;
};

TEST_F(QueryBackpressure, RequestsKeptWhileTheQueueIsFullAreAnsweredInOrderWithMoreArrivingMeanwhile) {
    TcpClient client;
    connect(client);
    // One write: each read of it holds about 160 requests, whose answers are 660 KiB.
    ASSERT_TRUE(client.send(requests(0, 600)));
    waitUntilHeld();
    // More requests while the plug-in holds the rest of what it read: they come after it.
    ASSERT_TRUE(client.send(requests(600, 800)));
    const std::string expected = answers(0, 800);
    const std::string got = client.read(expected.size(), Seconds(60));
    EXPECT_TRUE(got == expected) << firstDifference(got, expected);
    EXPECT_LE(peakQueuedTotal(), static_cast<int64_t>(queueBound())) << "one read's answers went past the bound";
    EXPECT_EQ(ask(client, "help bp3"), "topic 3, line 0 of forty bytes") << "the connection stays open and answers";
}

TEST_F(QueryBackpressure, QuitAmongTheKeptRequestsEndsTheConnectionInItsTurn) {
    TcpClient client;
    connect(client);
    // The answers of the first 70 already fill the queue: "quit" is among what is kept.
    ASSERT_TRUE(client.send(requests(0, 100) + "quit\n" + requests(100, 150)));
    waitUntilHeld();
    bool closed = false;
    const std::string expected = answers(0, 100) + errorLine(0);
    const std::string got = client.readToClose(closed, Seconds(60));
    EXPECT_TRUE(got == expected) << firstDifference(got, expected);
    EXPECT_TRUE(closed) << "the connection stayed open after quit";
    EXPECT_LE(peakQueuedTotal(), static_cast<int64_t>(queueBound())) << "one read's answers went past the bound";
}

TEST_F(QueryBackpressure, AHeldConnectionIsIdleOnlyWhileItsKeptRequestsDoNotMove) {
    // Activity is a received chunk, or kept requests handed on after the queue drained. Two clients
    // send one read's worth of requests at t0 and nothing after, each answer 16 KiB, far more than
    // their small socket buffers take: most requests stay kept. The one that reads at t0+500 has
    // them handled then and is not idle at t0+601; the one that never reads is removed as idle, its
    // kept requests dropped.
    const int64_t t0 = nowSeconds();
    pinClock(t0);
    TcpClient moving, stuck;
    ASSERT_TRUE(moving.connectNarrow(port) && stuck.connectNarrow(port));
    for (TcpClient* client : {&moving, &stuck}) {
        ASSERT_EQ(client->read(TcpClient::greeting().size()), TcpClient::greeting());
        ASSERT_EQ(client->readLine(), "selected schandlerid=1");
    }
    std::string requests, expected;
    for (int i = 0; i < 150; ++i) {
        requests += "help big\n";
        expected += bigAnswer();
    }
    ASSERT_TRUE(moving.send(requests));
    ASSERT_TRUE(stuck.send(requests));
    const auto bothPassed = [&] {
        return peakQueuedTotal() > static_cast<int64_t>(2 * NetWorkingPollTCPSelect::kPauseReadingBytes);
    };
    ASSERT_NO_FATAL_FAILURE(waitUntil(bothPassed, "the queues never both passed their bound"));
    pinClock(t0 + 500);
    EXPECT_TRUE(moving.read(expected.size(), Seconds(60)) == expected) << "the reading client's answers";
    pinClock(t0 + 601);
    ASSERT_TRUE(runHousekeeping());
    EXPECT_EQ(ask(moving, "help bp3"), "topic 3, line 0 of forty bytes")
        << "removed though its requests moved at t0+500";
    // Long after anything of the stuck one moved, it is removed, and closed once its queue has had
    // its 30 s to drain: it got the first of its answers (the last one cut where the close came),
    // and its kept requests were dropped.
    pinClock(t0 + 1300);
    ASSERT_TRUE(runHousekeeping());
    pinClock(t0 + 1400);
    bool closed = false;
    const std::string got = stuck.readToClose(closed, Seconds(30));
    EXPECT_TRUE(closed) << "a held connection without progress for 600 s stays open";
    EXPECT_LT(got.size(), expected.size());
    EXPECT_TRUE(got == expected.substr(0, got.size())) << "the answers it got are not the first ones in order";
}

TEST_F(QueryBackpressure, EveryRequestBeforeAHalfCloseIsAnsweredInOrderThenTheConnectionCloses) {
    // A scripted user writes its requests and closes its side at once. The close is read only once
    // every request before it has been handed on, and acted on once every answer has been sent.
    struct Case {
        const char* what;
        int count;
        bool big;
        // Reads only once the plug-in holds the connection, its queue over the bound and full sockets
        // behind it (a small window keeps loopback's buffers from taking everything).
        bool lateReader;
    };
    const Case cases[] = {
        {"800 answers of 4 KiB in one write", 800, false, false},
        {"200 answers of 16 KiB", 200, true, false},
        {"100 answers of 16 KiB, read late", 100, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string sent, expected;
        for (int i = 0; i < c.count; ++i) {
            sent += c.big ? "help big\n" : requests(i, i + 1);
            expected += c.big ? bigAnswer() : answer(topicOf(i));
        }
        TcpClient client;
        if (c.lateReader) {
            ASSERT_TRUE(client.connectNarrow(port));
            ASSERT_EQ(client.read(TcpClient::greeting().size()), TcpClient::greeting());
            ASSERT_EQ(client.readLine(), "selected schandlerid=1");
        } else {
            connect(client);
        }
        ASSERT_TRUE(client.send(sent));
        ASSERT_EQ(::shutdown(client.fd(), SHUT_WR), 0);
        if (c.lateReader)
            waitForQueued(static_cast<int64_t>(NetWorkingPollTCPSelect::kPauseReadingBytes), false,
                          "the plug-in never held the connection");
        bool closed = false;
        const std::string got = client.readToClose(closed, Seconds(60));
        EXPECT_TRUE(got == expected) << firstDifference(got, expected);
        EXPECT_TRUE(closed) << "the connection stayed open after its peer closed its side";
    }
}

TEST_F(QueryBackpressure, AFastWriterThatReadsEveryAnswerIsReadOnlyAsItsRequestsAreHandled) {
    // All requests at once, far faster than their answers can go, while the client reads every
    // answer: each drain hands on a few dozen kept requests, and nothing more is read meanwhile.
    TcpClient client;
    connect(client);
    ASSERT_TRUE(client.send(requests(0, 3000)));
    const std::string expected = answers(0, 3000);
    const std::string got = client.read(expected.size(), Seconds(120));
    EXPECT_TRUE(got == expected) << firstDifference(got, expected);
    EXPECT_LE(peakKeptInput(), keptInputBound()) << "input of a held connection was read";
}

TEST_F(QueryBackpressure, HeldClientsThatResetAreClosedWithoutTheirRequestsBeingRead) {
    // Clients pipeline requests and never read; once every one is held they close with answers
    // unread, which resets the connection. What waits for the plug-in in its socket is dropped with
    // the socket, not read into memory.
    constexpr int kClients = 20;
    std::vector<TcpClient> clients(kClients);
    for (TcpClient& client : clients) {
        ASSERT_TRUE(client.connectNarrow(port));
        ASSERT_EQ(client.read(TcpClient::greeting().size()), TcpClient::greeting());
        ASSERT_EQ(client.readLine(), "selected schandlerid=1");
        // 180 KB: the first read's answers fill the queue, the rest stays in the socket.
        ASSERT_TRUE(client.send(requests(0, 20000)));
    }
    // Held: their queues passed the bound. A queue the kernel takes from goes below it again for a
    // moment, so the total is no steady sign of that.
    ASSERT_NO_FATAL_FAILURE(
        waitUntil([&] { return heldConnections() >= static_cast<size_t>(kClients); }, "not every client was held"));
    for (TcpClient& client : clients) client.close();
    waitForQueued(1, true, "a reset connection was not closed");
    EXPECT_LE(peakKeptInput(), keptInputBound()) << "requests of a reset held connection were read";
}

}  // namespace
