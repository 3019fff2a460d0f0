// The network layer alone, over real loopback sockets.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "clock.h"
#include "net_platform.h"
#include "networking.h"
#include "tcp_client.h"

namespace {

// Shared by the poll threads' callbacks and the test thread. Every field is guarded by `mutex`,
// and `changed` is notified after each update. `connected` and `pollers` stay index-aligned, so
// entry i of one belongs to entry i of the other.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> connected;
    std::vector<NetWorkingPollTCPSelect*> pollers;
    std::map<uint32_t, std::string> data;
    std::map<uint32_t, std::vector<int32_t>> chunkSizes;
    std::vector<uint32_t> lost;

    template <class Pred>
    bool waitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate runs with the lock held, so it may read the fields directly. On timeout
        // the predicate's last result is returned.
        return changed.wait_for(lock, limit, [&] { return pred(); });
    }
};

// For what no callback reports (a socket's state): looks every millisecond, up to `limit`.
template <class Pred>
bool pollFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A global, because the error callback is a plain function pointer and takes no user pointer.
std::vector<std::string> g_errors;
std::mutex g_errorMutex;
void collectError(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    g_errors.push_back(text);
}

// The callback owns `buffer` and frees it with delete[]. Each chunk's length is kept so a test can
// check the chunk bound. Notification happens after the lock is released.
void onData(char* buffer, int32_t length, uint32_t id, const PeerAddress&, void* user) {
    auto* events = static_cast<Events*>(user);
    {
        std::lock_guard<std::mutex> lock(events->mutex);
        events->data[id].append(buffer, static_cast<size_t>(length));
        events->chunkSizes[id].push_back(length);
    }
    delete[] buffer;
    events->changed.notify_all();
}

// Returning true accepts the connection. The poller is stored beside the id so pollerOf can find
// it.
bool onNew(uint32_t id, const PeerAddress&, void* user, NetWorkingPollTCPSelect* poller) {
    auto* events = static_cast<Events*>(user);
    {
        std::lock_guard<std::mutex> lock(events->mutex);
        events->connected.push_back(id);
        events->pollers.push_back(poller);
    }
    events->changed.notify_all();
    return true;
}

void onLost(uint32_t id, const PeerAddress&, void* user) {
    auto* events = static_cast<Events*>(user);
    {
        std::lock_guard<std::mutex> lock(events->mutex);
        events->lost.push_back(id);
    }
    events->changed.notify_all();
}

class NetWorkingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 is set for listening; the bound port is read back afterwards and must be nonzero.
        telquery_helpers::setListenPort(0);
        network.reset(new NetWorking(&collectError));
        NetWorkingCallbacks callbacks;
        callbacks.data = &onData;
        callbacks.newConnection = &onNew;
        callbacks.lost = &onLost;
        ASSERT_NE(network->createListener(callbacks, &events, "127.0.0.1"), telquery_net::kInvalidSocket);
        port = telquery_helpers::lastBoundPort();
        ASSERT_NE(port, 0);
    }

    // Connects and waits until the layer announced the connection; returns its id.
    uint32_t connect(TcpClient& client) {
        // The count is taken before connecting, so a callback that arrives at once is still seen
        // as new.
        size_t before;
        {
            std::lock_guard<std::mutex> lock(events.mutex);
            before = events.connected.size();
        }
        EXPECT_TRUE(client.connect(port));
        EXPECT_TRUE(events.waitFor([&] { return events.connected.size() > before; })) << "no new-connection callback";
        std::lock_guard<std::mutex> lock(events.mutex);
        // The newest entry is this connection, since the wait ended as soon as the count grew.
        return events.connected.back();
    }

    NetWorkingPollTCPSelect* pollerOf(uint32_t id) {
        std::lock_guard<std::mutex> lock(events.mutex);
        for (size_t i = 0; i < events.connected.size(); ++i)
            if (events.connected[i] == id)
                return events.pollers[i];
        return nullptr;
    }

    // No terminator is added. The poller takes the buffer; the unknown-id test relies on it being
    // freed there.
    static char* copy(const std::string& text) {
        char* buffer = new char[text.size()];
        std::memcpy(buffer, text.data(), text.size());
        return buffer;
    }

    // Declared before `network`, so `network` is destroyed first, and no callback can reach an
    // `events` that is already gone.
    Events events;
    std::unique_ptr<NetWorking> network;
    uint16_t port = 0;
};

TEST_F(NetWorkingTest, IdsRiseByOneAndEmptyPollersAreFilledInOrder) {
    TcpClient a, b, c;
    // For example, ids 7, 8 and 9 for a, b and c.
    uint32_t ida = connect(a), idb = connect(b), idc = connect(c);
    EXPECT_EQ(idb, ida + 1);
    EXPECT_EQ(idc, idb + 1);
    std::set<NetWorkingPollTCPSelect*> distinct{pollerOf(ida), pollerOf(idb), pollerOf(idc)};
    EXPECT_EQ(distinct.size(), 3u) << "each of the first connections goes to an empty poller";
}

TEST_F(NetWorkingTest, ALingeringConnectionCountsWhereTheNextOneGoes) {
    // Its peer stays silent after the close, so it lingers (the clock stands still).
    telquery_helpers::pinClock(telquery_helpers::nowSeconds());
    TcpClient a;
    uint32_t ida = connect(a);
    NetWorkingPollTCPSelect* first = pollerOf(ida);
    first->closeConnection(ida);
    ASSERT_EQ(network->countConnections(NetWorkingPollTCPSelect::Census::Lingering), 1u);
    TcpClient b;
    uint32_t idb = connect(b);
    telquery_helpers::releaseClock();
    EXPECT_NE(pollerOf(idb), first) << "a new connection went to the poller whose only socket lingers";
}

TEST_F(NetWorkingTest, AcceptedSocketsSendWithoutDelay) {
    TcpClient client;
    connect(client);
    // The client's end of the connection tells the server's port; the server's socket is found by
    // it in this process's descriptors.
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    // The server's accepted socket is the one whose peer port is this client's local port.
    // Descriptors 3 to 4095 are searched; the client's own descriptor is skipped.
    ASSERT_EQ(::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
    bool found = false;
    for (int fd = 3; fd < 4096 && !found; ++fd) {
        sockaddr_in remote{};
        socklen_t remoteLength = sizeof(remote);
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0 ||
            remote.sin_port != peer.sin_port || fd == client.fd())
            continue;
        found = true;
        int noDelay = 0;
        socklen_t optionLength = sizeof(noDelay);
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &optionLength), 0);
        EXPECT_NE(noDelay, 0) << "the accepted socket holds partial segments back (Nagle)";
    }
    EXPECT_TRUE(found) << "the accepted socket was not found";
}

TEST_F(NetWorkingTest, TheSocketSeamTellsUnreadInputAndAcknowledgedOutput) {
    // A pair of sockets of our own: the listener's accepted end shut down after data the narrow
    // peer has not read yet.
    using namespace telquery_net;
    // Uses the socket functions directly, without NetWorking or its poll threads.
    SocketHandle listener = openTcpSocket();
    uint32_t loopback = 0;
    ASSERT_TRUE(parseIPv4("127.0.0.1", loopback));
    ASSERT_TRUE(bindIPv4(listener, loopback, 0) && listenOn(listener));
    TcpClient peer;
    ASSERT_TRUE(peer.connectNarrow(localPort(listener)));
    PeerAddress address;
    SocketHandle ours = acceptFrom(listener, address);
    closeSocket(listener);
    ASSERT_NE(ours, kInvalidSocket);
    EXPECT_EQ(unreadBytes(ours), 0);
    ASSERT_TRUE(peer.send("12345"));
    // The result is not asserted here; the EXPECT_EQ on the next line checks it.
    pollFor([&] { return unreadBytes(ours) == 5; });
    EXPECT_EQ(unreadBytes(ours), 5);
    char scratch[16];
    EXPECT_EQ(receiveBytes(ours, scratch, sizeof(scratch)), 5);
    EXPECT_EQ(unreadBytes(ours), 0);
    // More than the peer's window: most of it waits unacknowledged until the peer reads.
    const std::string data(64 * 1024, 'x');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t sent = 0;
    // Sends in pieces, pausing 1 ms between partial sends, and stops after 10 s. `sent` may
    // therefore end below 64 KiB, and the later checks compare against `sent`.
    while (sent < data.size()) {
        int n = sendBytes(ours, data.data() + sent, static_cast<int>(data.size() - sent));
        ASSERT_GT(n, 0) << "the send side took too little";
        sent += static_cast<size_t>(n);
        if (sent < data.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (std::chrono::steady_clock::now() > deadline) break;
    }
    ASSERT_TRUE(shutdownSend(ours));
    // The peer has not read yet, so data sent before the shutdown is still unacknowledged.
    EXPECT_FALSE(sentDataAcknowledged(ours)) << "unread data counted as acknowledged";
    bool closed = false;
    // The peer reads everything up to the close, which must come to exactly `sent` bytes.
    EXPECT_EQ(peer.readToClose(closed, std::chrono::seconds(10)).size(), sent);
    EXPECT_TRUE(closed);
    pollFor([&] { return sentDataAcknowledged(ours); });
    EXPECT_TRUE(sentDataAcknowledged(ours)) << "what the peer read is not counted as acknowledged";
    closeSocket(ours);
}

TEST_F(NetWorkingTest, LargeSendArrivesInChunksOfAtMost1500InOrder) {
    TcpClient client;
    uint32_t id = connect(client);
    std::string payload;
    // 4000 bytes of a..z repeated. Under the 1500-byte bound they arrive as at least three chunks,
    // since 4000 / 1500 rounds up to 3.
    for (int i = 0; i < 4000; ++i)
        payload += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(client.send(payload));
    // operator[] creates an empty entry for the id if none exists, so the predicate is valid
    // before any data arrives.
    ASSERT_TRUE(events.waitFor([&] { return events.data[id].size() == payload.size(); })) << "data did not arrive";
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.data[id], payload);
    for (int32_t size : events.chunkSizes[id])
        EXPECT_LE(size, 1500);
}

TEST_F(NetWorkingTest, PeerCloseGivesOneLostCallback) {
    TcpClient client;
    uint32_t id = connect(client);
    client.close();
    ASSERT_TRUE(events.waitFor([&] { return !events.lost.empty(); })) << "no lost callback";
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.lost, std::vector<uint32_t>{id});
}

TEST_F(NetWorkingTest, CloseOnRequestSendsQueuedBytesInOrderThenClosesWithoutLostCallback) {
    TcpClient client;
    uint32_t id = connect(client);
    NetWorkingPollTCPSelect* poller = pollerOf(id);
    // More than the socket buffers hold, so most of it waits in the queue.
    std::string expected;
    // 64 blocks of 64 KiB each, 4 MiB in all. Each block has its own letter, cycling through A..Z,
    // so any reordering shows in the comparison.
    for (int i = 0; i < 64; ++i) {
        std::string block(64 * 1024, static_cast<char>('A' + i % 26));
        expected += block;
        poller->send(copy(block), static_cast<uint32_t>(block.size()), id);
    }
    poller->closeConnection(id);
    // Sent after the close: must not arrive.
    poller->send(copy("late"), 4, id);
    bool closed = false;
    std::string got = client.readToClose(closed, std::chrono::seconds(20));
    EXPECT_TRUE(closed) << "connection not closed after the queue drained";
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "queued bytes out of order";
    std::lock_guard<std::mutex> lock(events.mutex);
    // Closing on request does not report the connection as lost.
    EXPECT_TRUE(events.lost.empty());
}

TEST_F(NetWorkingTest, DrainingCloseEndsAtOnceWhenThePeerResets) {
    // The clock stands still, so only the reset can end the drain.
    telquery_helpers::pinClock(telquery_helpers::nowSeconds());
    TcpClient client;
    uint32_t id = connect(client);
    NetWorkingPollTCPSelect* poller = pollerOf(id);
    // More than the socket buffers take, less than the queue's bound.
    std::string block(1024 * 1024, 'x');
    // 6 blocks of 1 MiB, 6 MiB queued.
    for (int i = 0; i < 6; ++i)
        poller->send(copy(block), static_cast<uint32_t>(block.size()), id);
    poller->closeConnection(id);
    // One socket left means the close is still draining the queue.
    ASSERT_EQ(poller->socketCount(), 1u) << "the queue should still be draining";
    linger reset{1, 0};
    // SO_LINGER with a zero timeout makes close() send a reset instead of a normal close.
    ASSERT_EQ(::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)), 0);
    client.close();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 10 ms for up to 10 s; the pinned clock cannot end the drain, so only the reset
    // can.
    while (poller->socketCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    telquery_helpers::releaseClock();
    EXPECT_EQ(poller->socketCount(), 0u) << "a reset connection kept draining";
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_TRUE(events.lost.empty()) << "closed on request: no lost callback";
}

TEST_F(NetWorkingTest, AHeldConnectionThatResetsIsClosedWithoutBeingRead) {
    TcpClient client;
    uint32_t id = connect(client);
    NetWorkingPollTCPSelect* poller = pollerOf(id);
    // More than the socket buffers take, so the queue stays over the bound and its owner holds it.
    std::string block(1024 * 1024, 'x');
    for (int i = 0; i < 6; ++i)
        poller->send(copy(block), static_cast<uint32_t>(block.size()), id);
    // The hold is taken after the sends, while the queue is over its bound.
    ASSERT_TRUE(poller->holdInputWhileFull(id));
    ASSERT_TRUE(client.send("kept in the socket\n"));
    linger reset{1, 0};
    ASSERT_EQ(::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)), 0);
    client.close();
    ASSERT_TRUE(events.waitFor([&] { return !events.lost.empty(); })) << "the reset connection was not closed";
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.lost, std::vector<uint32_t>{id});
    // Empty, because the line sent after the hold was never read before the reset closed the
    // connection.
    EXPECT_EQ(events.data[id], "") << "a held connection was read";
}

TEST_F(NetWorkingTest, PeerThatStopsReadingIsDroppedOnceTheQueueOverflows) {
    TcpClient client;
    uint32_t id = connect(client);
    NetWorkingPollTCPSelect* poller = pollerOf(id);
    // Well past the queue's bound plus what the socket buffers take (their send side grows to
    // several MiB while the poll thread keeps writing).
    std::string block(1024 * 1024, 'x');
    // 32 MiB from 32 blocks of 1 MiB.
    for (int i = 0; i < 32; ++i)
        poller->send(copy(block), static_cast<uint32_t>(block.size()), id);
    ASSERT_TRUE(events.waitFor([&] { return !events.lost.empty(); })) << "overflowing connection was not dropped";
    // The dropped connection's socket is gone from its poller.
    EXPECT_EQ(poller->socketCount(), 0u);
}

TEST_F(NetWorkingTest, AllQueuesTogetherStayWithinTheirBound) {
    // Peers that never read, each sent the same in turn: the total bound is reached while every
    // queue is far below its own bound, so whatever is closed was closed for the total.
    const int kPeers = 24;
    std::vector<std::unique_ptr<TcpClient>> clients;
    std::vector<uint32_t> ids;
    for (int i = 0; i < kPeers; ++i) {
        clients.emplace_back(new TcpClient);
        ids.push_back(connect(*clients.back()));
    }
    // Each round sends one 512 KiB block to each of the 24 peers, 12 MiB per round.
    const std::string block(512 * 1024, 'x');
    size_t sentEach = 0;
    auto anyLost = [&] {
        std::lock_guard<std::mutex> lock(events.mutex);
        return !events.lost.empty();
    };
    // Stops at the first lost connection, or once each peer has been sent as much as one queue's
    // bound.
    while (!anyLost() && sentEach < NetWorkingPollTCPSelect::kMaxQueuedBytes) {
        for (uint32_t id : ids) {
            pollerOf(id)->send(copy(block), static_cast<uint32_t>(block.size()), id);
            ASSERT_LE(network->queuedTotal(), static_cast<int64_t>(NetWorking::kMaxTotalQueuedBytes)) << "after a send the total is within its bound";
        }
        sentEach += block.size();
    }
    ASSERT_TRUE(events.waitFor([&] { return !events.lost.empty(); })) << "nothing closed for the total bound";
    // Each peer was sent less than its own queue's bound, so the close came from the total bound.
    EXPECT_LT(sentEach, NetWorkingPollTCPSelect::kMaxQueuedBytes) << "closed by its own bound, not the total's";
    // What is left drains or goes with its connection: the count comes back to nothing.
    clients.clear();
    EXPECT_TRUE(events.waitFor([&] { return events.lost.size() == static_cast<size_t>(kPeers); })) << "not every connection ended";
    EXPECT_EQ(network->queuedTotal(), 0);
}

TEST_F(NetWorkingTest, SendToUnknownIdAndBadListenAddressAreHandled) {
    TcpClient client;
    uint32_t id = connect(client);
    // No connection has this id, so the block is dropped and its buffer freed.
    pollerOf(id)->send(copy("x"), 1, id + 1000);  // freed silently
    NetWorkingCallbacks callbacks;
    {
        std::lock_guard<std::mutex> lock(g_errorMutex);
        g_errors.clear();
    }
    // A host name instead of a numeric address fails to create the listener and reports an error
    // text.
    EXPECT_EQ(network->createListener(callbacks, nullptr, "localhost"), telquery_net::kInvalidSocket);
    std::lock_guard<std::mutex> lock(g_errorMutex);
    ASSERT_FALSE(g_errors.empty());
    // rfind from position 0 returns 0 only when the text begins with this prefix.
    EXPECT_EQ(g_errors.back().rfind("bind convert throw: ", 0), 0u) << g_errors.back();
}

TEST_F(NetWorkingTest, DestructionClosesEveryConnectionWithoutCallbacks) {
    TcpClient a, b;
    connect(a);
    connect(b);
    // Destroying the layer closes both sockets: each client reads to the close, and no lost
    // callback runs.
    network.reset();
    bool closedA = false, closedB = false;
    a.readToClose(closedA);
    b.readToClose(closedB);
    EXPECT_TRUE(closedA && closedB);
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_TRUE(events.lost.empty());
}

}  // namespace
