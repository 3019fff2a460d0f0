// The socket seam: Winsock 2 on Windows, BSD sockets elsewhere. Only what the three programs
// need; no protocol logic lives here.
#pragma once

#include <stdint.h>

namespace rv {

typedef intptr_t NetSocket;
const NetSocket kNoSocket = -1;

// Addresses are IPv4 in network byte order, ports in host order.
struct NetPeer {
    uint32_t addr;
    unsigned short port;
};

enum NetRecvKind {
    kRecvData,       // a whole datagram
    kRecvTruncated,  // a datagram longer than the buffer; the buffer holds its start
    kRecvTimeout,    // nothing arrived in time
    kRecvPeerError,  // an error a remote sender caused (reset, too large); the socket is fine
    kRecvError       // the socket failed
};

int netStartup();    // 0 or the library's error code
int netLastError();  // the socket library's last error code
void netCleanup();
NetSocket netUdpSocket();  // kNoSocket on failure
bool netBindAny(NetSocket s, unsigned short port);
// Windows reports an ICMP "port unreachable" for an earlier reply as a reset on the next
// receive; a server must not be stopped by that.
void netIgnoreConnReset(NetSocket s);
// Returns the number of bytes sent, or -1.
int netSendTo(NetSocket s, const void* data, int len, const NetPeer& to);
// timeoutMs < 0 blocks. On kRecvData and kRecvTruncated *len and *from are set.
NetRecvKind netRecvFrom(NetSocket s, void* buf, int cap, int timeoutMs, int* len, NetPeer* from);
// True when a datagram is waiting.
bool netPending(NetSocket s);
void netClose(NetSocket s);

void netSleepMs(int ms);
int64_t netNowMs();  // monotonic

// Strict dotted decimal a.b.c.d; false for anything else.
bool netParseDotted(const char* text, uint32_t* addr);
// Dotted decimal text of addr into out (at least 16 bytes).
void netAddrText(uint32_t addr, char* out);

}  // namespace rv
