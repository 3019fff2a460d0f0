/*
 * Implements the socket seam over POSIX: datagram send and receive with EINTR retries, a
 * poll-based readiness wait used by both the timed receive and netPending, a sleep, and a
 * monotonic millisecond clock.
 */
#include "net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace rv {

int netStartup() { return 0; }
int netLastError() { return errno; }
void netCleanup() {}

NetSocket netUdpSocket() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    return fd < 0 ? kNoSocket : fd;
}

void netIgnoreConnReset(NetSocket) {}  // unconnected UDP sockets get no such errors here

int netSendTo(NetSocket s, const void* data, int len, const NetPeer& to) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = to.addr;
    a.sin_port = htons(to.port);
    ssize_t n;
    do {
        // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE, and an interrupted send is
        // retried.
        n = sendto(static_cast<int>(s), data, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a),
                   sizeof a);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

static bool waitReadable(int fd, int timeoutMs, bool* timedOut) {
    *timedOut = false;
    // The deadline is fixed once, so retries after EINTR do not lengthen the total wait.
    int64_t deadline = timeoutMs < 0 ? 0 : netNowMs() + timeoutMs;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            int64_t left = deadline - netNowMs();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p;
        p.fd = fd;
        p.events = POLLIN;
        p.revents = 0;
        int r = poll(&p, 1, wait);
        if (r > 0) return true;
        if (r == 0) {
            *timedOut = true;
            return false;
        }
        // A poll failure other than EINTR returns false with timedOut still false, which the
        // caller reports as kRecvError.
        if (errno != EINTR) return false;
    }
}

NetRecvKind netRecvFrom(NetSocket s, void* buf, int cap, int timeoutMs, int* len, NetPeer* from) {
    int fd = static_cast<int>(s);
    for (;;) {
        bool timedOut;
        if (timeoutMs >= 0 && !waitReadable(fd, timeoutMs, &timedOut)) return timedOut ? kRecvTimeout : kRecvError;
        sockaddr_in a;
        memset(&a, 0, sizeof a);
        iovec io;
        io.iov_base = buf;
        io.iov_len = static_cast<size_t>(cap);
        msghdr m;
        memset(&m, 0, sizeof m);
        m.msg_name = &a;
        m.msg_namelen = sizeof a;
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        // recvmsg is used instead of recvfrom because msg_flags reports MSG_TRUNC when the
        // datagram was longer than cap.
        ssize_t n = recvmsg(fd, &m, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // ECONNREFUSED comes from an earlier datagram that was refused, not from a broken
            // socket.
            if (errno == ECONNREFUSED) return kRecvPeerError;
            return kRecvError;
        }
        *len = static_cast<int>(n);
        from->addr = a.sin_addr.s_addr;
        from->port = ntohs(a.sin_port);
        return (m.msg_flags & MSG_TRUNC) ? kRecvTruncated : kRecvData;
    }
}

bool netPending(NetSocket s) {
    bool timedOut;
    // A zero timeout makes this a non-blocking check.
    return waitReadable(static_cast<int>(s), 0, &timedOut);
}

void netClose(NetSocket s) {
    if (s != kNoSocket) close(static_cast<int>(s));
}

void netSleepMs(int ms) {
    timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // On EINTR, nanosleep has written the remaining time back into t, so the sleep resumes without
    // starting over.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

int64_t netNowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace rv
