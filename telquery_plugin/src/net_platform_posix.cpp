// BSD sockets with poll(): an fd_set would overflow past descriptor 1023.
#include "net_platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telquery_net {

bool startup(int& errorCode) {
    errorCode = 0;
    return true;
}
void cleanup() {}

int lastError() { return errno; }

std::string errorText(int code) {
    char buffer[256] = {0};
    // The GNU variant may return a static text instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof(buffer));
    return std::string(text ? text : buffer) + "\r\n";
}

bool isWouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS; }
bool isInterrupted(int code) { return code == EINTR; }

SocketHandle openTcpSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? kInvalidSocket : fd;
}

void closeSocket(SocketHandle socket) {
    if (socket != kInvalidSocket)
        ::close(static_cast<int>(socket));
}

bool parseIPv4(const std::string& text, uint32_t& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

bool bindIPv4(SocketHandle socket, uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return ::bind(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
}

uint16_t localPort(SocketHandle socket) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

bool listenOn(SocketHandle socket) { return ::listen(static_cast<int>(socket), SOMAXCONN) == 0; }

SocketHandle acceptFrom(SocketHandle listener, PeerAddress& peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    int fd = ::accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (fd < 0)
        return kInvalidSocket;
    peer.address = sa.sin_addr.s_addr;
    peer.port = sa.sin_port;
    return fd;
}

static bool setIntOption(SocketHandle socket, int level, int name, int value) {
    return ::setsockopt(static_cast<int>(socket), level, name, &value, sizeof(value)) == 0;
}

bool setAddressReuse(SocketHandle socket) { return setIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1); }

bool setNonBlocking(SocketHandle socket) {
    int fd = static_cast<int>(socket);
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool setReceiveBuffer(SocketHandle socket, int bytes) { return setIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes); }

bool setDontFragment(SocketHandle socket) {
    return setIntOption(socket, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DO);
}

bool setOobInline(SocketHandle socket) { return setIntOption(socket, SOL_SOCKET, SO_OOBINLINE, 1); }

int sendBytes(SocketHandle socket, const char* data, int length) {
    ssize_t sent = ::send(static_cast<int>(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int receiveBytes(SocketHandle socket, char* buffer, int length) {
    ssize_t got = ::recv(static_cast<int>(socket), buffer, static_cast<size_t>(length), 0);
    return got < 0 ? -1 : static_cast<int>(got);
}

int waitSockets(std::vector<WaitEntry>& entries, int timeoutMs) {
    std::vector<pollfd> fds(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        fds[i].fd = static_cast<int>(entries[i].socket);
        fds[i].events = static_cast<short>((entries[i].wantRead ? POLLIN | POLLPRI : 0) | (entries[i].wantWrite ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    int result = ::poll(fds.data(), fds.size(), timeoutMs);
    if (result <= 0)
        return result;
    for (size_t i = 0; i < entries.size(); ++i) {
        short r = fds[i].revents;
        entries[i].readable = (r & (POLLIN | POLLPRI)) != 0;
        entries[i].writable = (r & POLLOUT) != 0;
        entries[i].failed = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return result;
}

}  // namespace telquery_net
