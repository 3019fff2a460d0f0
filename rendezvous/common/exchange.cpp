#include "exchange.h"

#include <stdio.h>
#include <string.h>

namespace rv {

int UdpTransport::send(const char* data, int len) {
    return netSendTo(m_socket, data, len, m_server) < 0 ? netLastError() : 0;
}

NetRecvKind UdpTransport::receive(char* buf, int cap, int timeoutMs, int* len, NetPeer* from) {
    return netRecvFrom(m_socket, buf, cap, timeoutMs, len, from);
}

static bool fromServer(const NetPeer& p, const NetPeer& server) {
    return p.addr == server.addr && p.port == server.port;
}

// A reply that came too late for an earlier, resent request must not be read as the answer to
// this one: throw away whatever is already waiting.
static void dropStale(Exchange& ex) {
    char scratch[kDatagramSize];
    int len;
    NetPeer from;
    int guard = 0;
    while (guard++ < 64 && ex.io->pending()) {
        NetRecvKind k = ex.io->receive(scratch, sizeof scratch, 0, &len, &from);
        if (k == kRecvTimeout || k == kRecvError) break;
    }
}

static bool isSlotClaim(const char* request) {
    const size_t n = strlen(kAddIp);
    if (strncmp(request, kAddIp, n) != 0) return false;
    const char* rest = request + n;
    return rest[0] == '\0' || (rest[0] >= '1' && rest[0] <= '8' && rest[1] == '\0');
}

bool exchangeStep(Exchange& ex, const char* request, StepKind kind) {
    size_t n = strlen(request);
    if (n > static_cast<size_t>(kMaxRequest)) n = kMaxRequest;
    memcpy(ex.sendBuf, request, n);
    ex.sendBuf[n] = '\0';
    const NetPeer server = ex.io->server();
    const bool mayResend = !isSlotClaim(ex.sendBuf);
    for (;;) {
        if (kind == kStepPauseFirst) ex.io->pause(kStepPauseMs);
        // Right before the send, so that nothing that came in during a pause-first pause is read as
        // this request's reply.
        dropStale(ex);
        int err = ex.io->send(ex.sendBuf, static_cast<int>(n));
        if (err != 0) {
            printf("sendto() failed with error code : %d", err);
            return false;
        }
        if (kind != kStepPauseFirst) ex.io->pause(kStepPauseMs);
        int64_t deadline = ex.io->nowMs() + kResendAfterMs;
        for (;;) {
            memset(ex.recvBuf, 0, sizeof ex.recvBuf);
            int wait = -1;
            if (mayResend) {
                int64_t left = deadline - ex.io->nowMs();
                wait = left > 0 ? static_cast<int>(left) : 0;
            }
            int len = 0;
            NetPeer from;
            NetRecvKind k = ex.io->receive(ex.recvBuf, kDatagramSize, wait, &len, &from);
            if (k == kRecvTimeout) break;  // send the same request again
            // A reset (Windows: the server's port answered "unreachable") is a failed receive, which
            // ends a client; only the server passes over it.
            if (k == kRecvError || k == kRecvPeerError) {
                printf("recvfrom() failed with error code : %d", ex.io->lastError());
                return false;
            }
            if (!fromServer(from, server)) continue;
            // A full 512-byte reply without a NUL is read as its first 511 bytes.
            ex.recvBuf[kDatagramSize - 1] = '\0';
            return true;
        }
    }
}

NetSocket startupLines(bool* failedStartup) {
    *failedStartup = false;
    printf("\nInitialising Winsock...");
    int err = netStartup();
    if (err != 0) {
        printf("Failed. Error Code : %d", err);
        *failedStartup = true;
        return kNoSocket;
    }
    printf("Initialised.\n");
    NetSocket s = netUdpSocket();
    if (s == kNoSocket) printf("Could not create socket : %d", netLastError());
    printf("Socket created.\n");
    if (s == kNoSocket || !netBindAny(s, kPort)) {
        printf("Bind failed with error code : %d", netLastError());
        netClose(s);
        return kNoSocket;
    }
    printf("Bind done\n");
    return s;
}

NetPeer serverPeer(uint32_t serverAddr) {
    NetPeer server;
    server.addr = serverAddr;
    server.port = kPort;
    return server;
}

bool greetServer(Exchange& ex) {
    if (!exchangeStep(ex, kConnected)) return false;
    printf("%s\n", ex.recvBuf);
    return true;
}

}  // namespace rv
