// The Winsock side of the query plug-in's Windows test programs: one client socket on loopback.
#pragma once

#include <winsock2.h>

#include <cstdint>

namespace wintest {

// A TCP socket connected to 127.0.0.1:port, or INVALID_SOCKET. Each read waits at most
// readTimeoutMs. A non-zero receiveBuffer is set before the connection, so the window the client
// offers is that small; flags go to WSASocketW (WSA_FLAG_NO_HANDLE_INHERIT keeps it from children).
inline SOCKET connectLoopback(uint16_t port, DWORD readTimeoutMs, int receiveBuffer = 0, DWORD flags = 0) {
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | flags);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&readTimeoutMs), sizeof(readTimeoutMs));
    if (receiveBuffer > 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof(receiveBuffer));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) return s;
    ::closesocket(s);
    return INVALID_SOCKET;
}

}  // namespace wintest
