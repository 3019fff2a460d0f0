// Winsock 2 with select(); the sets are raised to the poller size in net_platform_sys.h.
#include "net_platform_sys.h"

#include <atomic>
#include <vector>

namespace telquery_net {

static_assert(FD_SETSIZE >= kMaxWaitEntries, "a poller's sockets and its wake-up fit into one set");

bool startup(int& errorCode) {
    WSADATA data;
    int result = ::WSAStartup(MAKEWORD(2, 2), &data);
    errorCode = result == 0 ? 0 : ::WSAGetLastError();
    if (result != 0 && errorCode == 0)
        errorCode = result;
    return result == 0;
}

void cleanup() { ::WSACleanup(); }

int lastError() { return ::WSAGetLastError(); }

std::string errorText(int code) {
    char* text = nullptr;
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                    reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = (length && text) ? std::string(text, length) : std::string();
    if (text)
        ::LocalFree(text);
    return result;
}

bool isWouldBlock(int code) { return code == WSAEWOULDBLOCK; }
bool isInterrupted(int code) { return code == WSAEINTR; }

static std::atomic<bool> g_refuseNoInheritFlag{false};
void refuseNoInheritFlagForTests(bool refuse) { g_refuseNoInheritFlag = refuse; }

// Sockets are made non-inheritable, as SOCK_CLOEXEC does on POSIX: a child process the client
// starts with handle inheritance would otherwise keep a closed connection or our port open.
// Windows 7 before its first service pack refuses the flag (WSAEINVAL); the socket is then opened
// without it, and keepFromChildren clears the inheritance.
static SOCKET openSocket(int type, int protocol) {
    if (!g_refuseNoInheritFlag) {
        SOCKET s = ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (s != INVALID_SOCKET || ::WSAGetLastError() != WSAEINVAL)
            return s;
    }
    return ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
}

// An accepted socket does not take the flag from its listener (under Wine it is inheritable).
bool keepFromChildren(SocketHandle socket) {
    return ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0) != 0;
}

SocketHandle openTcpSocket() {
    SOCKET s = openSocket(SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

void closeSocket(SocketHandle socket) {
    if (socket != kInvalidSocket)
        ::closesocket(static_cast<SOCKET>(socket));
}

SocketHandle acceptFrom(SocketHandle listener, PeerAddress& peer) {
    sockaddr_in sa{};
    int len = sizeof(sa);
    SOCKET s = ::accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&sa), &len);
    if (s == INVALID_SOCKET)
        return kInvalidSocket;
    peer.address = sa.sin_addr.s_addr;
    peer.port = sa.sin_port;
    return static_cast<SocketHandle>(s);
}

// SO_REUSEADDR would let another process bind the same port over ours.
bool setAddressReuse(SocketHandle socket) { return setIntOption(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1); }

bool setNonBlocking(SocketHandle socket) {
    u_long on = 1;
    return ::ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &on) == 0;
}

bool setDontFragment(SocketHandle socket) { return setIntOption(socket, IPPROTO_IP, IP_DONTFRAGMENT, 1); }

bool shutdownSend(SocketHandle socket) { return ::shutdown(static_cast<SOCKET>(socket), SD_SEND) == 0; }

long unreadBytes(SocketHandle socket) {
    u_long bytes = 0;
    return ::ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &bytes) == 0 ? static_cast<long>(bytes) : -1;
}

namespace {

// SIO_TCP_INFO and its version 0 answer as Microsoft documents them (Windows 10 1703 on);
// mstcpip.h shows them only to builds for that version, and ours are for Windows 7.
constexpr DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);
constexpr int kTcpStateFinWait2 = 6;  // TCPSTATE_FIN_WAIT_2
struct TcpInfoV0 {
    int State;  // TCPSTATE
    ULONG Mss;
    ULONG64 ConnectionTimeMs;
    BOOLEAN TimestampsEnabled;
    ULONG RttUs;
    ULONG MinRttUs;
    ULONG BytesInFlight;
    ULONG Cwnd;
    ULONG SndWnd;
    ULONG RcvWnd;
    ULONG RcvBuf;
    ULONG64 BytesOut;
    ULONG64 BytesIn;
    ULONG BytesReordered;
    ULONG BytesRetrans;
    ULONG FastRetrans;
    ULONG DupAcksIn;
    ULONG TimeoutEpisodes;
    UCHAR SynRetrans;
};

// Whether the system answers SIO_TCP_INFO. Where it does not (Windows before 10 1703, Wine), the
// first refusal is remembered and later asks make no call.
enum class TcpInfoSupport { Unknown, Present, Missing };
std::atomic<TcpInfoSupport> g_tcpInfo{TcpInfoSupport::Unknown};

}  // namespace

bool sentDataAcknowledged(SocketHandle socket) {
    const SOCKET s = static_cast<SOCKET>(socket);
    // Winsock tells no count of unacknowledged bytes that includes those not yet sent, only the
    // state: FIN_WAIT_2 once the peer has acknowledged everything, the end included. Without
    // SIO_TCP_INFO only the system's whole TCP table tells, and a scan of it per connection under
    // the poller's lock holds the client's calls for seconds once the table is large.
    if (g_tcpInfo.load(std::memory_order_relaxed) == TcpInfoSupport::Missing) return false;
    DWORD version = 0, returned = 0;
    TcpInfoV0 info{};
    if (::WSAIoctl(s, kSioTcpInfo, &version, sizeof(version), &info, sizeof(info), &returned, nullptr, nullptr) == 0) {
        g_tcpInfo.store(TcpInfoSupport::Present, std::memory_order_relaxed);
        return info.State == kTcpStateFinWait2;
    }
    // An unknown control code: WSAEINVAL (not a valid command) or WSAEOPNOTSUPP (Wine, or a provider
    // without it). Once the call has answered, a refusal is this socket's own.
    const int error = ::WSAGetLastError();
    TcpInfoSupport unknown = TcpInfoSupport::Unknown;
    if (error == WSAEINVAL || error == WSAEOPNOTSUPP)
        g_tcpInfo.compare_exchange_strong(unknown, TcpInfoSupport::Missing, std::memory_order_relaxed);
    return false;
}

int sendBytes(SocketHandle socket, const char* data, int length) {
    int sent = ::send(static_cast<SOCKET>(socket), data, length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int sendChunks(SocketHandle socket, const SendChunk* chunks, int count) {
    WSABUF buffers[kMaxSendChunks];
    DWORD used = 0;
    for (int i = 0; i < count && i < kMaxSendChunks; ++i) {
        buffers[i].buf = const_cast<char*>(chunks[i].data);
        buffers[i].len = static_cast<ULONG>(chunks[i].length);
        used = static_cast<DWORD>(i + 1);
    }
    DWORD sent = 0;
    if (::WSASend(static_cast<SOCKET>(socket), buffers, used, &sent, 0, nullptr, nullptr) == SOCKET_ERROR)
        return -1;
    return static_cast<int>(sent);
}

int receiveBytes(SocketHandle socket, char* buffer, int length) {
    int got = ::recv(static_cast<SOCKET>(socket), buffer, length, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

// Read and write sets only. The exception set would tell only of a failed connect (we never
// connect a stream) and of urgent data, which our accepted sockets take in the stream
// (setOobInline); a reset or the peer's end shows in the read set. Wine's server also fails an
// assertion and dies when a socket sits in the read and the exception set of one timed wait and
// hangs up while the wait is being set up.
int waitSockets(std::vector<WaitEntry>& entries, int timeoutMs) {
    fd_set readSet, writeSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    bool any = false;
    for (const WaitEntry& e : entries) {
        SOCKET s = static_cast<SOCKET>(e.socket);
        if (e.wantRead)
            FD_SET(s, &readSet);
        if (e.wantWrite)
            FD_SET(s, &writeSet);
        any = any || e.wantRead || e.wantWrite;
    }
    // select refuses empty sets.
    if (!any) {
        ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    timeval tv;
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    int result = ::select(0, &readSet, &writeSet, nullptr, timeoutMs < 0 ? nullptr : &tv);
    if (result == SOCKET_ERROR)
        return -1;
    if (result == 0)
        return 0;
    for (WaitEntry& e : entries) {
        SOCKET s = static_cast<SOCKET>(e.socket);
        e.readable = FD_ISSET(s, &readSet) != 0;
        e.writable = FD_ISSET(s, &writeSet) != 0;
        e.failed = false;
    }
    return result;
}

// A loopback UDP socket connected to itself: each signal is a datagram to its own address.
bool openWaker(Waker& waker) {
    SOCKET s = openSocket(SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(sa);
    u_long on = 1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::ioctlsocket(s, FIONBIO, &on) != 0) {
        ::closesocket(s);
        return false;
    }
    waker.readEnd = static_cast<SocketHandle>(s);
    waker.writeEnd = static_cast<SocketHandle>(s);
    return true;
}

void closeWaker(Waker& waker) {
    closeSocket(waker.readEnd);
    waker = Waker();
}

void signalWaker(const Waker& waker) {
    const char byte = 1;
    ::send(static_cast<SOCKET>(waker.writeEnd), &byte, 1, 0);
}

void drainWaker(const Waker& waker) {
    char buffer[64];
    while (::recv(static_cast<SOCKET>(waker.readEnd), buffer, sizeof(buffer), 0) > 0) {
    }
}

}  // namespace telquery_net
