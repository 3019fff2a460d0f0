// For the socket seam's own files only: the platform's socket headers, the native handle and
// address-length types, and the option setter the shared and the platform parts both use.
#pragma once

#ifdef _WIN32
// Winsock's sets are raised to the poller size (its sockets and its wake-up) before winsock2.h sees
// them.
#define FD_SETSIZE 520
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "net_platform.h"

namespace telquery_net {

#ifdef _WIN32
using NativeSocket = SOCKET;
using AddressLength = int;
#else
using NativeSocket = int;
using AddressLength = socklen_t;
#endif

inline NativeSocket native(SocketHandle socket) { return static_cast<NativeSocket>(socket); }

bool setIntOption(SocketHandle socket, int level, int name, int value);

}  // namespace telquery_net
