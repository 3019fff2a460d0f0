#include "networking.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "clock.h"

namespace telquery_helpers {
namespace {
std::atomic<uint16_t> g_listenPort{kDefaultListenPort};
std::atomic<uint16_t> g_lastBoundPort{0};
}  // namespace
void setListenPort(uint16_t port) { g_listenPort.store(port); }
uint16_t listenPort() { return g_listenPort.load(); }
uint16_t lastBoundPort() { return g_lastBoundPort.load(); }
static void noteBoundPort(uint16_t port) { g_lastBoundPort.store(port); }
}  // namespace telquery_helpers

namespace {

// A closed record stays on m_Closed for 10 s, until a later close on its poller purges it. Ids are
// never reused and every pass and writer holds its own reference, so no safety rests on the delay: it
// only decides when a closed connection's memory goes, and the ordering that matters is the other way
// round (the socket is closed and the record leaves m_Sockets before it joins m_Closed).
constexpr int64_t kClosedKeepSeconds = 10;

// Connection ids are unique over all pollers and never given twice.
std::mutex g_lastIdMutex;
uint32_t g_lastId = 0;

uint32_t nextConnectionId() {
    std::lock_guard<std::mutex> lock(g_lastIdMutex);
    return ++g_lastId;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The poller whose poll thread this is (null on every other thread).
thread_local const NetWorkingPollTCPSelect* t_servingPoller = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// NetWorking

NetWorking::NetWorking(ErrorCallback errorCallback, LogCallback log) : m_ErrorCallback(errorCallback), m_Log(log) {
    int error = 0;
    if (!telquery_net::startup(error)) {
        reportError("WSAStartup throw: " + socketErrorText(error));
        return;
    }
    m_Started = true;
    // Without a wake-up the listener falls back to waking every 100 ms to see its stop flag.
    if (telquery_net::openWaker(m_Waker)) keepFromChildren(m_Waker.readEnd);
    for (int i = 0; i < kPollerCount; ++i) m_Pollers.emplace_back(new NetWorkingPollTCPSelect(this));
    m_ListenThread.reset(new telquery_helpers::ThreadSpawn<NetWorking>(this, &NetWorking::listenThread));
}

NetWorking::~NetWorking() {
    m_Stop = true;
    wakeListener();
    m_ListenThread.reset();
    for (auto& poller : m_Pollers) poller->stop();
    m_Pollers.clear();
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        for (auto& entry : m_Listeners) telquery_net::closeSocket(entry.second->socket);
        m_Listeners.clear();
    }
    telquery_net::closeWaker(m_Waker);
    if (m_Started) telquery_net::cleanup();
}

void NetWorking::wakeListener() {
    if (m_Waker.valid()) telquery_net::signalWaker(m_Waker);
}

void NetWorking::reportError(const std::string& text) {
    if (m_ErrorCallback) m_ErrorCallback(text);
}

void NetWorking::keepFromChildren(telquery_net::SocketHandle socket) {
    // Once: a system that refuses it for one socket refuses it for every one.
    if (!telquery_net::keepFromChildren(socket) && !m_InheritFailureLogged.exchange(true) && m_Log)
        m_Log("a socket could not be kept from child processes: " + socketErrorText(telquery_net::lastError()), 2);
}

telquery_net::SocketHandle NetWorking::createListener(const NetWorkingCallbacks& callbacks, void* user,
                                                      const std::string& address) {
    using namespace telquery_net;
    if (!m_Started) {
        reportError("socket throw: " + socketErrorText(0));
        return kInvalidSocket;
    }
    SocketHandle s = openTcpSocket();
    if (s == kInvalidSocket) {
        reportError("socket throw: " + socketErrorText(lastError()));
        return kInvalidSocket;
    }
    keepFromChildren(s);
    uint32_t ip = 0;
    if (!parseIPv4(address, ip)) {
        reportError("bind convert throw: " + socketErrorText(lastError()));
        closeSocket(s);
        return kInvalidSocket;
    }
    if (!setAddressReuse(s)) reportError("setSocketReUseAddr throw: " + socketErrorText(lastError()));
    if (!bindIPv4(s, ip, telquery_helpers::listenPort())) {
        reportError("bind throw: " + socketErrorText(lastError()));
        closeSocket(s);
        return kInvalidSocket;
    }
    if (!setNonBlocking(s)) reportError("setSocketNoneBlocking throw: " + socketErrorText(lastError()));
    if (!setReceiveBuffer(s, kReceiveBufferBytes))
        reportError("setSocketReceiveBuffer throw: " + socketErrorText(lastError()));
    if (!setDontFragment(s)) reportError("setsockopt() set IP_DONTFRAGMENT throw: " + socketErrorText(lastError()));
    if (!listenOn(s)) {
        reportError("listen throw: " + socketErrorText(lastError()));
        closeSocket(s);
        return kInvalidSocket;
    }
    telquery_helpers::noteBoundPort(localPort(s));
    auto record = std::make_shared<SocketRecord>();
    record->socket = s;
    record->callbacks = callbacks;
    record->user = user;
    record->connectionId = static_cast<uint32_t>(s);
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Listeners[s] = record;
    wakeListener();
    return s;
}

NetWorkingPollTCPSelect* NetWorking::choosePoller() {
    // Lingering connections count too. Counted without them, a peer that quits one connection
    // after another left every poller empty, so each new connection went to the first one and its
    // linger table, full, was all the plug-in had: every later close was a reset.
    NetWorkingPollTCPSelect* candidate = m_Pollers.front().get();
    size_t minimum = SIZE_MAX;
    for (auto& poller : m_Pollers) {
        size_t count = poller->load();
        if (count < minimum) {
            minimum = count;
            candidate = poller.get();
        }
    }
    return candidate;
}

size_t NetWorking::countConnections(NetWorkingPollTCPSelect::Census which) {
    size_t count = 0;
    for (auto& poller : m_Pollers) count += poller->countConnections(which);
    return count;
}

void NetWorking::addQueued(int64_t delta) {
    const int64_t total = m_QueuedTotal.fetch_add(delta) + delta;
    int64_t peak = m_PeakQueuedTotal.load();
    while (total > peak && !m_PeakQueuedTotal.compare_exchange_weak(peak, total)) {
    }
}

void NetWorking::enforceTotalBound() {
    std::unique_lock<std::mutex> lock(m_BoundMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;  // another thread is at it
    while (m_QueuedTotal.load() > static_cast<int64_t>(kMaxTotalQueuedBytes)) {
        NetWorkingPollTCPSelect* holder = nullptr;
        uint32_t holderId = 0;
        size_t largest = 0;
        // One poller lock at a time, never two.
        for (auto& poller : m_Pollers) {
            uint32_t id = 0;
            size_t bytes = poller->largestQueue(id);
            if (bytes > largest) {
                largest = bytes;
                holder = poller.get();
                holderId = id;
            }
        }
        if (!holder) return;
        holder->dropOverflowing(holderId);
    }
}

void NetWorking::listenThread() {
    std::vector<telquery_net::WaitEntry> entries;
    std::vector<Accepted> accepted;
    while (!m_Stop) {
        if (!waitForListeners(entries)) continue;
        accepted.clear();
        bool acceptFailed = acceptReady(entries, accepted);
        announce(accepted);
        // Out of descriptors: give the system a moment instead of spinning on the pending accept.
        if (acceptFailed) sleepMs(20);
    }
}

bool NetWorking::waitForListeners(std::vector<telquery_net::WaitEntry>& entries) {
    using namespace telquery_net;
    entries.clear();
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        for (auto& entry : m_Listeners) {
            if (entries.size() >= kMaxWaitSockets) break;
            WaitEntry w;
            w.socket = entry.first;
            w.wantRead = true;
            entries.push_back(w);
        }
    }
    if (entries.empty() && !m_Waker.valid()) {
        sleepMs(10);
        return false;
    }
    // The wake-up (a new listener, the stop) ends the wait; only without one does the listener
    // look at its stop flag every 100 ms.
    if (m_Waker.valid()) {
        WaitEntry w;
        w.socket = m_Waker.readEnd;
        w.wantRead = true;
        entries.push_back(w);
    }
    int ready = waitSockets(entries, m_Waker.valid() ? -1 : kWaitMs);
    if (m_Waker.valid() && entries.back().readable) {
        drainWaker(m_Waker);
        entries.pop_back();
        --ready;
    }
    if (ready == 0) return false;
    if (ready < 0) {
        int error = lastError();
        if (!isInterrupted(error)) {
            reportError("listen select throw: " + socketErrorText(error));
            sleepMs(20);
        }
        return false;
    }
    return true;
}

bool NetWorking::acceptReady(const std::vector<telquery_net::WaitEntry>& entries, std::vector<Accepted>& accepted) {
    using namespace telquery_net;
    bool acceptFailed = false;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    for (const WaitEntry& w : entries) {
        auto found = m_Listeners.find(w.socket);
        if (found == m_Listeners.end()) continue;
        if (w.failed && !w.readable) reportError("listener socket error");
        if (!w.readable) continue;
        SocketRecordPtr record = acceptOne(w.socket, *found->second);
        if (!record) {
            int error = lastError();
            if (!isWouldBlock(error) && !isInterrupted(error)) {
                reportError("accept throw: " + socketErrorText(error));
                acceptFailed = true;
            }
            continue;
        }
        NetWorkingPollTCPSelect* poller = choosePoller();
        poller->addSocket(record);
        accepted.push_back({record, poller});
    }
    return acceptFailed;
}

SocketRecordPtr NetWorking::acceptOne(telquery_net::SocketHandle listener, const SocketRecord& listenerRecord) {
    using namespace telquery_net;
    PeerAddress peer;
    SocketHandle s = acceptFrom(listener, peer);
    if (s == kInvalidSocket) return nullptr;
    keepFromChildren(s);
    if (!setNonBlocking(s)) reportError("setSocketNoneBlocking throw: " + socketErrorText(lastError()));
    if (!setReceiveBuffer(s, kReceiveBufferBytes))
        reportError("setSocketReceiveBuffer throw: " + socketErrorText(lastError()));
    setOobInline(s);
    if (!setNoDelay(s)) {
        const int error = lastError();
        // Once: a system that refuses it for one socket refuses it for every one, and answers
        // still go out without it, only later.
        if (!m_NoDelayFailureLogged.exchange(true) && m_Log)
            m_Log("TCP_NODELAY could not be set on a connection: " + socketErrorText(error), 2);
    }
    auto record = std::make_shared<SocketRecord>();
    record->socket = s;
    record->peer = peer;
    record->callbacks = listenerRecord.callbacks;
    record->user = listenerRecord.user;
    return record;
}

void NetWorking::announce(std::vector<Accepted>& accepted) {
    // The owner hears of the connection before its poller watches it, so nothing of it can
    // arrive before the owner knows it.
    for (Accepted& a : accepted) {
        if (a.record->callbacks.newConnection)
            a.record->callbacks.newConnection(a.record->connectionId, a.record->peer, a.record->user, a.poller);
        a.poller->markAnnounced(a.record);
    }
}

// ---------------------------------------------------------------------------------------------
// NetWorkingPollTCPSelect

NetWorkingPollTCPSelect::NetWorkingPollTCPSelect(NetWorking* owner) : m_Owner(owner) {
    // Without a wake-up the poller falls back to short sleeps and 100 ms waits.
    if (telquery_net::openWaker(m_Waker) && m_Owner) m_Owner->keepFromChildren(m_Waker.readEnd);
    m_Thread.reset(
        new telquery_helpers::ThreadSpawn<NetWorkingPollTCPSelect>(this, &NetWorkingPollTCPSelect::pollThread));
}

NetWorkingPollTCPSelect::~NetWorkingPollTCPSelect() {
    stop();
    telquery_net::closeWaker(m_Waker);
}

void NetWorkingPollTCPSelect::stop() {
    m_Stop = true;
    wake();
    m_Thread.reset();
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    for (auto& entry : m_Sockets) {
        telquery_net::closeSocket(entry.second->socket);
        entry.second->socket = telquery_net::kInvalidSocket;
        clearQueue(*entry.second);
    }
    // The host is stopping the plug-in: nothing waits for a peer now.
    for (auto& record : m_Lingering) {
        telquery_net::closeSocket(record->socket);
        record->socket = telquery_net::kInvalidSocket;
    }
    m_Sockets.clear();
    m_Lingering.clear();
    m_SpareChunks.clear();
    m_Closed.clear();
    m_FlushList.clear();
    m_DrainedList.clear();
}

size_t NetWorkingPollTCPSelect::countConnections(Census which) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    size_t count = which != Census::Held ? m_Lingering.size() : 0;
    if (which == Census::Lingering) return count;
    for (auto& entry : m_Sockets) {
        const SocketRecord& record = *entry.second;
        count += (which == Census::Closing ? record.closeAfterDrain : isHeld(record)) ? 1 : 0;
    }
    return count;
}

bool NetWorkingPollTCPSelect::isHeld(const SocketRecord& record) {
    // Not read for backpressure (the poll pass's wantRead): its owner keeps a request of it, or its
    // queue passed the bound, which the answer to the last line of a read does with no request kept.
    return !record.closeAfterDrain && (record.inputHeld || record.queuedBytes > kPauseReadingBytes);
}

void NetWorkingPollTCPSelect::wake() {
    if (t_servingPoller == this || !m_Waker.valid()) return;
    if (!m_WakePending.exchange(true)) telquery_net::signalWaker(m_Waker);
}

void NetWorkingPollTCPSelect::reportError(const std::string& text) {
    if (m_Owner) m_Owner->reportError(text);
}

size_t NetWorkingPollTCPSelect::socketCount() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Sockets.size();
}

size_t NetWorkingPollTCPSelect::load() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Sockets.size() + m_Lingering.size();
}

void NetWorkingPollTCPSelect::addSocket(const SocketRecordPtr& record) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    record->connectionId = nextConnectionId();
    record->announced = false;
    m_Sockets[record->connectionId] = record;
}

bool NetWorkingPollTCPSelect::holdInputWhileFull(uint32_t connectionId) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    auto found = m_Sockets.find(connectionId);
    if (found == m_Sockets.end() || found->second->queuedBytes <= kPauseReadingBytes) return false;
    // Only the poll thread's writes shrink the queue, and each one looks at this mark.
    found->second->inputHeld = true;
    return true;
}

void NetWorkingPollTCPSelect::markAnnounced(const SocketRecordPtr& record) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        record->announced = true;
        if (!record->sendQueue.empty()) queueFlush(record);
    }
    // The poll thread watches it from its next pass on, which starts now.
    wake();
}

void NetWorkingPollTCPSelect::queueFlush(const SocketRecordPtr& record) {
    if (record->flushPending) return;
    record->flushPending = true;
    m_FlushList.push_back(record);
}

// --- the send queue ----------------------------------------------------------------------------

void NetWorkingPollTCPSelect::setQueued(SocketRecord& record, size_t bytes) {
    if (m_Owner) m_Owner->addQueued(static_cast<int64_t>(bytes) - static_cast<int64_t>(record.queuedBytes));
    record.queuedBytes = bytes;
}

void NetWorkingPollTCPSelect::clearQueue(SocketRecord& record) {
    record.sendQueue.clear();
    setQueued(record, 0);
}

void NetWorkingPollTCPSelect::appendToQueue(SocketRecord& record, std::string&& data, size_t offset) {
    // Into the last chunk while it has room, or while growing it keeps it within a chunk's size;
    // else into a spare chunk it fits; a line that fits none (or was partly sent already) starts a
    // chunk of its own.
    if (offset == 0 && !record.sendQueue.empty()) {
        std::string& last = record.sendQueue.back().data;
        size_t needed = last.size() + data.size();
        if (needed <= last.capacity() || (needed <= kChunkBytes && last.capacity() * 2 <= kChunkBytes)) {
            size_t before = last.capacity();
            last.append(data);
            setQueued(record, record.queuedBytes + (last.capacity() - before));
            return;
        }
    }
    if (offset == 0 && !m_SpareChunks.empty() && data.size() <= m_SpareChunks.back().capacity()) {
        std::string chunk = std::move(m_SpareChunks.back());
        m_SpareChunks.pop_back();
        chunk.append(data);
        data.swap(chunk);
    }
    size_t allocated = data.capacity();
    record.sendQueue.push_back({std::move(data), offset});
    setQueued(record, record.queuedBytes + allocated);
}

void NetWorkingPollTCPSelect::recycleChunk(std::string&& chunk) {
    if (m_SpareChunks.size() >= kSpareChunks || chunk.capacity() < kChunkBytes / 2 || chunk.capacity() > kChunkBytes)
        return;
    chunk.clear();
    m_SpareChunks.push_back(std::move(chunk));
}

void NetWorkingPollTCPSelect::send(char* buffer, uint32_t length, uint32_t connectionId) {
    std::unique_ptr<char[]> owned(buffer);
    if (length == 0) return;
    send(std::string(owned.get(), length), connectionId);
}

void NetWorkingPollTCPSelect::send(std::string&& data, uint32_t connectionId) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        auto found = m_Sockets.find(connectionId);
        if (found == m_Sockets.end()) return;
        const SocketRecordPtr& recordPtr = found->second;
        SocketRecord& record = *recordPtr;
        // A closing connection's last line stays its last; a lost one gets nothing more.
        if (record.closedByRequest || record.lost || record.socket == telquery_net::kInvalidSocket) return;
        if (data.empty()) return;
        size_t offset = 0;
        bool failed = false;
        // Another thread's line (a notification, a late answer) to an idle connection is written
        // at once: handing each one to the poll thread costs a wake-up per line, which makes a
        // fan-out to many connections several times slower.
        if (t_servingPoller != this && record.announced && record.sendQueue.empty()) {
            int sent = telquery_net::sendBytes(record.socket, data.data(), static_cast<int>(data.size()));
            if (sent == static_cast<int>(data.size())) return;
            if (sent < 0) {
                int error = telquery_net::lastError();
                failed = !telquery_net::isWouldBlock(error) && !telquery_net::isInterrupted(error);
                if (failed) endAfterFailedSend(record, "ERROR: while tcp send errorCode: ", error);
            } else {
                offset = static_cast<size_t>(sent);
            }
        }
        if (!failed) {
            appendToQueue(record, std::move(data), offset);
            if (record.queuedBytes > kMaxQueuedBytes) {
                record.lost = true;
                clearQueue(record);
            } else if (record.announced) {
                // Not yet announced: the announcement queues it.
                queueFlush(recordPtr);
            }
        }
    }
    wake();
    if (m_Owner && m_Owner->queuedTotal() > static_cast<int64_t>(NetWorking::kMaxTotalQueuedBytes))
        m_Owner->enforceTotalBound();
}

size_t NetWorkingPollTCPSelect::largestQueue(uint32_t& connectionId) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    size_t largest = 0;
    for (auto& entry : m_Sockets) {
        if (entry.second->queuedBytes > largest) {
            largest = entry.second->queuedBytes;
            connectionId = entry.first;
        }
    }
    return largest;
}

void NetWorkingPollTCPSelect::dropOverflowing(uint32_t connectionId) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        auto found = m_Sockets.find(connectionId);
        if (found == m_Sockets.end()) return;
        found->second->lost = true;
        clearQueue(*found->second);
    }
    // The poll thread ends it as lost.
    wake();
}

void NetWorkingPollTCPSelect::flushPending() {
    std::vector<SocketRecordPtr> pending;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_FlushList.empty()) return;
    pending.swap(m_FlushList);
    for (const SocketRecordPtr& record : pending) {
        record->flushPending = false;
        resend(record);
    }
    // Kept for the next time, so the list's storage is not allocated again.
    pending.clear();
    if (m_FlushList.empty()) m_FlushList.swap(pending);
}

void NetWorkingPollTCPSelect::resend(const SocketRecordPtr& recordPtr) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    SocketRecord& record = *recordPtr;
    writeQueue(record);
    if (record.socket == telquery_net::kInvalidSocket) return;
    if (record.sendQueue.empty() && record.closeAfterDrain) {
        closeSocket(recordPtr, Close::Gracefully);
    } else if (record.inputHeld && !record.drainNoted && !record.lost && record.queuedBytes <= kPauseReadingBytes) {
        // It stays held, and unread, until handOnDrained has told the owner.
        record.drainNoted = true;
        m_DrainedList.push_back(recordPtr);
    }
}

void NetWorkingPollTCPSelect::endAfterFailedSend(SocketRecord& record, const char* what, int error) {
    reportError(what + std::to_string(error) + ", errorMsg: " + NetWorking::socketErrorText(error));
    // The peer reset or aborted the connection: nothing queued can reach it. This is also how a
    // connection that is not being read is found broken where the wait reports no reset (Windows).
    record.lost = true;
    record.broken = true;
    clearQueue(record);
    wake();
}

void NetWorkingPollTCPSelect::writeQueue(SocketRecord& record) {
    telquery_net::SendChunk chunks[telquery_net::kMaxSendChunks];
    while (record.socket != telquery_net::kInvalidSocket && !record.sendQueue.empty()) {
        // Many queued lines (a burst of notifications) go out in one call.
        int count = 0;
        size_t wanted = 0;
        for (auto it = record.sendQueue.begin(); it != record.sendQueue.end() && count < telquery_net::kMaxSendChunks;
             ++it) {
            size_t left = it->data.size() - it->offset;
            if (wanted + left > static_cast<size_t>(INT32_MAX)) break;
            chunks[count].data = it->data.data() + it->offset;
            chunks[count].length = static_cast<int>(left);
            wanted += left;
            ++count;
        }
        int sent = count == 1 ? telquery_net::sendBytes(record.socket, chunks[0].data, chunks[0].length)
                              : telquery_net::sendChunks(record.socket, chunks, count);
        if (sent < 0) {
            int error = telquery_net::lastError();
            if (!telquery_net::isWouldBlock(error) && !telquery_net::isInterrupted(error))
                endAfterFailedSend(record, "ERROR: while tcp_resend send errorCode: ", error);
            return;  // a full socket: the next pass sees it writable
        }
        size_t taken = static_cast<size_t>(sent);
        size_t freed = 0;
        while (taken > 0) {
            SocketRecord::Chunk& head = record.sendQueue.front();
            size_t left = head.data.size() - head.offset;
            if (taken < left) {
                head.offset += taken;
                break;
            }
            taken -= left;
            freed += head.data.capacity();
            recycleChunk(std::move(head.data));
            record.sendQueue.pop_front();
        }
        if (freed > 0) setQueued(record, record.queuedBytes - freed);
        // A drain is given up only once its peer stops taking anything, however slowly it reads.
        if (record.closeAfterDrain && sent > 0)
            record.drainDeadline = telquery_helpers::nowSeconds() + kMaxDrainSeconds;
        if (static_cast<size_t>(sent) < wanted) return;  // the socket took what it could
    }
}

void NetWorkingPollTCPSelect::closeConnection(uint32_t connectionId) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        auto found = m_Sockets.find(connectionId);
        if (found == m_Sockets.end()) return;
        SocketRecordPtr record = found->second;
        record->closedByRequest = true;
        if (record->sendQueue.empty()) {
            closeSocket(record, Close::Gracefully);
            return;
        }
        record->closeAfterDrain = true;
        record->drainDeadline = telquery_helpers::nowSeconds() + kMaxDrainSeconds;
    }
    // The poll thread writes the rest and closes.
    wake();
}

void NetWorkingPollTCPSelect::closeSocket(const SocketRecordPtr& record, Close how) {
    bool callLost = false;
    PeerAddress peer;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (record->socket == telquery_net::kInvalidSocket || record->lingering) return;
        clearQueue(*record);
        m_Sockets.erase(record->connectionId);
        // Closing a socket whose peer's input waits unread resets the connection, and a reset
        // discards what the kernel has not yet delivered: our last answers. A peer that closed its
        // side first can send nothing more, so its socket closes cleanly at once.
        if (how == Close::Now || record->peerClosed || !startLinger(record)) release(record);
        // A socket in the poll thread's wait set stays open until that wait ends.
        wake();
        if (!record->closedByRequest && record->callbacks.lost) {
            record->closedByRequest = true;
            callLost = true;
            peer = record->peer;
        }
    }
    if (callLost) record->callbacks.lost(record->connectionId, peer, record->user);
    purgeClosed();
}

bool NetWorkingPollTCPSelect::startLinger(const SocketRecordPtr& record) {
    if (m_Lingering.size() >= kMaxLingering && !makeLingerRoom()) return false;
    if (!telquery_net::shutdownSend(record->socket)) return false;
    record->lingering = true;
    record->lingerDeadline = telquery_helpers::nowSeconds() + kLingerSeconds;
    record->lingerQuietSince = std::chrono::steady_clock::now();
    m_Lingering.push_back(record);
    return true;
}

bool NetWorkingPollTCPSelect::makeLingerRoom() {
    // Closing a socket resets the connection only when input waits unread on it, and a reset the
    // peer provokes later, by sending to the closed socket, discards only what it has not
    // acknowledged. So a lingering connection with nothing unread whose peer has acknowledged all
    // we sent loses nothing by a close now; it would lose only its end of input, should it send
    // again, to a reset after every byte. The quietest goes first, as the least likely to send.
    // Without one the new close is made at once: a place whose peer still sends or has not taken
    // our answers is kept, and is free again after kLingerSeconds or kLingerBytes at most.
    std::vector<SocketRecordPtr> candidates;
    candidates.reserve(m_Lingering.size());
    for (const SocketRecordPtr& record : m_Lingering)
        if (telquery_net::unreadBytes(record->socket) == 0) candidates.push_back(record);
    std::sort(candidates.begin(), candidates.end(), [](const SocketRecordPtr& a, const SocketRecordPtr& b) {
        return a->lingerQuietSince < b->lingerQuietSince;
    });
    // The second look is a system call each, so it is made in that order and only until one
    // qualifies. Where the system cannot tell (Windows before 10 1703, Wine) none qualifies.
    for (const SocketRecordPtr& record : candidates) {
        if (!telquery_net::sentDataAcknowledged(record->socket)) continue;
        endLinger(record);
        return true;
    }
    return false;
}

void NetWorkingPollTCPSelect::release(const SocketRecordPtr& record) {
    telquery_net::closeSocket(record->socket);
    record->socket = telquery_net::kInvalidSocket;
    record->closeTime = telquery_helpers::nowSeconds();
    m_Closed.push_back(record);
}

void NetWorkingPollTCPSelect::endLinger(const SocketRecordPtr& record) {
    if (!record->lingering) return;
    record->lingering = false;
    m_Lingering.erase(std::find(m_Lingering.begin(), m_Lingering.end(), record));
    release(record);
}

void NetWorkingPollTCPSelect::discardLingering(const SocketRecordPtr& record) {
    char scratch[16384];
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (!record->lingering) return;
        for (;;) {
            int got = telquery_net::receiveBytes(record->socket, scratch, static_cast<int>(sizeof(scratch)));
            if (got > 0) {
                record->lingerQuietSince = std::chrono::steady_clock::now();
                record->lingerDiscarded += static_cast<size_t>(got);
                if (record->lingerDiscarded <= kLingerBytes) continue;
            } else if (got < 0) {
                int error = telquery_net::lastError();
                if (telquery_net::isWouldBlock(error) || telquery_net::isInterrupted(error)) return;
            }
            // Its end of input, a failure, or more than a peer that is done would send.
            endLinger(record);
            break;
        }
    }
    purgeClosed();
}

void NetWorkingPollTCPSelect::purgeClosed() {
    int64_t now = telquery_helpers::nowSeconds();
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    while (!m_Closed.empty() && m_Closed.front()->closeTime + kClosedKeepSeconds <= now) m_Closed.pop_front();
}

// --- the poll thread ---------------------------------------------------------------------------

void NetWorkingPollTCPSelect::pollThread() {
    t_servingPoller = this;
    PassState pass;
    while (!m_Stop) {
        // What other threads queued since the last pass goes out before the wait, and so do the
        // requests held for connections whose queue has drained meanwhile.
        flushPending();
        handOnDrained();
        if (!collectWaitSet(pass)) continue;
        if (waitForEvents(pass)) {
            sortEvents(pass);
            handleEvents(pass);
        }
        probeUnread(pass);
    }
    t_servingPoller = nullptr;
}

bool NetWorkingPollTCPSelect::collectWaitSet(PassState& pass) {
    using namespace telquery_net;
    pass.entries.clear();
    pass.watched.clear();
    pass.reading.clear();
    pass.toClose.clear();
    pass.lingerEnded.clear();
    pass.anyDeadline = false;
    pass.anyUnreadWaiting = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        // Drained connections noted since handOnDrained ran are not to wait for another event.
        pass.drainedWaiting = !m_DrainedList.empty();
        int64_t now = telquery_helpers::nowSeconds();
        for (auto& entry : m_Sockets) {
            const SocketRecordPtr& record = entry.second;
            if (!record->announced) continue;
            // Past its bound (lost), or a drain past its limit.
            if (record->lost || (record->closeAfterDrain && now >= record->drainDeadline)) {
                pass.toClose.push_back(record);
                continue;
            }
            if (pass.entries.size() >= kMaxWaitSockets) continue;
            WaitEntry w;
            w.socket = record->socket;
            // Backpressure: while its answers pile up, or while its owner keeps requests of it,
            // what it sends stays in the kernel.
            w.wantRead = !record->closeAfterDrain && !record->inputHeld && record->queuedBytes <= kPauseReadingBytes;
            w.wantWrite = !record->sendQueue.empty();
            pass.entries.push_back(w);
            pass.watched.push_back(record);
            pass.reading.push_back(w.wantRead);
            pass.anyDeadline = pass.anyDeadline || record->closeAfterDrain;
            pass.anyUnreadWaiting = pass.anyUnreadWaiting || (!w.wantRead && w.wantWrite);
        }
        for (auto& record : m_Lingering) {
            if (now >= record->lingerDeadline) {
                pass.lingerEnded.push_back(record);
                continue;
            }
            if (pass.entries.size() >= kMaxWaitSockets) continue;
            WaitEntry w;
            w.socket = record->socket;
            w.wantRead = true;
            pass.entries.push_back(w);
            pass.watched.push_back(record);
            pass.reading.push_back(true);
            pass.anyDeadline = true;
        }
    }
    // What a peer sent before its linger ran out is dropped, then the socket closes.
    for (auto& record : pass.lingerEnded) {
        discardLingering(record);
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        endLinger(record);
    }
    // A reset connection closes at once; one we end (past its bound, or a drain given up) lingers.
    for (auto& record : pass.toClose) closeSocket(record, record->broken ? Close::Now : Close::Gracefully);
    // A lost callback may have queued lines, and the set may hold a closed socket: start over.
    if (!pass.toClose.empty()) return false;
    if (!m_Waker.valid() && pass.entries.empty()) {
        sleepMs(10);
        return false;
    }
    return true;
}

bool NetWorkingPollTCPSelect::waitForEvents(PassState& pass) {
    using namespace telquery_net;
    const bool canWake = m_Waker.valid();
    // With a wake-up, everything that changes what to watch ends the wait at once; the wait then
    // has a limit only while a drain's or a linger's deadline needs the clock or a probe is due
    // (probeUnread).
    if (canWake) {
        WaitEntry w;
        w.socket = m_Waker.readEnd;
        w.wantRead = true;
        pass.entries.push_back(w);
    }
    int timeoutMs = pass.drainedWaiting ? 0 : canWake && !pass.anyDeadline ? -1 : NetWorking::kWaitMs;
    if (pass.anyUnreadWaiting && (timeoutMs < 0 || timeoutMs > kProbeMs)) timeoutMs = kProbeMs;
    int ready = waitSockets(pass.entries, timeoutMs);
    if (canWake) {
        if (pass.entries.back().readable) {
            // Emptied before the mark is cleared: a signal skipped in between finds its change
            // seen by the pass that follows, and every later one writes again.
            drainWaker(m_Waker);
            m_WakePending = false;
            --ready;
        }
        pass.entries.pop_back();
    }
    if (ready == 0) return false;
    if (ready < 0) {
        int error = lastError();
        if (!isInterrupted(error)) {
            reportError("poll select throw: " + NetWorking::socketErrorText(error));
            sleepMs(10);
        }
        return false;
    }
    return true;
}

void NetWorkingPollTCPSelect::sortEvents(PassState& pass) {
    pass.writable.clear();
    pass.readable.clear();
    pass.broken.clear();
    for (size_t i = 0; i < pass.entries.size(); ++i) {
        const telquery_net::WaitEntry& e = pass.entries[i];
        // A failed socket (reset, hung up) that is not being read (held, full or draining) is
        // closed unread: what it still holds would only be kept input nobody answers, and a drain
        // would spin on its error until its limit.
        if (e.failed && !pass.reading[i]) {
            pass.broken.push_back(pass.watched[i]);
            continue;
        }
        if (e.writable && !e.failed) pass.writable.push_back(pass.watched[i]);
        // On one being read, the read that follows sees the failure.
        if (e.readable || e.failed) pass.readable.push_back(pass.watched[i]);
    }
}

void NetWorkingPollTCPSelect::handleEvents(PassState& pass) {
    for (auto& record : pass.broken) closeSocket(record);
    for (auto& record : pass.writable) resend(record);
    for (auto& record : pass.readable) readFrom(record);
}

void NetWorkingPollTCPSelect::probeUnread(PassState& pass) {
    if (!pass.anyUnreadWaiting) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_NextProbe) return;
    m_NextProbe = now + std::chrono::milliseconds(kProbeMs);
    // A full socket only refuses the send; a reset one fails it and is ended as lost.
    for (size_t i = 0; i < pass.watched.size(); ++i)
        if (!pass.reading[i] && pass.entries[i].wantWrite) resend(pass.watched[i]);
}

void NetWorkingPollTCPSelect::readFrom(const SocketRecordPtr& record) {
    using namespace telquery_net;
    std::unique_ptr<char[]> buffer;
    int got = 0;
    int error = 0;
    {
        // Read under the lock: once another thread closed the socket its number may already
        // belong to a new connection.
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        // Another thread may have started its linger since the wait.
        if (record->lingering) {
            discardLingering(record);
            return;
        }
        if (record->socket == kInvalidSocket || record->closeAfterDrain || record->closedByRequest || record->lost ||
            record->inputHeld)
            return;
        buffer.reset(new char[kReceiveBytes]);
        got = receiveBytes(record->socket, buffer.get(), static_cast<int>(kReceiveBytes));
        if (got < 0) error = lastError();
    }
    if (got > 0) {
        if (record->callbacks.data)
            record->callbacks.data(buffer.release(), got, record->connectionId, record->peer, record->user);
        else
            buffer.reset();
        // The answers to what just arrived go out now, with no lock of the caller held.
        flushPending();
    } else if (got < 0 && (isWouldBlock(error) || isInterrupted(error))) {
        return;  // nothing there after all; the connection stays
    } else if (got == 0) {
        endAfterPeerClosed(record);
    } else {
        closeSocket(record);
    }
}

void NetWorkingPollTCPSelect::endAfterPeerClosed(const SocketRecordPtr& record) {
    // The peer closed its side. It is read only while its owner keeps none of its lines, so every
    // request before the close has been handed on and its answer queued: those still go out (within
    // the drain limit), then the connection closes. The owner hears of the loss now, once.
    bool draining = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (record->socket == telquery_net::kInvalidSocket || record->closedByRequest) return;
        record->peerClosed = true;
        draining = !record->sendQueue.empty();
        if (draining) {
            // Closed by request from here on: no second loss, and nothing joins the queue.
            record->closedByRequest = true;
            record->closeAfterDrain = true;
            record->drainDeadline = telquery_helpers::nowSeconds() + kMaxDrainSeconds;
        }
    }
    if (!draining)
        closeSocket(record);
    else if (record->callbacks.lost)
        record->callbacks.lost(record->connectionId, record->peer, record->user);
}

void NetWorkingPollTCPSelect::handOnDrained() {
    std::vector<SocketRecordPtr> drained;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (m_DrainedList.empty()) return;
        drained.swap(m_DrainedList);
    }
    for (const SocketRecordPtr& record : drained) {
        bool open = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_Mutex);
            record->drainNoted = false;
            open = record->socket != telquery_net::kInvalidSocket && !record->closedByRequest && !record->lost;
            // Readable again from here on, unless the owner holds it once more (holdInputWhileFull).
            if (open) record->inputHeld = false;
        }
        if (open && record->callbacks.drained)
            record->callbacks.drained(record->connectionId, record->peer, record->user);
    }
    // The answers go out now. A queue they drain at once (the peer reads as fast as we write) is
    // held again and noted again: its turn comes in the next pass, after the other sockets'.
    flushPending();
}
