// BSD sockets with poll(): an fd_set would overflow past descriptor 1023.
#include "net_platform_sys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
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
    // The added line break matches the texts FormatMessage returns on Windows, so callers see
    // error texts in one form on both platforms.
    return std::string(text ? text : buffer) + "\r\n";
}

// EINPROGRESS counts as would-block too, so a pending non-blocking operation is retried instead of
// being reported as an error.
bool isWouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS; }
bool isInterrupted(int code) { return code == EINTR; }

SocketHandle openTcpSocket() {
    // SOCK_CLOEXEC sets close-on-exec in the same call, so a child started by another thread in
    // between cannot inherit the socket.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? kInvalidSocket : fd;
}

void closeSocket(SocketHandle socket) {
    if (socket != kInvalidSocket)
        ::close(static_cast<int>(socket));
}

SocketHandle acceptFrom(SocketHandle listener, PeerAddress& peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    // The listener's non-blocking flag does not carry over to the accepted socket here; the caller
    // sets it afterwards.
    int fd = ::accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (fd < 0)
        return kInvalidSocket;
    peer.address = sa.sin_addr.s_addr;
    // The port stays in network byte order, as PeerAddress states.
    peer.port = sa.sin_port;
    return fd;
}

bool keepFromChildren(SocketHandle) { return true; }
void refuseNoInheritFlagForTests(bool) {}

bool setAddressReuse(SocketHandle socket) { return setIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1); }

bool setNonBlocking(SocketHandle socket) {
    int fd = static_cast<int>(socket);
    int flags = ::fcntl(fd, F_GETFL, 0);
    // Reading the flags first keeps the other flags when O_NONBLOCK is added.
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool setDontFragment(SocketHandle socket) {
    // IP_PMTUDISC_DO sets the don't-fragment bit on every packet. It is this platform's
    // counterpart to IP_DONTFRAGMENT.
    return setIntOption(socket, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DO);
}

bool shutdownSend(SocketHandle socket) { return ::shutdown(static_cast<int>(socket), SHUT_WR) == 0; }

long unreadBytes(SocketHandle socket) {
    int bytes = 0;
    // SIOCINQ gives the bytes waiting in the receive queue.
    return ::ioctl(static_cast<int>(socket), SIOCINQ, &bytes) == 0 ? bytes : -1;
}

bool sentDataAcknowledged(SocketHandle socket) {
    // What the peer has not acknowledged; once our side is shut down the end counts as one byte
    // of it until the peer acknowledges that too, which its delayed acknowledgement may hold back
    // 40 ms although it has everything.
    int unacknowledged = 0;
    if (::ioctl(static_cast<int>(socket), SIOCOUTQ, &unacknowledged) != 0) return false;
    tcp_info info{};
    socklen_t length = sizeof(info);
    if (::getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    // FIN_WAIT2 means the peer acknowledged our end, and with it every byte before it.
    if (info.tcpi_state == TCP_FIN_WAIT2) return true;
    // In FIN_WAIT1 a count of 1 is only the unacknowledged end, so this returns true. A count of 5
    // means data is still unacknowledged, so it returns false. Any other state also returns false.
    return info.tcpi_state == TCP_FIN_WAIT1 && unacknowledged <= 1;
}

int sendBytes(SocketHandle socket, const char* data, int length) {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE failure instead of a SIGPIPE.
    ssize_t sent = ::send(static_cast<int>(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int sendChunks(SocketHandle socket, const SendChunk* chunks, int count) {
    iovec vectors[kMaxSendChunks];
    msghdr message{};
    // Chunks beyond kMaxSendChunks are not sent; the returned count tells the caller how much was
    // taken. A count of 0 leaves msg_iovlen at 0.
    for (int i = 0; i < count && i < kMaxSendChunks; ++i) {
        vectors[i].iov_base = const_cast<char*>(chunks[i].data);
        vectors[i].iov_len = static_cast<size_t>(chunks[i].length);
        message.msg_iovlen = static_cast<size_t>(i + 1);
    }
    message.msg_iov = vectors;
    ssize_t sent = ::sendmsg(static_cast<int>(socket), &message, MSG_NOSIGNAL);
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
    // Every negative time-out becomes poll's -1, meaning no limit.
    int result = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
    if (result <= 0)
        return result;
    for (size_t i = 0; i < entries.size(); ++i) {
        short r = fds[i].revents;
        entries[i].readable = (r & (POLLIN | POLLPRI)) != 0;
        entries[i].writable = (r & POLLOUT) != 0;
        // poll reports these three even when they were not requested, so a dead socket shows up in
        // any wait.
        entries[i].failed = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return result;
}

bool openWaker(Waker& waker) {
    int fds[2];
    // Both pipe ends are non-blocking, so signalWaker and drainWaker never block.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    waker.readEnd = fds[0];
    waker.writeEnd = fds[1];
    return true;
}

void closeWaker(Waker& waker) {
    closeSocket(waker.readEnd);
    closeSocket(waker.writeEnd);
    // Resetting to an empty Waker makes valid() false, and a second close is skipped because
    // closeSocket ignores kInvalidSocket.
    waker = Waker();
}

void signalWaker(const Waker& waker) {
    const char byte = 1;
    // A full pipe already wakes the reader.
    ssize_t ignored = ::write(static_cast<int>(waker.writeEnd), &byte, 1);
    (void)ignored;
}

void drainWaker(const Waker& waker) {
    char buffer[64];
    // The loop ends when the empty non-blocking pipe makes read return -1 (EAGAIN), or returns 0.
    while (::read(static_cast<int>(waker.readEnd), buffer, sizeof(buffer)) > 0) {
    }
}

}  // namespace telquery_net
