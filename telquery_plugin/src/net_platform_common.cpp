// The socket calls that read the same under Winsock and BSD sockets.
#include "net_platform_sys.h"

namespace telquery_net {

// inet_pton returns 1 only for a valid dotted IPv4 text. It returns 0 for any other text and -1
// for an unsupported family, so both count as failure, and `address` is written only on success.
bool parseIPv4(const std::string& text, uint32_t& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

// The address arrives already in network byte order and is stored as is. Only the port is
// converted, so a port of 8080 goes in as htons(8080).
bool bindIPv4(SocketHandle socket, uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return ::bind(native(socket), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
}

// After a bind to port 0 this reports the port the system chose, which is why it is read back
// instead of reused from the request.
uint16_t localPort(SocketHandle socket) {
    sockaddr_in sa{};
    AddressLength len = sizeof(sa);
    if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

bool listenOn(SocketHandle socket) { return ::listen(native(socket), SOMAXCONN) == 0; }

// Winsock takes the value as a char pointer; BSD sockets take any pointer.
bool setIntOption(SocketHandle socket, int level, int name, int value) {
    return ::setsockopt(native(socket), level, name, reinterpret_cast<const char*>(&value), sizeof(value)) == 0;
}

bool setReceiveBuffer(SocketHandle socket, int bytes) { return setIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes); }

bool setOobInline(SocketHandle socket) { return setIntOption(socket, SOL_SOCKET, SO_OOBINLINE, 1); }

bool setNoDelay(SocketHandle socket) { return setIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1); }

}  // namespace telquery_net
