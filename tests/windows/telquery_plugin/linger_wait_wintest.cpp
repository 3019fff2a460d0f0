// The query plug-in's pollers' wait on the socket seam, many rounds over: accepted connections
// whose sending side is shut down (lingering) and some whose output waits on a full socket, a wait
// on all of them with a short time-out, while their peers close or reset one after another at
// moments the wait does not know. Every end is seen through the wait; urgent data arrives in the
// stream. At the end the program asks for an event and a file, which need Wine's server: a server
// that died meanwhile leaves the program hanging there. Prints "N passed, N failed".
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "net_platform.h"
#include "wintest.h"

namespace {

using namespace telquery_net;

void check(bool ok, const std::string& what, const std::string& detail = std::string()) {
    wintest::check(ok, what + " " + detail);
}

// Connections in one wait, rounds (a peer's end in each), and how many of every kWriterEvery
// connections keep output waiting (read and write set) instead of lingering (read set only).
constexpr size_t kPool = 240;
constexpr int kRounds = 3000;
constexpr int kWriterEvery = 8;
// The pollers wait 100 ms while a connection lingers; shorter waits time out more often.
constexpr int kTimeoutsMs[] = {100, 20, 5, 1, 1, 2};
// A round whose end is not reported in this time has lost it.
constexpr auto kStall = std::chrono::seconds(30);

// Closes one peer at a time, each after a pause of its own that ends at some moment of the wait
// started meanwhile; with a reset or without.
class Closer {
public:
    Closer() : m_thread([this] { run(); }) {}
    ~Closer() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_ready.notify_one();
        m_thread.join();
        if (m_peer != INVALID_SOCKET) ::closesocket(m_peer);
    }
    void close(SOCKET peer, bool reset) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_peer = peer;
            m_reset = reset;
        }
        m_ready.notify_one();
    }

private:
    void run() {
        std::minstd_rand random(7);
        LARGE_INTEGER frequency;
        ::QueryPerformanceFrequency(&frequency);
        for (;;) {
            SOCKET peer;
            bool reset;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stop || m_peer != INVALID_SOCKET; });
                if (m_stop) return;
                peer = m_peer;
                reset = m_reset;
                m_peer = INVALID_SOCKET;
            }
            // Up to 2 ms, spun: a sleep ends only at the system's next tick.
            LARGE_INTEGER start, now;
            ::QueryPerformanceCounter(&start);
            const LONGLONG pause = frequency.QuadPart * static_cast<LONGLONG>(random() % 2000) / 1000000;
            do ::QueryPerformanceCounter(&now);
            while (now.QuadPart - start.QuadPart < pause);
            if (reset) {
                linger abort{1, 0};
                ::setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof(abort));
            }
            ::closesocket(peer);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    SOCKET m_peer = INVALID_SOCKET;
    bool m_reset = false;
    bool m_stop = false;
    std::thread m_thread;
};

struct Connection {
    SocketHandle ours = kInvalidSocket;
    SOCKET peer = INVALID_SOCKET;
    bool writer = false;
};

// A connection accepted as the plug-in accepts one. A writer's peer takes little and reads
// nothing, so our output waits; every other one lingers.
bool open(SocketHandle listener, uint16_t port, bool writer, Connection& made) {
    made.writer = writer;
    made.peer = wintest::connectLoopback(port, 30000, writer ? 4096 : 0);
    PeerAddress address;
    made.ours = made.peer == INVALID_SOCKET ? kInvalidSocket : acceptFrom(listener, address);
    if (made.ours == kInvalidSocket) return false;
    setNonBlocking(made.ours);
    setOobInline(made.ours);
    if (!writer) return shutdownSend(made.ours);
    // Fills with little: the system would otherwise take megabytes before refusing.
    const int sendBuffer = 64 * 1024;
    ::setsockopt(static_cast<SOCKET>(made.ours), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
                 sizeof(sendBuffer));
    const std::string data(64 * 1024, 'w');
    for (int i = 0; i < 1000; ++i)
        if (sendBytes(made.ours, data.data(), static_cast<int>(data.size())) < 0) return isWouldBlock(lastError());
    return false;
}

void closeBoth(Connection& c) {
    closeSocket(c.ours);
    if (c.peer != INVALID_SOCKET) ::closesocket(c.peer);
    c = Connection();
}

// True when the connection has ended: its peer's end of input, or a reset, read or sent into.
bool ended(const Connection& c, const WaitEntry& e) {
    char scratch[4096];
    int got;
    while ((got = receiveBytes(c.ours, scratch, sizeof(scratch))) > 0) {
    }
    int error = got < 0 ? lastError() : 0;
    if (got < 0 && isWouldBlock(error) && e.writable) {
        const char byte = 'w';
        if (sendBytes(c.ours, &byte, 1) < 0) error = lastError();
    }
    return got == 0 || !(isWouldBlock(error) || isInterrupted(error));
}

// Round after round one peer closes or resets while the wait is set up or runs, and the wait must
// report it. One end a round: a wait that the end overtakes while it is set up has nothing else to
// end it before its time-out.
void checkEndsThroughTheWait(SocketHandle listener, uint16_t port) {
    Waker waker;
    check(openWaker(waker), "a wake-up opens");
    std::vector<Connection> pool(kPool);
    int opened = 0;
    for (Connection& c : pool)
        if (!open(listener, port, opened++ % kWriterEvery == 0, c)) {
            check(false, "connection " + std::to_string(opened) + " opens");
            for (Connection& made : pool) closeBoth(made);
            return;
        }
    std::minstd_rand random(11);
    std::vector<WaitEntry> entries;
    int rounds = 0, waits = 0, timeouts = 0, others = 0;
    {
        Closer closer;
        for (; rounds < kRounds; ++rounds) {
            const size_t victim = random() % pool.size();
            closer.close(pool[victim].peer, rounds % 2 != 0);
            pool[victim].peer = INVALID_SOCKET;
            bool seen = false, other = false;
            const auto deadline = std::chrono::steady_clock::now() + kStall;
            while (!seen && std::chrono::steady_clock::now() < deadline) {
                entries.clear();
                for (const Connection& c : pool) {
                    WaitEntry w;
                    w.socket = c.ours;
                    w.wantRead = true;
                    w.wantWrite = c.writer;
                    entries.push_back(w);
                }
                WaitEntry w;
                w.socket = waker.readEnd;
                w.wantRead = true;
                entries.push_back(w);
                const int ready = waitSockets(entries, kTimeoutsMs[waits++ % std::size(kTimeoutsMs)]);
                if (ready < 0) {
                    check(false, "the wait fails", errorText(lastError()));
                    break;
                }
                timeouts += ready == 0 ? 1 : 0;
                for (size_t i = 0; i < entries.size(); ++i) {
                    if (!entries[i].readable && !entries[i].writable) continue;
                    if (i == victim)
                        seen = ended(pool[i], entries[i]);
                    else
                        other = true;
                }
            }
            others += other ? 1 : 0;
            if (!seen) {
                check(false, "round " + std::to_string(rounds) + ": the end is seen through the wait",
                      pool[victim].writer ? "(output waiting)" : "(lingering)");
                break;
            }
            closeBoth(pool[victim]);
            if (!open(listener, port, opened++ % kWriterEvery == 0, pool[victim])) {
                check(false, "connection " + std::to_string(opened) + " opens");
                break;
            }
        }
    }
    for (Connection& c : pool) closeBoth(c);
    closeWaker(waker);
    check(others == 0, "only the closed connection is reported", std::to_string(others) + " rounds reported more");
    std::printf("%d rounds, %d waits, %d timed out\n", rounds, waits, timeouts);
}

// Urgent data on an accepted connection comes in the stream and wakes the read set.
void checkUrgentDataIsRead(SocketHandle listener, uint16_t port) {
    SOCKET peer = wintest::connectLoopback(port, 30000);
    PeerAddress address;
    SocketHandle ours = peer == INVALID_SOCKET ? kInvalidSocket : acceptFrom(listener, address);
    check(ours != kInvalidSocket, "urgent: connects");
    if (ours == kInvalidSocket) return;
    setNonBlocking(ours);
    setOobInline(ours);
    ::send(peer, "ab", 2, 0);
    ::send(peer, "!", 1, MSG_OOB);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::vector<WaitEntry> entries(1);
        entries[0].socket = ours;
        entries[0].wantRead = true;
        if (waitSockets(entries, 1000) <= 0 || !entries[0].readable) continue;
        char chunk[16];
        const int n = receiveBytes(ours, chunk, sizeof(chunk));
        if (n > 0) got.append(chunk, static_cast<size_t>(n));
    }
    check(got == "ab!", "urgent data is read in the stream", got);
    closeSocket(ours);
    ::closesocket(peer);
}

// Both need the system's server.
void checkTheSystemAnswers() {
    HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    check(event != nullptr, "an event is made");
    if (event) ::CloseHandle(event);
    char folder[MAX_PATH], name[MAX_PATH];
    const bool named = ::GetTempPathA(MAX_PATH, folder) && ::GetTempFileNameA(folder, "lw", 0, name);
    check(named, "a temporary file is made");
    if (named) check(::DeleteFileA(name) != 0, "a temporary file is removed");
}

}  // namespace

int main() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    SocketHandle listener = openTcpSocket();
    uint32_t loopback = 0;
    const bool listening = listener != kInvalidSocket && parseIPv4("127.0.0.1", loopback) &&
                           bindIPv4(listener, loopback, 0) && listenOn(listener);
    check(listening, "listens");
    if (listening) {
        checkUrgentDataIsRead(listener, localPort(listener));
        checkEndsThroughTheWait(listener, localPort(listener));
    }
    closeSocket(listener);
    checkTheSystemAnswers();
    ::WSACleanup();
    return wintest::report();
}
