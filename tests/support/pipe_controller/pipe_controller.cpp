/*
 * Connects a test to the plug-in's control channel: a named pipe opened with CreateFileW on
 * Windows, a Unix stream socket elsewhere. Every read goes through fill(), which waits until a
 * deadline, runs the received bytes through the read keystream and appends them to m_pending.
 * readLine, waitClosed, readToEnd and staysSilent differ only in what they do with that buffer and
 * with fill's three outcomes. Writes go out as given (writeRaw) or through the write keystream
 * (writeScrambled), so the keystreams must be seeded before the first scrambled byte in either
 * direction. Once fill sees the end, m_peerClosed stays set until the next successful connect, and
 * endError keeps the reason.
 */
#include "pipe_controller.h"

#include <thread>
#include <utility>

#include "pipe_name.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace pipe_test {

using Clock = std::chrono::steady_clock;

namespace {

// Clamped at 0 so that a passed deadline gives a zero wait: a negative time-out would make poll
// wait forever, and on Windows the +1 added to it keeps the wait from being 0.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::wstring PipeController::defaultPipeName() { return control::pipeNameFor(control::pipeNumber()); }

bool PipeController::connect(std::chrono::milliseconds timeout) { return connect(defaultPipeName(), timeout); }

// The handshake bytes themselves go out unscrambled; the keystreams are seeded first, so even a
// failed write leaves them seeded with the number.
bool PipeController::handshake(uint32_t number) {
    const auto bytes = voxmere_control::encodeHandshake(number);
    seed(number);
    return writeRaw(bytes.data(), bytes.size());
}

// Both directions restart from the same number but advance on their own: reading moves only
// m_readKeystream and writing only m_writeKeystream.
void PipeController::seed(uint32_t number) {
    m_readKeystream = voxmere_control::Keystream(number);
    m_writeKeystream = voxmere_control::Keystream(number);
}

// Scrambles a copy, so the caller's text stays plain; the write keystream advances by the full
// size before any byte is sent.
bool PipeController::writeScrambled(const std::string& bytes) {
    std::string scrambled(bytes);
    m_writeKeystream.apply(&scrambled[0], scrambled.size());
    return writeRaw(scrambled.data(), scrambled.size());
}

// The deadline is fixed once, so chunks that keep arriving without a newline still end in Timeout
// on time. Lines already buffered come out without waiting: with m_pending "ok\r\nnext" the call
// returns "ok" and leaves "next" for a later call. On Timeout or Closed a partial line stays in
// m_pending.
ReadStatus PipeController::readLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            line.assign(m_pending, 0, end);
            // Only a CR directly before the LF is dropped; a CR anywhere else in the line is kept.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            m_pending.erase(0, end + 1);
            return ReadStatus::Line;
        }
        switch (fill(deadline)) {
            case Fill::Data:
                break;
            case Fill::Timeout:
                return ReadStatus::Timeout;
            case Fill::Closed:
                return ReadStatus::Closed;
        }
    }
}

// Also true at once when the pipe was never opened or is already closed, because fill reports
// Closed in both cases.
bool PipeController::waitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        switch (fill(deadline)) {
            case Fill::Data:
                m_pending.clear();
                break;
            case Fill::Timeout:
                return false;
            case Fill::Closed:
                return true;
        }
    }
}

// The swap hands the caller every buffered byte, lines that readLine has not returned included;
// whatever bytes held before is discarded by the clear. On Timeout neither bytes nor m_pending is
// touched.
bool PipeController::readToEnd(std::string& bytes, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        switch (fill(deadline)) {
            case Fill::Data:
                break;
            case Fill::Timeout:
                return false;
            case Fill::Closed:
                bytes.swap(m_pending);
                m_pending.clear();
                return true;
        }
    }
}

// Leftover buffered bytes count as speech. When data does arrive it stays in m_pending for a later
// readLine.
bool PipeController::staysSilent(std::chrono::milliseconds wait) {
    if (!m_pending.empty()) return false;
    return fill(Clock::now() + wait) == Fill::Timeout;
}

// The source's handle or descriptor is made invalid so that its destructor does not close the
// connection this object now owns.
PipeController::PipeController(PipeController&& other) noexcept
#if defined(_WIN32)
    : m_handle(other.m_handle),
#else
    : m_fd(other.m_fd),
#endif
      m_readKeystream(other.m_readKeystream),
      m_writeKeystream(other.m_writeKeystream),
      m_pending(std::move(other.m_pending)),
      m_peerClosed(other.m_peerClosed),
      m_endError(other.m_endError),
      m_error(std::move(other.m_error)) {
#if defined(_WIN32)
    other.m_handle = INVALID_HANDLE_VALUE;
#else
    other.m_fd = -1;
#endif
}

// The connection already held is closed first; then ownership moves exactly as in the move
// constructor.
PipeController& PipeController::operator=(PipeController&& other) noexcept {
    if (this != &other) {
        close();
#if defined(_WIN32)
        m_handle = other.m_handle;
        other.m_handle = INVALID_HANDLE_VALUE;
#else
        m_fd = other.m_fd;
        other.m_fd = -1;
#endif
        m_readKeystream = other.m_readKeystream;
        m_writeKeystream = other.m_writeKeystream;
        m_pending = std::move(other.m_pending);
        m_peerClosed = other.m_peerClosed;
        m_endError = other.m_endError;
        m_error = std::move(other.m_error);
    }
    return *this;
}

PipeController::~PipeController() { close(); }

#if defined(_WIN32)

PipeController::PipeController() : m_handle(INVALID_HANDLE_VALUE) {}

bool PipeController::isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

// At least one attempt is made even with a zero time-out, because the deadline is checked only
// after a failure. The error text always comes from the last failed attempt.
bool PipeController::connect(const std::wstring& pipeName, std::chrono::milliseconds timeout) {
    close();
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        HANDLE handle =
            CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            m_handle = handle;
            m_peerClosed = false;
            m_endError = 0;
            m_pending.clear();
            return true;
        }
        const DWORD error = GetLastError();
        if (Clock::now() >= deadline) {
            m_error = "cannot open pipe: error " + std::to_string(error);
            return false;
        }
        // A busy pipe exists but has no free instance, so the call waits on WaitNamedPipeW for the
        // time left; any other error, such as the pipe not yet existing, is retried every 10 ms.
        if (error == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(pipeName.c_str(), static_cast<DWORD>(remainingMs(deadline) + 1));
        } else {
            Sleep(10);
        }
    }
}

// WriteFile may take fewer bytes than asked, so the loop sends the rest until everything is
// written or a call fails.
bool PipeController::writeRaw(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(m_handle), p, static_cast<DWORD>(size), &written, nullptr)) {
            m_error = "write failed: error " + std::to_string(GetLastError());
            return false;
        }
        p += written;
        size -= written;
    }
    return true;
}

// PeekNamedPipe learns how much is waiting, so ReadFile is called only when it will not block;
// with nothing waiting the loop sleeps 2 ms and checks again until the deadline.
PipeController::Fill PipeController::fill(Clock::time_point deadline) {
    if (m_peerClosed || !isOpen()) return Fill::Closed;
    for (;;) {
        DWORD available = 0;
        // A failing peek is treated as the end of the pipe, and its error is kept for endError.
        if (!PeekNamedPipe(static_cast<HANDLE>(m_handle), nullptr, 0, nullptr, &available, nullptr)) {
            m_endError = GetLastError();
            m_peerClosed = true;
            return Fill::Closed;
        }
        if (available > 0) {
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (!ReadFile(static_cast<HANDLE>(m_handle), &chunk[0], available, &got, nullptr)) {
                m_endError = GetLastError();
                m_peerClosed = true;
                return Fill::Closed;
            }
            // ReadFile may return fewer bytes than the peek reported, so the chunk is cut to what
            // actually arrived before it is unscrambled.
            chunk.resize(got);
            m_readKeystream.apply(&chunk[0], chunk.size());
            m_pending += chunk;
            return Fill::Data;
        }
        if (Clock::now() >= deadline) return Fill::Timeout;
        Sleep(2);
    }
}

void PipeController::close() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = INVALID_HANDLE_VALUE;
}

#else

PipeController::PipeController() : m_fd(-1) {}

bool PipeController::isOpen() const { return m_fd >= 0; }

// The UTF-8 path must fit in sun_path together with its terminating 0, which the memcpy copies
// along.
bool PipeController::connect(const std::wstring& pipeName, std::chrono::milliseconds timeout) {
    close();
    std::string path;
    if (!control::wideToUtf8(pipeName, path) || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        m_error = "unusable pipe name";
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // A fresh socket is made for every attempt, because POSIX leaves a socket's state
        // unspecified after a failed connect. A failing socket() ends the call at once instead of
        // being retried.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            m_error = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            m_fd = fd;
            m_peerClosed = false;
            m_endError = 0;
            m_pending.clear();
            return true;
        }
        const int error = errno;
        ::close(fd);
        if (Clock::now() >= deadline) {
            m_error = std::string("connect ") + path + ": " + std::strerror(error);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool PipeController::writeRaw(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a vanished peer show up as an error here instead of raising SIGPIPE
        // in the test process; EINTR retries the same chunk.
        const ssize_t n = ::send(m_fd, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_error = std::string("write: ") + std::strerror(errno);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// After EINTR the loop recomputes the time left from the same deadline. recv returning 0 is an
// orderly end (endError 0); a negative result keeps errno, for example a reset.
PipeController::Fill PipeController::fill(Clock::time_point deadline) {
    if (m_peerClosed || m_fd < 0) return Fill::Closed;
    for (;;) {
        pollfd pfd{m_fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return Fill::Timeout;
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_endError = n < 0 ? static_cast<unsigned long>(errno) : 0;
            m_peerClosed = true;
            return Fill::Closed;
        }
        m_readKeystream.apply(buffer, static_cast<std::size_t>(n));
        m_pending.append(buffer, static_cast<std::size_t>(n));
        return Fill::Data;
    }
}

// Half-closes: the plug-in sees end of file on its reading side while this side can still read its
// answers.
bool PipeController::shutdownWrite() { return m_fd >= 0 && ::shutdown(m_fd, SHUT_WR) == 0; }

void PipeController::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

#endif

}  // namespace pipe_test
