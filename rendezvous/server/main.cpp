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
    netAddrText(from.addr, addr);
    dispatch(state, buf, addr, from.port);
    if (netSendTo(s, buf, kDatagramSize, from) < 0) {
      // A sender that cannot be answered (a spoofed or unroutable source) must not stop the
      // server for everyone else.
      printf("sendto() failed with error code : %d\n", netLastError());
    }
  }
}
