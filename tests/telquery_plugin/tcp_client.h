// A plain blocking TCP client for the query plug-in's tests: every wait has a bound and a failure
// says what it waited for.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

class TcpClient {
public:
    TcpClient() = default;
    ~TcpClient() { close(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;
    TcpClient(TcpClient&& other) noexcept
        : m_fd(other.m_fd), m_buffer(std::move(other.m_buffer)), m_eof(other.m_eof), m_reset(other.m_reset) {
        other.m_fd = -1;
    }

    bool connect(uint16_t port, const char* address = "127.0.0.1") { return open(port, address, false); }

    // A peer that takes little while it does not read: a small receive window and small segments
    // (the sender's kernel grows its buffer by segments), so what it leaves unread stays in the
    // sender's own queue rather than in socket buffers.
    bool connectNarrow(uint16_t port) { return open(port, "127.0.0.1", true); }

    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_buffer.clear();
        m_eof = false;
        m_reset = false;
    }

    bool send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until `count` bytes are buffered, the peer closes or the time is up; returns what it has
    // (up to count) and consumes it.
    std::string read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        fillUntil([&] { return m_buffer.size() >= count; }, timeout);
        std::string out = m_buffer.substr(0, count);
        m_buffer.erase(0, out.size());
        return out;
    }

    // Reads up to and including `terminator`; empty when it did not come in time.
    std::string readUntil(const std::string& terminator, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        fillUntil([&] { return m_buffer.find(terminator) != std::string::npos; }, timeout);
        size_t at = m_buffer.find(terminator);
        if (at == std::string::npos) return std::string();
        std::string out = m_buffer.substr(0, at + terminator.size());
        m_buffer.erase(0, out.size());
        return out;
    }

    // Whatever has arrived, once at least a byte has (or the peer closed, or the time is up).
    std::string readAvailable(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        fillUntil([&] { return !m_buffer.empty(); }, timeout);
        std::string out;
        out.swap(m_buffer);
        return out;
    }

    // One line of the plug-in without its LF CR; "<timeout>" when none came.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::string line = readUntil("\n\r", timeout);
        if (line.empty()) return "<timeout: " + m_buffer + (m_eof ? " (closed)" : "") + ">";
        return line.substr(0, line.size() - 2);
    }

    // Everything until the peer closes; sets closed. The text read is returned.
    std::string readToClose(bool& closed, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        fillUntil([&] { return m_eof; }, timeout);
        closed = m_eof;
        std::string out = m_buffer;
        m_buffer.clear();
        return out;
    }

    const std::string& buffered() const { return m_buffer; }
    // The input ended: at the peer's close, or (reset()) at a failure such as a reset.
    bool eof() const { return m_eof; }
    bool reset() const { return m_reset; }
    int fd() const { return m_fd; }

    // Reads the greeting: banner, welcome and the "selected" line.
    static const std::string& greeting() {
        static const std::string text =
            "VXM Client\n\r"
            "Welcome to the Voxmere 3 Telquery interface, type \"help\" for a list of commands and \"help <command>\" "
            "for "
            "information on a specific command.\n\r"
            "Use the \"auth\" command to authenticate yourself. See \"help auth\" for details.\n\r";
        return text;
    }

private:
    bool open(uint16_t port, const char* address, bool narrow) {
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return false;
        if (narrow) {
            // Before connect: both go into the handshake.
            int receiveBuffer = 4096, segment = 536;
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof(segment));
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
            close();
            return false;
        }
        return true;
    }

    template <class Done>
    void fillUntil(Done done, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done() && !m_eof && m_fd >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return;
            pollfd p{m_fd, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left));
            if (r <= 0) continue;
            char chunk[65536];
            ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                m_eof = true;
                m_reset = n < 0;
                return;
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    int m_fd = -1;
    std::string m_buffer;
    bool m_eof = false;
    bool m_reset = false;
};
