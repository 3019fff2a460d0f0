// cgnatserver: the rendezvous server. Keeps the players' public addresses and the host's game
// settings in memory and answers the clients' text requests on UDP port 23513.
#include <stdio.h>
#include <string.h>

#include "console.h"
#include "dispatch.h"
#include "exchange.h"
#include "net.h"
#include "protocol.h"

using namespace rv;

// Dotted decimal of an address in network byte order, as inet_ntoa writes it, without formatting
// calls on every request.
static void addressText(uint32_t addr, char out[16]) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&addr);
    char* p = out;
    for (int i = 0; i < 4; ++i) {
        unsigned v = b[i];
        if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
        if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
        *p++ = i < 3 ? '.' : '\0';
    }
}

static void banner() {
    printFrame(82, '*');
    printPadded(82, 22, "GORVA CGNAT SERVER 0.42");
    printPadded(82, 22, "by the Gorva kit developers");
    printPadded(82, 27, "Port UDP 23513");
    printFrame(82, '*');
}

int main() {
    static ServerState state;
    static char buf[kDatagramSize];

    banner();
    bool failedStartup;
    NetSocket s = startupLines(&failedStartup);
    if (s == kNoSocket) return 1;
    netIgnoreConnReset(s);
    serverReset(state);
    printf("Waiting for data...");

    for (;;) {
        fflush(stdout);
        memset(buf, 0, sizeof buf);
        int len = 0;
        NetPeer from;
        // One byte short of the buffer, so the request always ends with a NUL; a longer datagram is
        // cut.
        NetRecvKind k = netRecvFrom(s, buf, kMaxRequest, -1, &len, &from);
        if (k == kRecvPeerError) continue;  // a remote sender's doing; the socket is fine
        if (k == kRecvError || k == kRecvTimeout) {
            printf("recvfrom() failed with error code : %d", netLastError());
            return 1;
        }
        buf[kMaxRequest] = '\0';
        char addr[16];
        addressText(from.addr, addr);
        dispatch(state, buf, addr, from.port);
        if (netSendTo(s, buf, kDatagramSize, from) < 0) {
            // A sender that cannot be answered (a spoofed or unroutable source) must not stop the
            // server for everyone else.
            printf("sendto() failed with error code : %d\n", netLastError());
        }
    }
}
