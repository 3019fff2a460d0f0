/*
 * Implements the socket seam over Winsock 2: startup and cleanup, a select-based readiness wait,
 * receives that map WSAEMSGSIZE and reset errors onto the shared result kinds, and suppression of
 * UDP reset reports for a server socket.
 */
#include "net.h"

// Winsock 2 first: the headers after it build on its types, and windows.h would otherwise bring
// the old Winsock in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>
#include <windows.h>

#include <string.h>

#ifndef SIO_UDP_CONNRESET
// The value is only defined here when the headers do not already provide it.
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace rv {

int netStartup() {
    WSADATA w;
    return WSAStartup(MAKEWORD(2, 2), &w);
}

int netLastError() { return WSAGetLastError(); }
void netCleanup() { WSACleanup(); }

NetSocket netUdpSocket() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<NetSocket>(s);
}

void netIgnoreConnReset(NetSocket s) {
    BOOL off = FALSE;
    DWORD got = 0;
    // Turning the option off stops earlier ICMP port-unreachable reports from surfacing as
    // WSAECONNRESET on later receives; the call's result is ignored.
    WSAIoctl(static_cast<SOCKET>(s), SIO_UDP_CONNRESET, &off, sizeof off, NULL, 0, &got, NULL, NULL);
}

int netSendTo(NetSocket s, const void* data, int len, const NetPeer& to) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = to.addr;
    a.sin_port = htons(to.port);
    int n = sendto(static_cast<SOCKET>(s), static_cast<const char*>(data), len, 0, reinterpret_cast<sockaddr*>(&a),
                   sizeof a);
    return n == SOCKET_ERROR ? -1 : n;
}

static int waitReadable(SOCKET s, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval t;
    // For example, 1500 ms becomes 1 s plus 500000 µs; a negative timeout passes NULL, so select
    // blocks.
    t.tv_sec = timeoutMs / 1000;
    t.tv_usec = (timeoutMs % 1000) * 1000;
    return select(0, &set, NULL, NULL, timeoutMs < 0 ? NULL : &t);
}

NetRecvKind netRecvFrom(NetSocket s, void* buf, int cap, int timeoutMs, int* len, NetPeer* from) {
    SOCKET sock = static_cast<SOCKET>(s);
    if (timeoutMs >= 0) {
        int r = waitReadable(sock, timeoutMs);
        if (r == 0) return kRecvTimeout;
        if (r == SOCKET_ERROR) return kRecvError;
    }
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    int alen = sizeof a;
    int n = recvfrom(sock, static_cast<char*>(buf), cap, 0, reinterpret_cast<sockaddr*>(&a), &alen);
    if (n == SOCKET_ERROR) {
        int e = WSAGetLastError();
        // Winsock reports an oversized datagram as an error, but the buffer is filled to cap and
        // the sender is set, so it maps to kRecvTruncated.
        if (e == WSAEMSGSIZE) {
            // The buffer holds the datagram's start and the sender is known.
            *len = cap;
            from->addr = a.sin_addr.s_addr;
            from->port = ntohs(a.sin_port);
            return kRecvTruncated;
        }
        if (e == WSAECONNRESET || e == WSAENETRESET) return kRecvPeerError;
        return kRecvError;
    }
    *len = n;
    from->addr = a.sin_addr.s_addr;
    from->port = ntohs(a.sin_port);
    return kRecvData;
}

bool netPending(NetSocket s) { return waitReadable(static_cast<SOCKET>(s), 0) > 0; }

void netClose(NetSocket s) {
    if (s != kNoSocket) closesocket(static_cast<SOCKET>(s));
}

void netSleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

// GetTickCount64 counts milliseconds since boot, which gives the monotonic clock the seam
// requires.
int64_t netNowMs() { return static_cast<int64_t>(GetTickCount64()); }

}  // namespace rv
