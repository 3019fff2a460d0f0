// The parts of the socket seam that read the same under Winsock and BSD sockets.
#include "net.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
typedef SOCKET NativeSocket;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
typedef int NativeSocket;
#endif
#include <stdio.h>
#include <string.h>

namespace rv {

bool netBindAny(NetSocket s, unsigned short port) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    return bind(static_cast<NativeSocket>(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool netParseDotted(const char* text, uint32_t* addr) {
    in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1) return false;
    *addr = a.s_addr;
    return true;
}

void netAddrText(uint32_t addr, char* out) {
    in_addr a;
    a.s_addr = addr;
    // inet_ntoa's static buffer is fine for these single-threaded programs, but copy at once.
    snprintf(out, 16, "%s", inet_ntoa(a));
}

}  // namespace rv
