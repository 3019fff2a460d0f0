// The TCP server under the query plug-in's connection manager: listening sockets, one listener
// thread, ten poller threads. It moves bytes and numbers connections; it knows nothing of lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net_platform.h"
#include "thread_spawn.h"

namespace telquery_helpers {
// The port every listener binds. The plug-in keeps 25639; in-process tests choose their own
// (0 lets the system pick one; lastBoundPort() then tells which).
constexpr uint16_t kDefaultListenPort = 25639;
void setListenPort(uint16_t port);
uint16_t listenPort();
uint16_t lastBoundPort();
}  // namespace telquery_helpers

class NetWorking;
class NetWorkingPollTCPSelect;
using telquery_net::PeerAddress;

struct NetWorkingCallbacks {
    // Owns the buffer (array delete).
    void (*data)(char* buffer, int32_t length, uint32_t connectionId, const PeerAddress& peer, void* user) = nullptr;
    bool (*newConnection)(uint32_t connectionId, const PeerAddress& peer, void* user,
                          NetWorkingPollTCPSelect* poller) = nullptr;
    // At most once per connection and never after a close the owner asked for, with no lock held:
    // the socket failed, the queue passed its bound, or the peer closed its side. After the peer's
    // close the answers already queued still go out, then the connection closes.
    void (*lost)(uint32_t connectionId, const PeerAddress& peer, void* user) = nullptr;
    // Poll thread: the queue of a connection whose input the owner held (holdInputWhileFull) is
    // back within kPauseReadingBytes, so the owner hands on what it kept. Nothing of the connection
    // is read before this call.
    void (*drained)(uint32_t connectionId, const PeerAddress& peer, void* user) = nullptr;
};

struct SocketRecord {
    // Queued lines share chunks, so a queue of short lines costs what it holds, not an allocation
    // per line.
    struct Chunk {
        std::string data;
        size_t offset = 0;  // bytes of it already sent
    };
    telquery_net::SocketHandle socket = telquery_net::kInvalidSocket;
    PeerAddress peer;
    NetWorkingCallbacks callbacks;
    std::deque<Chunk> sendQueue;
    // What the queue's chunks hold allocated (capacity, not length): what every bound counts.
    size_t queuedBytes = 0;
    void* user = nullptr;
    uint32_t connectionId = 0;
    int64_t closeTime = 0;
    bool closeAfterDrain = false;
    int64_t drainDeadline = 0;
    bool closedByRequest = false;
    bool announced = false;
    // On the poller's list of records whose queue it writes at its next chance.
    bool flushPending = false;
    // The poll thread ends the connection as lost: the peer stopped reading and the queue grew past
    // its bound, or a send failed (the peer reset the connection).
    bool lost = false;
    // A send failed: nothing more reaches the peer, so the close need not wait for it.
    bool broken = false;
    // The peer's end of input has been read: nothing more can come from it.
    bool peerClosed = false;
    // Our side is shut down and what the peer still sends is read and dropped until its end of input
    // (or a limit), so that closing the socket does not reset the connection and discard answers
    // still on their way. Off m_Sockets from then on.
    bool lingering = false;
    int64_t lingerDeadline = 0;
    size_t lingerDiscarded = 0;
    // When the linger began or its peer last sent something: a full linger table makes room with
    // the connection quiet longest (makeLingerRoom).
    std::chrono::steady_clock::time_point lingerQuietSince;
    // The owner keeps lines of it until its queue drains; it is not read meanwhile. Set until the
    // owner has been told of the drain (handOnDrained), not merely when the drain is seen.
    bool inputHeld = false;
    // On m_DrainedList, which holds a connection once.
    bool drainNoted = false;
};
using SocketRecordPtr = std::shared_ptr<SocketRecord>;

class NetWorkingPollTCPSelect {
public:
    // A peer that stops reading cannot make us hold more than this for it.
    static constexpr size_t kMaxQueuedBytes = 8u * 1024u * 1024u;
    // Above this much unsent output no further request of a connection is handed on and its input
    // is not read: its requests wait in the kernel, not in our memory, until the peer reads its
    // answers.
    static constexpr size_t kPauseReadingBytes = 256u * 1024u;
    // One read of a connection takes at most this much.
    static constexpr size_t kReceiveBytes = 1500;
    // Short lines are gathered into chunks of up to this size.
    static constexpr size_t kChunkBytes = 64u * 1024u;
    // Sent chunks of at least half that size kept for reuse, per poller: a steady stream of answers
    // then allocates nothing, and no drain hands memory back to the system to fault it in again.
    static constexpr size_t kSpareChunks = 4;
    // A close that waits for the queue to drain gives up once nothing has been sent for this long.
    static constexpr int64_t kMaxDrainSeconds = 30;
    // A lingering close reads and drops at most this much of the peer's input, for at most this
    // long, on at most this many connections of a poller at once; past the time or the bytes the
    // socket is closed at once. A close that finds the table full takes the place of a lingering
    // connection whose close costs its peer nothing (makeLingerRoom), or else closes at once.
    static constexpr size_t kLingerBytes = 1024u * 1024u;
    static constexpr int64_t kLingerSeconds = 5;
    static constexpr size_t kMaxLingering = 32;
    // How often a send is tried on connections that are not read and whose output waits.
    static constexpr int kProbeMs = 1000;

    explicit NetWorkingPollTCPSelect(NetWorking* owner);
    ~NetWorkingPollTCPSelect();

    // Takes ownership of the buffer in every case. On the poll thread (answers to what it read) it
    // only queues, and the poll thread writes once the callback has returned, with none of the
    // caller's locks held. Another thread writes at once when nothing waits before it, else
    // queues and wakes the poll thread. Each connection's bytes keep the order of the calls.
    void send(char* buffer, uint32_t length, uint32_t connectionId);
    void send(std::string&& data, uint32_t connectionId);
    void closeConnection(uint32_t connectionId);
    size_t socketCount();
    // What the listener balances: open connections and lingering ones. Both take room of this
    // poller's, and a lingering one holds a place in its linger table for up to kLingerSeconds.
    size_t load();

    // The owner asks before it hands on each request of a connection. True when the connection's
    // queue is over kPauseReadingBytes: the owner keeps that request and the rest of its input,
    // and the poll thread calls `drained` once the queue is back within the bound. So a queue
    // grows past the bound by one answer at most, however many requests one read brought.
    bool holdInputWhileFull(uint32_t connectionId);

    // Listener thread only.
    void addSocket(const SocketRecordPtr& record);
    void markAnnounced(const SocketRecordPtr& record);

    // The connection with the most queued bytes (0 and no id when none has any).
    size_t largestQueue(uint32_t& connectionId);
    // Drops the connection's queue and ends it as lost, like one whose own bound was passed.
    void dropOverflowing(uint32_t connectionId);

    // Stops and joins the poll thread, then closes every socket without any callback or lingering.
    void stop();

    // For tests: connections held (not read until their queue drains: their owner keeps input of
    // them, or their queue passed the bound), closing (draining their queue or lingering), or
    // lingering only.
    enum class Census { Held, Closing, Lingering };
    size_t countConnections(Census which);

private:
    // Not read for backpressure; the caller holds m_Mutex.
    static bool isHeld(const SocketRecord& record);

    // What one pass of the poll thread works on, kept from pass to pass so nothing is allocated.
    struct PassState {
        std::vector<telquery_net::WaitEntry> entries;
        std::vector<SocketRecordPtr> watched;
        // Whether each watched socket's input was asked for.
        std::vector<bool> reading;
        std::vector<SocketRecordPtr> toClose;
        std::vector<SocketRecordPtr> writable;
        std::vector<SocketRecordPtr> readable;
        std::vector<SocketRecordPtr> broken;
        std::vector<SocketRecordPtr> lingerEnded;
        // Waits that end on the clock: a drain's or a linger's limit.
        bool anyDeadline = false;
        bool drainedWaiting = false;
        // A connection that is not read has output waiting.
        bool anyUnreadWaiting = false;
    };

    void pollThread();
    // The steps of one pass. Returns false when the pass closed connections and must start over.
    bool collectWaitSet(PassState& pass);
    // Waits; false when nothing is to be handled.
    bool waitForEvents(PassState& pass);
    void sortEvents(PassState& pass);
    void handleEvents(PassState& pass);
    // Reads one chunk from the connection and hands it on (a lingering one: discardLingering).
    void readFrom(const SocketRecordPtr& record);
    // Reads and drops what a lingering connection's peer sent; ends the linger at its end of input,
    // an error or the byte limit.
    void discardLingering(const SocketRecordPtr& record);
    // The peer closed its side: the queue drains, then the connection closes.
    void endAfterPeerClosed(const SocketRecordPtr& record);
    // Lets the owner hand on the input it kept for connections whose queue has drained, then
    // writes the answers.
    void handOnDrained();
    // Once every kProbeMs: tries to write to the connections that are not read and whose output
    // waits on a full socket. Where the wait reports no reset on a socket it is not asked to read
    // (Windows' select), the failed send is what finds a peer that reset.
    void probeUnread(PassState& pass);

    // Under m_Mutex: the queue's bookkeeping, here and in the plug-in-wide count.
    void appendToQueue(SocketRecord& record, std::string&& data, size_t offset = 0);
    // A sent chunk goes back to the spares, or is freed when they are full or it is small.
    void recycleChunk(std::string&& chunk);
    void setQueued(SocketRecord& record, size_t bytes);
    void clearQueue(SocketRecord& record);
    // Ends the poll thread's wait unless the caller is the poll thread itself.
    void wake();
    void queueFlush(const SocketRecordPtr& record);
    // Poll thread: writes the queues of the records that got data since the last time.
    void flushPending();
    // Writes as much of the queue as the socket takes; then closes a drained closing connection or
    // notes a drained held one.
    void resend(const SocketRecordPtr& record);
    void writeQueue(SocketRecord& record);
    // Under m_Mutex: a send failed for good; the poll thread ends the connection as lost.
    void endAfterFailedSend(SocketRecord& record, const char* what, int error);
    // Ends the connection: its queue is dropped and, unless the peer closed it first, the lost
    // callback follows (once). `Gracefully` (a close we decide on) lingers, so that what the kernel
    // still has to send reaches the peer; `Now` (a reset or a failure) closes the socket at once.
    enum class Close { Now, Gracefully };
    void closeSocket(const SocketRecordPtr& record, Close how = Close::Now);
    // Under m_Mutex: shuts our side down and starts lingering; false when it cannot.
    bool startLinger(const SocketRecordPtr& record);
    // Under m_Mutex, with the linger table full: closes the lingering connection quiet longest
    // among those whose close costs their peer nothing (nothing of theirs unread, every byte we
    // sent acknowledged). False when none qualifies.
    bool makeLingerRoom();
    // Under m_Mutex: closes the socket; the record joins m_Closed.
    void release(const SocketRecordPtr& record);
    // Under m_Mutex: a linger is over.
    void endLinger(const SocketRecordPtr& record);
    void purgeClosed();
    void reportError(const std::string& text);

    std::list<SocketRecordPtr> m_Closed;
    std::map<uint32_t, SocketRecordPtr> m_Sockets;
    std::vector<SocketRecordPtr> m_FlushList;
    // Held connections whose queue drained since handOnDrained last ran.
    std::vector<SocketRecordPtr> m_DrainedList;
    // Connections closing gracefully (see SocketRecord::lingering), oldest first.
    std::vector<SocketRecordPtr> m_Lingering;
    std::vector<std::string> m_SpareChunks;
    NetWorking* m_Owner;
    std::recursive_mutex m_Mutex;
    std::atomic<bool> m_Stop{false};
    telquery_net::Waker m_Waker;
    // Set by the first signal since the poll thread last emptied the wake-up; later ones skip the
    // system call.
    std::atomic<bool> m_WakePending{false};
    std::unique_ptr<telquery_helpers::ThreadSpawn<NetWorkingPollTCPSelect>> m_Thread;
    // Poll thread only.
    std::chrono::steady_clock::time_point m_NextProbe;
};

class NetWorking {
public:
    using ErrorCallback = void (*)(const std::string& text);
    // The owner's log (text, level); unlike the error texts, what goes there is shown to the user.
    using LogCallback = void (*)(const std::string& text, int level);
    static constexpr int kPollerCount = 10;
    // All connections together hold no more queued output than this; beyond it the connection
    // with the largest queue is closed first.
    static constexpr size_t kMaxTotalQueuedBytes = 64u * 1024u * 1024u;
    static constexpr int kReceiveBufferBytes = 262144;
    static constexpr int kWaitMs = 100;

    explicit NetWorking(ErrorCallback errorCallback, LogCallback log = nullptr);
    ~NetWorking();
    NetWorking(const NetWorking&) = delete;
    NetWorking& operator=(const NetWorking&) = delete;

    // Returns the listening socket's handle, or -1.
    telquery_net::SocketHandle createListener(const NetWorkingCallbacks& callbacks, void* user,
                                              const std::string& address);

    static std::string socketErrorText(int code) { return telquery_net::errorText(code); }
    void reportError(const std::string& text);
    // Keeps a socket from the client's child processes; the first failure is logged.
    void keepFromChildren(telquery_net::SocketHandle socket);

    // Pollers: the change of a queue's size.
    void addQueued(int64_t delta);
    // Closes the largest queues until the total is within its bound. Any thread, no poller lock
    // held.
    void enforceTotalBound();
    int64_t queuedTotal() const { return m_QueuedTotal.load(); }
    // The most all queues held together so far (for benchmarks and tests).
    int64_t peakQueuedTotal() const { return m_PeakQueuedTotal.load(); }
    // For tests: see NetWorkingPollTCPSelect::countConnections.
    size_t countConnections(NetWorkingPollTCPSelect::Census which);

private:
    struct Accepted {
        SocketRecordPtr record;
        NetWorkingPollTCPSelect* poller;
    };

    void listenThread();
    // The steps of one pass: the listeners to wait on, the wait, the accepts, the announcements.
    // Returns false when the listener has nothing to accept this time.
    bool waitForListeners(std::vector<telquery_net::WaitEntry>& entries);
    // Returns true when an accept failed for lack of resources.
    bool acceptReady(const std::vector<telquery_net::WaitEntry>& entries, std::vector<Accepted>& accepted);
    SocketRecordPtr acceptOne(telquery_net::SocketHandle listener, const SocketRecord& listenerRecord);
    void announce(std::vector<Accepted>& accepted);
    NetWorkingPollTCPSelect* choosePoller();
    void wakeListener();

    ErrorCallback m_ErrorCallback;
    LogCallback m_Log;
    std::atomic<bool> m_InheritFailureLogged{false};
    std::atomic<bool> m_NoDelayFailureLogged{false};
    std::vector<std::unique_ptr<NetWorkingPollTCPSelect>> m_Pollers;
    std::map<telquery_net::SocketHandle, SocketRecordPtr> m_Listeners;
    std::recursive_mutex m_Mutex;
    std::unique_ptr<telquery_helpers::ThreadSpawn<NetWorking>> m_ListenThread;
    std::atomic<bool> m_Stop{false};
    std::atomic<int64_t> m_QueuedTotal{0};
    std::atomic<int64_t> m_PeakQueuedTotal{0};
    // One thread at a time enforces the total; the others go on.
    std::mutex m_BoundMutex;
    bool m_Started = false;
    telquery_net::Waker m_Waker;
};
