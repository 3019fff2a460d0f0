#include "ipc_server.h"

#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "pipe_name.h"
#include "plugin_state.h"

namespace control {

// ---------------------------------------------------------------------------------------------
// Connection

IPCServer::Connection::Connection(boost::asio::io_context& io, pipe_platform::Stream&& handle, uint32_t id,
                                  std::weak_ptr<IPCServer> server, std::shared_ptr<QueuedTotal> queuedTotal)
    : m_io(io),
      m_handle(std::move(handle)),
      m_id(id),
      m_server(std::move(server)),
      m_queuedTotal(std::move(queuedTotal)),
      m_lingerTimer(io) {}

IPCServer::Connection::~Connection() {
    if (!m_handleClosed) pipe_platform::closeStream(m_handle);
    m_queuedTotal->add(-static_cast<int64_t>(m_queuedBytes));
}

std::size_t IPCServer::Connection::queuedBytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queuedBytes;
}

void IPCServer::Connection::setQueued(std::size_t bytes) {
    m_queuedTotal->add(static_cast<int64_t>(bytes) - static_cast<int64_t>(m_queuedBytes));
    m_queuedBytes = bytes;
}

void IPCServer::Connection::clearQueue() {
    m_writeQueue.clear();
    setQueued(0);
}

void IPCServer::Connection::appendToQueue(const std::string& message) {
    // Into the last chunk while it has room, or while growing it keeps it within a chunk's size;
    // a message that would not fit starts a chunk of its own. The last chunk is never the one
    // being written: a write takes its chunk off the queue.
    const std::size_t size = message.size() + 2;
    if (!m_writeQueue.empty()) {
        std::string& last = m_writeQueue.back();
        const std::size_t needed = last.size() + size;
        if (needed <= last.capacity() || (needed <= kChunkBytes && last.capacity() * 2 <= kChunkBytes)) {
            const std::size_t before = last.capacity();
            last.append(message).append("\r\n");
            setQueued(m_queuedBytes + (last.capacity() - before));
            return;
        }
    }
    std::string chunk;
    chunk.reserve(size);
    chunk.append(message).append("\r\n");
    const std::size_t allocated = chunk.capacity();
    m_writeQueue.push_back(std::move(chunk));
    setQueued(m_queuedBytes + allocated);
}

void IPCServer::Connection::startHandshake() {
    auto self = shared_from_this();
    m_reading = true;
    boost::asio::async_read(
        m_handle, boost::asio::buffer(m_handshake),
        [self](const boost::system::error_code& error, std::size_t bytes) { self->onHandshake(error, bytes); });
}

void IPCServer::Connection::onHandshake(const boost::system::error_code& error, std::size_t bytes) {
    m_reading = false;
    if (m_lingering) {
        onDiscard(error, bytes);
        return;
    }
    const uint32_t number = voxmere_control::decodeHandshake(m_handshake.data());
    if (error || bytes != 4) {
        close();
        return;
    }
    if (number == 0) {
        close(true);
        return;
    }
    m_readKeystream = Keystream(number);
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_writeKeystream = Keystream(number);
        m_handshakeDone = true;
        // Sends what was queued before the handshake, or opens the connection for writes.
        startWrite(lock);
    }
    startRead();
    if (auto server = m_server.lock()) {
        try {
            if (server->m_onConnect) server->m_onConnect(m_id);
        } catch (...) {
            server->close(m_id);  // not admitted: it would never be heard
        }
    }
}

void IPCServer::Connection::startRead() {
    if ((m_closed || m_closedByServer) && !m_lingering) return;
    auto self = shared_from_this();
    m_reading = true;
    pipe_platform::readSome(
        m_handle, boost::asio::buffer(m_readBuffer), m_readFilledBuffer,
        [self](const boost::system::error_code& error, std::size_t bytes) { self->onRead(error, bytes); });
}

void IPCServer::Connection::onRead(const boost::system::error_code& error, std::size_t bytes) {
    m_reading = false;
    if (m_lingering) {
        onDiscard(error, bytes);
        return;
    }
    if (error == boost::asio::error::eof) {
        // A half-close ends the requests, not the answers: every line before it was handed on
        // (a held connection reads no further), and what they queued still goes out.
        m_inputEnded = true;
        closeOnceWritten();
        return;
    }
    if (error) {
        close();
        return;
    }
    m_readFilledBuffer = bytes == m_readBuffer.size();
    m_readKeystream.apply(m_readBuffer.data(), bytes);
    m_readStart = 0;
    m_readEnd = bytes;
    continueReading();
}

void IPCServer::Connection::continueReading() {
    if (m_closed || m_closedByServer || !handOverLines()) return;
    // Answers of the last line may have filled the queue: the next read waits as well.
    if (outputFull()) {
        m_inputHeld = true;
        return;
    }
    startRead();
}

bool IPCServer::Connection::handOverLines() {
    std::shared_ptr<IPCServer> server;
    for (; m_readStart < m_readEnd; ++m_readStart) {
        const char c = m_readBuffer[m_readStart];
        if (c == '\r' || c == '\0') continue;
        if (c != '\n') {
            if (m_line.size() >= kMaxLineLength) {
                close(true);
                return false;
            }
            m_line.push_back(c);
            continue;
        }
        if (m_line.empty()) continue;
        // Backpressure per request: once its answers fill the queue, this line (still in m_line,
        // its LF at m_readStart) and the rest of the read wait for the writes.
        if (outputFull()) {
            m_inputHeld = true;
            return false;
        }
        if (!server) server = m_server.lock();
        if (server && server->m_onData) {
            try {
                server->m_onData(StringRef(m_line.data(), static_cast<uint32_t>(m_line.size())), m_id);
            } catch (...) {
                // A line whose processing failed is dropped; the connection goes on reading.
            }
        }
        m_line.clear();
        if (m_closed || m_closedByServer) return false;
    }
    return true;
}

bool IPCServer::Connection::outputFull() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queuedBytes > kPauseReadingBytes;
}

void IPCServer::Connection::write(const std::string& message) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed || m_closedByServer) return;
    if (m_queuedBytes + message.size() + 2 > kMaxQueuedBytes) {
        // The controller stopped reading; holding more would let it grow the host without bound.
        lock.unlock();
        if (auto server = m_server.lock()) server->close(m_id);
        return;
    }
    appendToQueue(message);
    if (m_queuedTotal->now() > static_cast<int64_t>(kMaxTotalQueuedBytes)) {
        lock.unlock();
        if (auto server = m_server.lock()) server->enforceTotalBound();
        lock.lock();
        if (m_closed || m_closedByServer) return;
    }
    if (!m_writing) {
        // The handle is only used on the I/O thread: a reply made there starts at once, anything
        // else is handed over.
        if (m_io.get_executor().running_in_this_thread()) {
            startWrite(lock);
            return;
        }
        m_writing = true;
        auto self = shared_from_this();
        boost::asio::post(m_io, [self] {
            std::unique_lock<std::mutex> lock(self->m_mutex);
            self->startWrite(lock);
        });
    }
}

void IPCServer::Connection::startWrite(std::unique_lock<std::mutex>& /*held*/) {
    if (m_handleClosed || m_writeQueue.empty()) {
        m_writing = !m_handshakeDone || m_handleClosed;
        clearQueue();
        m_writeBuffer.reset();
        m_writeBufferSize = 0;
        return;
    }
    m_writing = true;
    std::string message = std::move(m_writeQueue.front());
    m_writeQueue.pop_front();
    setQueued(m_queuedBytes - message.capacity());
    if (message.size() > static_cast<std::size_t>(m_writeBufferSize)) {
        const std::size_t size = (message.size() + 1023) / 1024 * 1024;
        m_writeBuffer.reset(new char[size]);
        m_writeBufferSize = static_cast<int32_t>(size);
    }
    m_writeKeystream.apply(message.data(), m_writeBuffer.get(), message.size());
    m_writeInFlight = true;
    auto self = shared_from_this();
    boost::asio::async_write(m_handle, boost::asio::buffer(m_writeBuffer.get(), message.size()),
                             [self](const boost::system::error_code& error, std::size_t) { self->onWrite(error); });
}

void IPCServer::Connection::onWrite(const boost::system::error_code& error) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_writeInFlight = false;
    if (m_lingering) {
        lock.unlock();
        endSending();  // the last write of a connection the server ends has gone out
        return;
    }
    if (error) {
        lock.unlock();
        close();
        return;
    }
    startWrite(lock);
    // A late answer from another thread that comes after this is not waited for.
    const bool written = m_inputEnded && !m_writing;
    // Only writes shrink the queue, so a held connection goes on here once it is within bounds.
    const bool drained = m_inputHeld && m_queuedBytes <= kPauseReadingBytes;
    lock.unlock();
    if (written) {
        close();
        return;
    }
    if (drained) {
        m_inputHeld = false;
        continueReading();
    }
}

void IPCServer::Connection::closeOnceWritten() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool written = !m_writing;  // nothing queued and no write under way
    lock.unlock();
    if (written) close();
}

void IPCServer::Connection::close(bool byServer) {
    if (m_closed.exchange(true)) return;
    if (byServer)
        linger();
    else
        closeHandle();
    if (m_closedByServer) return;
    if (auto server = m_server.lock()) server->remove(m_id);
}

void IPCServer::Connection::closeByServer() {
    m_closedByServer = true;
    {
        // Dropped at once, so the server-wide count sees it gone before the pipe is closed.
        std::lock_guard<std::mutex> lock(m_mutex);
        clearQueue();
    }
    auto self = shared_from_this();
    boost::asio::post(m_io, [self] {
        self->m_closed = true;
        self->linger();
        if (auto server = self->m_server.lock()) server->closeRan(self);
    });
}

void IPCServer::Connection::closeHandleNow() {
    m_closedByServer = true;
    m_closed = true;
    m_lingerTimer.cancel();
    closeHandle(true);
}

void IPCServer::Connection::linger() {
    if (m_handleClosed || m_lingering) return;
    bool inFlight = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        clearQueue();
        inFlight = m_writeInFlight;
    }
    auto server = m_server.lock();
    // Without a half-close, closing keeps what was written readable: only a write under way is
    // waited for.
    if ((!pipe_platform::kHalfClose && !inFlight) || !server || !server->startLingering(shared_from_this())) {
        closeHandle();
        return;
    }
    m_lingering = true;
    auto self = shared_from_this();
    m_lingerTimer.expires_after(server->m_lingerTime.load());
    m_lingerTimer.async_wait([self](const boost::system::error_code& error) {
        if (!error) self->finishLingering();
    });
    if (!inFlight) {
        endSending();
        return;
    }
    // onWrite ends the sending once the write under way is out; meanwhile the controller's input
    // is dropped, so that a controller that writes before it reads does not hold that write up.
    if (!m_reading) startRead();
}

void IPCServer::Connection::endSending() {
    if (m_handleClosed) return;
    m_sendingShut = true;
    // A controller that already ended its input has nothing left to read.
    if (m_inputEnded || !pipe_platform::shutdownSending(m_handle)) {
        finishLingering();
        return;
    }
    if (!m_reading) startRead();  // its bytes go to onDiscard
}

void IPCServer::Connection::onDiscard(const boost::system::error_code& error, std::size_t bytes) {
    if (m_handleClosed) return;
    m_discarded += bytes;
    if (error == boost::asio::error::eof && !m_sendingShut) {
        m_inputEnded = true;  // endSending closes once the write under way is out
        return;
    }
    if (error || m_discarded >= kLingerBytes) {
        finishLingering();
        return;
    }
    m_readFilledBuffer = bytes == m_readBuffer.size();
    startRead();
}

void IPCServer::Connection::finishLingering() {
    stopLingeringNow();
    if (auto server = m_server.lock()) server->stopLingering(shared_from_this());
}

bool IPCServer::Connection::mayStopLingering() {
    return m_lingering && !m_handleClosed && m_sendingShut && m_discarded == 0 &&
           pipe_platform::nothingUnread(m_handle);
}

void IPCServer::Connection::stopLingeringNow() {
    m_lingerTimer.cancel();
    closeHandle();
}

void IPCServer::Connection::closeHandle(bool disconnect) {
    if (m_handleClosed) return;
    m_handleClosed = true;
    if (disconnect)
        pipe_platform::disconnectStream(m_handle);
    else
        pipe_platform::closeStream(m_handle);
    std::lock_guard<std::mutex> lock(m_mutex);
    clearQueue();  // queued messages of a closed connection are dropped
}

// ---------------------------------------------------------------------------------------------
// IPCServer

IPCServer::IPCServer(DataCallback onData, ConnectCallback onConnect, DisconnectCallback onDisconnect)
    : m_ioService(new boost::asio::io_context(1)),
      m_pipeName(pipeNameFor(pipeNumber())),
      m_onData(std::move(onData)),
      m_onConnect(std::move(onConnect)),
      m_onDisconnect(std::move(onDisconnect)),
      m_reopenTimer(*m_ioService) {
    m_listener.reset(new pipe_platform::Listener(
        *m_ioService, m_pipeName, [this](const boost::system::error_code& error, pipe_platform::Stream&& handle) {
            onAccept(error, std::move(handle));
        }));
}

IPCServer::~IPCServer() {
    stop();
    m_listener.reset();
}

bool IPCServer::start() {
    if (m_thread.joinable()) return true;
    m_stopping = false;
    m_failureLogged = false;
    m_ioService->restart();
    m_work.reset(
        new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(m_ioService->get_executor()));
    boost::asio::io_context* io = m_ioService.get();
    m_thread = std::thread([io] {
        // A failure escaping one completion must not take the host process down.
        for (;;) {
            try {
                io->run();
                return;
            } catch (...) {
            }
        }
    });
    if (!m_listener->createInstance(true)) {
        m_stopping = true;
        m_work.reset();
        m_ioService->stop();
        m_thread.join();
        m_thread = std::thread();
        m_listener->close();
        return false;
    }
    for (int i = 1; i < kListeningInstances; ++i) reopenInstance();
    return true;
}

void IPCServer::stop() {
    m_stopping = true;
    if (m_thread.joinable()) {
        m_work.reset();
        m_ioService->stop();
        m_thread.join();
        m_thread = std::thread();
    }
    // The I/O thread is gone: a retry still pending is dropped with it.
    m_reopenTimer.cancel();
    m_reopenTimerArmed = false;
    m_missingInstances = 0;
    m_listener->close();
    std::map<uint32_t, std::shared_ptr<Connection>> connections;
    std::set<std::shared_ptr<Connection>> closing;
    std::set<std::shared_ptr<Connection>> lingering;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connections.swap(m_connections);
        closing.swap(m_closing);
        lingering.swap(m_lingering);
    }
    // The I/O thread is gone, so the handles may be closed here, without waiting; controllers see
    // the end at once, and each pipe is disconnected so that nothing of this start holds the name.
    // A close still queued for the I/O thread finds its connection closed when it runs.
    for (auto& entry : connections) entry.second->closeHandleNow();
    for (auto& connection : closing) connection->closeHandleNow();
    for (auto& connection : lingering) connection->closeHandleNow();
}

bool IPCServer::send(const std::string& message, uint32_t connectionID) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_connections.find(connectionID);
        if (it == m_connections.end()) return false;
        connection = it->second;
    }
    connection->write(message);
    return true;
}

void IPCServer::close(uint32_t connectionID) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_connections.find(connectionID);
        if (it == m_connections.end()) return;
        connection = it->second;
        m_connections.erase(it);
        m_closing.insert(connection);
    }
    connection->closeByServer();
    if (m_onDisconnect) m_onDisconnect(connectionID);
}

void IPCServer::remove(uint32_t connectionID) {
    bool present = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        present = m_connections.erase(connectionID) != 0;
    }
    if (present && m_onDisconnect) m_onDisconnect(connectionID);
}

void IPCServer::logFailureOnce(const std::string& message) {
    if (!m_failureLogged.exchange(true)) writeLog(message.c_str(), 2);
}

bool IPCServer::openListeningInstance() {
    int toFail = m_instancesToFail.load();
    while (toFail > 0 && !m_instancesToFail.compare_exchange_weak(toFail, toFail - 1)) {
    }
    if (toFail <= 0 && m_listener->createInstance(false)) return true;
    logFailureOnce("Failed to open a listening pipe instance, retrying");
    return false;
}

void IPCServer::reopenInstance() {
    // Each instance not opened again would be one controller fewer that can connect, for good.
    if (!m_stopping && !openListeningInstance()) reopenLater();
}

void IPCServer::reopenLater() {
    ++m_missingInstances;
    boost::asio::post(*m_ioService, [this] { armReopenTimer(); });
}

void IPCServer::armReopenTimer() {
    if (m_reopenTimerArmed || m_stopping || m_missingInstances <= 0) return;
    m_reopenTimerArmed = true;
    m_reopenTimer.expires_after(kReopenDelay);
    m_reopenTimer.async_wait([this](const boost::system::error_code& error) {
        if (error) return;  // cancelled by stop(), which also reset the flag
        m_reopenTimerArmed = false;
        reopenMissingInstances();
    });
}

void IPCServer::reopenMissingInstances() {
    while (!m_stopping && m_missingInstances > 0 && openListeningInstance()) --m_missingInstances;
    armReopenTimer();
}

int IPCServer::listeningInstances() {
    auto counted = std::make_shared<std::promise<int>>();
    std::future<int> result = counted->get_future();
    boost::asio::post(*m_ioService,
                      [this, counted] { counted->set_value(m_listener->listening() + m_missingInstances); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return -1;
    return result.get();
}

void IPCServer::enforceTotalBound() {
    std::unique_lock<std::mutex> bound(m_boundMutex, std::try_to_lock);
    if (!bound.owns_lock()) return;  // another thread is at it
    while (m_queuedTotal->now() > static_cast<int64_t>(kMaxTotalQueuedBytes)) {
        std::vector<std::shared_ptr<Connection>> connections;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& entry : m_connections) connections.push_back(entry.second);
        }
        // One connection lock at a time, never under the table's.
        std::shared_ptr<Connection> largest;
        std::size_t largestBytes = 0;
        for (auto& connection : connections) {
            const std::size_t bytes = connection->queuedBytes();
            if (bytes > largestBytes) {
                largestBytes = bytes;
                largest = connection;
            }
        }
        if (!largest) return;
        close(largest->id());  // drops its queue at once
    }
}

void IPCServer::onAccept(const boost::system::error_code& error, pipe_platform::Stream&& handle) {
    if (error) {
        pipe_platform::disconnectStream(handle);
        // Opened again after a pause, so a persistent failure does not spin the I/O thread.
        if (!m_stopping) {
            logFailureOnce("Failed to accept a pipe connection (" + error.message() + "), retrying");
            reopenLater();
        }
        return;
    }
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        do {
            ++m_lastConnectionID;
        } while (m_connections.count(m_lastConnectionID) != 0);
        connection = std::make_shared<Connection>(*m_ioService, std::move(handle), m_lastConnectionID, weak_from_this(),
                                                  m_queuedTotal);
        m_connections.emplace(m_lastConnectionID, connection);
    }
    connection->startHandshake();
    reopenInstance();
}

bool IPCServer::startLingering(const std::shared_ptr<Connection>& connection) {
    std::shared_ptr<Connection> givenUp;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return false;
        if (m_lingering.size() >= kMaxLingering) {
            // One controller may open many connections and leave each silent once the server ends
            // it; those must not turn another controller's close into one at once.
            for (auto& lingering : m_lingering) {
                if (lingering->mayStopLingering()) {
                    givenUp = lingering;
                    break;
                }
            }
            if (!givenUp) return false;
            m_lingering.erase(givenUp);
        }
        m_lingering.insert(connection);
    }
    if (givenUp) givenUp->stopLingeringNow();
    return true;
}

void IPCServer::stopLingering(const std::shared_ptr<Connection>& connection) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lingering.erase(connection);
}

void IPCServer::closeRan(const std::shared_ptr<Connection>& connection) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closing.erase(connection);
}

std::size_t IPCServer::lingeringConnections() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lingering.size();
}

}  // namespace control
