// The socket seam of the query plug-in: the few socket calls the network layer makes, with Winsock
// behind them on Windows and BSD sockets elsewhere. No logic of the layer lives here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telquery_net {

// A socket handle wide enough for both platforms.
using SocketHandle = intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

// IPv4 address and port, both in network byte order.
struct PeerAddress {
    uint32_t address = 0;
    uint16_t port = 0;
};

bool startup(int& errorCode);
void cleanup();

int lastError();
std::string errorText(int code);
bool isWouldBlock(int code);
bool isInterrupted(int code);

SocketHandle openTcpSocket();
void closeSocket(SocketHandle socket);
// Dotted IPv4 text to network byte order; false for anything else.
bool parseIPv4(const std::string& text, uint32_t& address);
bool bindIPv4(SocketHandle socket, uint32_t address, uint16_t port);
// The local port (host byte order) a bound socket got, 0 when unknown.
uint16_t localPort(SocketHandle socket);
bool listenOn(SocketHandle socket);
SocketHandle acceptFrom(SocketHandle listener, PeerAddress& peer);
// Keeps a socket of ours (or a wake-up's end) from the child processes the client starts. POSIX
// opens every descriptor with close-on-exec, so there it is done already; on Windows the sockets
// are opened non-inheritable where the system can, and an accepted one (or one opened where the
// flag is refused) needs it set. False when it failed.
bool keepFromChildren(SocketHandle socket);
// Tests: open sockets as a system that refuses the non-inheritable flag does (Windows 7 before its
// first service pack). Nothing on POSIX.
void refuseNoInheritFlagForTests(bool refuse);

// Keeps another process from taking over a port we listen on, while letting a restarted plug-in
// bind again at once.
bool setAddressReuse(SocketHandle socket);
bool setNonBlocking(SocketHandle socket);
bool setReceiveBuffer(SocketHandle socket, int bytes);
bool setDontFragment(SocketHandle socket);
// Urgent data (a telnet interrupt) arrives in the normal stream instead of as a separate mark.
bool setOobInline(SocketHandle socket);
// Sends a partial segment at once instead of holding it until the peer acknowledges the last one
// (Nagle): the layer already sends once per batch of answers, and a peer's delayed
// acknowledgement would hold the last piece of a burst back 40 ms (Windows: up to 200 ms).
bool setNoDelay(SocketHandle socket);

// Ends our sending side: the peer reads what was sent, then its end of input. Reading goes on.
bool shutdownSend(SocketHandle socket);

// Bytes the peer sent that wait unread on our side; -1 when the system cannot tell.
long unreadBytes(SocketHandle socket);
// On a socket whose sending side is shut down: true once the peer has acknowledged every byte we
// sent, so that a reset can no longer discard any of it. False while some is unacknowledged, and
// when the system cannot tell. POSIX counts the bytes (SIOCOUTQ, the end not counted); Winsock
// tells only the connection's state, so there it is true once the end is acknowledged too
// (FIN_WAIT_2), through SIO_TCP_INFO (Windows 10 1703 on); without it (older Windows, Wine) it
// cannot tell.
bool sentDataAcknowledged(SocketHandle socket);

// Both return the byte count or -1 (lastError() tells why). Sending never raises a signal.
int sendBytes(SocketHandle socket, const char* data, int length);
int receiveBytes(SocketHandle socket, char* buffer, int length);
// Several buffers in one call, in order; the byte count taken or -1, as sendBytes.
struct SendChunk {
    const char* data = nullptr;
    int length = 0;
};
constexpr int kMaxSendChunks = 64;
int sendChunks(SocketHandle socket, const SendChunk* chunks, int count);

struct WaitEntry {
    SocketHandle socket = kInvalidSocket;
    bool wantRead = false;
    bool wantWrite = false;
    bool readable = false;
    bool writable = false;
    // Error or hang-up, on POSIX. Windows' select tells of them only as readable (or writable), so
    // there it is never set.
    bool failed = false;
};
// Waits at most timeoutMs (-1: without limit) for any of the entries; returns the number of ready
// entries, 0 on time-out and -1 on failure. At most kMaxWaitSockets connection sockets and one
// wake-up may be passed.
constexpr size_t kMaxWaitSockets = 512;
constexpr size_t kMaxWaitEntries = kMaxWaitSockets + 1;
int waitSockets(std::vector<WaitEntry>& entries, int timeoutMs);

// Ends another thread's wait at once: its read end sits in that thread's wait set. A socket on
// Windows (select takes nothing else), a pipe elsewhere.
struct Waker {
    SocketHandle readEnd = kInvalidSocket;
    SocketHandle writeEnd = kInvalidSocket;
    bool valid() const { return readEnd != kInvalidSocket; }
};
bool openWaker(Waker& waker);
void closeWaker(Waker& waker);
// Both never block.
void signalWaker(const Waker& waker);
void drainWaker(const Waker& waker);

}  // namespace telquery_net
