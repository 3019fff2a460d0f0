// The pipe transport: listening instances, connections with their handshake and scramblers, line
// framing on the way in and a write queue per connection on the way out. All pipe I/O completes on
// the server's one I/O thread; messages may be handed in from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "control_pipe_protocol.h"
#include "pipe_platform.h"
#include "string_ref.h"

namespace control {

using voxmere_control::Keystream;

// What all connections of a server hold queued; shared with the connections, which may outlive the
// server.
class QueuedTotal {
public:
    void add(int64_t delta) {
        const int64_t total = m_now.fetch_add(delta) + delta;
        int64_t peak = m_peak.load();
        while (total > peak && !m_peak.compare_exchange_weak(peak, total)) {
        }
    }
    int64_t now() const { return m_now.load(); }
    int64_t peak() const { return m_peak.load(); }

private:
    std::atomic<int64_t> m_now{0};
    std::atomic<int64_t> m_peak{0};
};

class IPCServer : public std::enable_shared_from_this<IPCServer> {
public:
    using DataCallback = std::function<void(const StringRef& line, uint32_t connectionID)>;
    using ConnectCallback = std::function<bool(uint32_t connectionID)>;
    using DisconnectCallback = std::function<void(uint32_t connectionID)>;

    // Bounds that keep one controller from growing the host's memory without limit.
    static constexpr std::size_t kMaxLineLength = 1024 * 1024;
    static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
    // Above this much unsent output no further request of a connection is handed on and its input
    // is not read: its requests wait in the pipe, not in our memory, until the controller reads
    // its answers.
    static constexpr std::size_t kPauseReadingBytes = 256 * 1024;
    // All connections together hold no more queued output than this; beyond it the connection
    // with the largest queue is closed first.
    static constexpr std::size_t kMaxTotalQueuedBytes = 64 * 1024 * 1024;
    // Short messages are gathered into chunks of up to this size.
    static constexpr std::size_t kChunkBytes = 64 * 1024;
    static constexpr std::size_t kReadBufferSize = 8192;
    static constexpr int kListeningInstances = 5;
    // A listening instance that could not be opened is tried again after this pause.
    static constexpr std::chrono::milliseconds kReopenDelay{100};
    // A connection the server ends lets the write under way finish and stops sending, reading and
    // dropping what the controller still sends meanwhile, until its end of file or one of these
    // bounds, before it closes: closing over unread input would end the controller's reading with a
    // reset (on Windows, where closing keeps what was written readable, it lingers only for the
    // write under way). Beyond kMaxLingering connections at once a new one takes the place of one
    // whose controller has taken everything and sent nothing since; without such a one it closes
    // at once.
    static constexpr std::chrono::seconds kLingerTime{2};
    static constexpr std::size_t kLingerBytes = 1024 * 1024;
    static constexpr std::size_t kMaxLingering = 32;

    class Connection : public std::enable_shared_from_this<Connection> {
    public:
        Connection(boost::asio::io_context& io, pipe_platform::Stream&& handle, uint32_t id,
                   std::weak_ptr<IPCServer> server, std::shared_ptr<QueuedTotal> queuedTotal);
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        uint32_t id() const { return m_id; }
        // What its queue holds allocated; any thread.
        std::size_t queuedBytes();

        void startHandshake();
        // Any thread: queues the message (CR LF is appended) and has it written in order.
        void write(const std::string& message);
        // Ends the connection from its own I/O; I/O thread only. At once after an error or the
        // controller's end; `byServer` (a line over its bound, a handshake of 0): gracefully.
        void close(bool byServer = false);
        // The server has already taken the connection out of its table; any thread. Graceful.
        void closeByServer();
        // After the I/O thread has stopped: disconnects and releases the pipe at once.
        void closeHandleNow();
        // I/O thread: lingering with nothing left to give or take (its last write out and its
        // sending side shut, nothing heard from the controller since the server ended it, nothing
        // unread either way), so that closing it at once loses nothing.
        bool mayStopLingering();
        // I/O thread: ends the linger of one the server has already taken out of its set.
        void stopLingeringNow();

    private:
        void onHandshake(const boost::system::error_code& error, std::size_t bytes);
        // Reads on while the connection is open or lingers.
        void startRead();
        void onRead(const boost::system::error_code& error, std::size_t bytes);
        // I/O thread: hands on the rest of the last read, then reads again, unless the queue is
        // over its bound; a held connection goes on from here once its writes drained the queue.
        void continueReading();
        // Hands on the lines of the last read while the queue is within its bound. False when it
        // stopped: the connection closed, or the rest waits for the writes (m_inputHeld).
        bool handOverLines();
        bool outputFull();
        // I/O thread; takes the front of the queue, scrambles it and starts its write.
        void startWrite(std::unique_lock<std::mutex>& lock);
        void onWrite(const boost::system::error_code& error);
        // I/O thread, after the controller stopped writing: closes now if nothing waits to be
        // written, else onWrite closes once the queue is written.
        void closeOnceWritten();
        // I/O thread. The graceful close: what was not handed over yet is dropped, the write under
        // way finishes, the sending side is shut down, the controller's input is read and dropped
        // (onDiscard) until its end or the bounds, then the pipe is closed.
        void linger();
        void endSending();
        void onDiscard(const boost::system::error_code& error, std::size_t bytes);
        void finishLingering();
        void closeHandle(bool disconnect = false);
        // Under m_mutex: the queue's bookkeeping, here and in the server-wide count.
        void appendToQueue(const std::string& message);
        void setQueued(std::size_t bytes);
        void clearQueue();

        boost::asio::io_context& m_io;
        pipe_platform::Stream m_handle;
        const uint32_t m_id;
        std::weak_ptr<IPCServer> m_server;
        const std::shared_ptr<QueuedTotal> m_queuedTotal;

        std::mutex m_mutex;  // guards the write side below
        // Framed messages, gathered into chunks so a queue of short lines costs what it holds.
        std::deque<std::string> m_writeQueue;
        // What the chunks hold allocated (capacity, not length): what every bound counts.
        std::size_t m_queuedBytes = 0;
        Keystream m_writeKeystream;
        bool m_writing = true;  // nothing goes out before the handshake
        bool m_writeInFlight = false;
        bool m_handshakeDone = false;
        std::unique_ptr<char[]> m_writeBuffer;
        int32_t m_writeBufferSize = 0;

        std::vector<char> m_line;  // grows as long lines need it, up to kMaxLineLength
        bool m_readFilledBuffer = false;
        // I/O thread only. Backpressure: the rest of the last read (from m_readStart) and the next
        // read wait until the writes drain the queue.
        bool m_inputHeld = false;
        // I/O thread only. The controller ended its side: no more requests, the answers still go out.
        bool m_inputEnded = false;
        std::size_t m_readStart = 0;  // the last read's bytes not yet handed on: m_readStart to m_readEnd
        std::size_t m_readEnd = 0;
        Keystream m_readKeystream;
        std::array<uint8_t, 4> m_handshake{};
        std::array<char, kReadBufferSize> m_readBuffer{};

        std::atomic<bool> m_closedByServer{false};
        std::atomic<bool> m_closed{false};
        bool m_handleClosed = false;  // I/O thread only, like the ones below
        bool m_reading = false;       // a read (or the handshake's) is under way
        bool m_lingering = false;
        bool m_sendingShut = false;
        std::size_t m_discarded = 0;
        boost::asio::steady_timer m_lingerTimer;
    };

    IPCServer(DataCallback onData, ConnectCallback onConnect, DisconnectCallback onDisconnect);
    ~IPCServer();
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // Starts the I/O thread and the listening instances; false when the name cannot be claimed.
    bool start();
    // Stops the I/O thread and drops every connection, without disconnect callbacks.
    void stop();
    // Any thread. false when the id is not a live connection.
    bool send(const std::string& message, uint32_t connectionID);
    // Any thread. Ends a connection from the server's side; unknown ids are ignored.
    void close(uint32_t connectionID);
    // Takes the id out of the table (a connection ending on its own).
    void remove(uint32_t connectionID);
    // Tests: the connections the server ended that linger now.
    std::size_t lingeringConnections();
    // Tests: how long a connection the server ends may linger (kLingerTime otherwise), so that a
    // check of a full table does not race the time limit on a slow machine.
    void setLingerTimeForTests(std::chrono::milliseconds time) { m_lingerTime = time; }
    // Every connection's queued bytes together, and the most they held so far (for benchmarks and
    // tests).
    int64_t queuedTotal() const { return m_queuedTotal->now(); }
    int64_t peakQueuedTotal() const { return m_queuedTotal->peak(); }
    // Tests: the next `count` listening instances fail to open, as if the system refused them.
    void failNextInstances(int count) { m_instancesToFail = count; }
    // Tests: the instances listening or waiting to be opened again, counted on the I/O thread
    // after every completion already queued; -1 when the I/O thread does not answer.
    int listeningInstances();

    const std::wstring& pipeName() const { return m_pipeName; }

private:
    friend class Connection;

    // One line in the host's log for the first failure of a start, whatever its kind. Any thread.
    void logFailureOnce(const std::string& message);
    // One more listening instance; a failure is logged once per start. Any thread.
    bool openListeningInstance();
    // Opens one more listening instance, or has it retried; any thread.
    void reopenInstance();
    // Counts an instance as missing and has the I/O thread retry it after kReopenDelay.
    void reopenLater();
    // I/O thread: the retries.
    void armReopenTimer();
    void reopenMissingInstances();
    // Closes the largest queues until the total is within its bound; any thread, no lock held.
    void enforceTotalBound();
    void onAccept(const boost::system::error_code& error, pipe_platform::Stream&& handle);
    // A connection the server ended while it lingers; false when it must close at once instead.
    bool startLingering(const std::shared_ptr<Connection>& connection);
    void stopLingering(const std::shared_ptr<Connection>& connection);
    // A close handed to the I/O thread by close() has run.
    void closeRan(const std::shared_ptr<Connection>& connection);

    // Declared first: pending operations own connections, and the handles registered with the
    // service must go before it.
    std::unique_ptr<boost::asio::io_context> m_ioService;
    std::thread m_thread;
    std::mutex m_mutex;  // guards m_connections, m_lastConnectionID, m_closing and m_lingering
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    const std::wstring m_pipeName;
    DataCallback m_onData;
    ConnectCallback m_onConnect;
    DisconnectCallback m_onDisconnect;
    uint32_t m_lastConnectionID = 0;
    std::map<uint32_t, std::shared_ptr<Connection>> m_connections;
    // Closed by close() while the I/O thread has not run that close yet; stop() ends them too.
    std::set<std::shared_ptr<Connection>> m_closing;
    std::set<std::shared_ptr<Connection>> m_lingering;  // under m_mutex too; stop() closes them
    std::unique_ptr<pipe_platform::Listener> m_listener;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::chrono::milliseconds> m_lingerTime{kLingerTime};
    // Listening instances that could not be opened yet; the I/O thread retries them.
    std::atomic<int> m_missingInstances{0};
    boost::asio::steady_timer m_reopenTimer;  // I/O thread only, like the flag below
    bool m_reopenTimerArmed = false;
    std::atomic<bool> m_failureLogged{false};  // one log line per start, not one per retry
    std::atomic<int> m_instancesToFail{0};
    // Shared with the connections, which may outlive the server.
    std::shared_ptr<QueuedTotal> m_queuedTotal = std::make_shared<QueuedTotal>();
    std::mutex m_boundMutex;  // one thread at a time enforces the total
};

}  // namespace control
