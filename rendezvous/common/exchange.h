// The clients' exchange step, and the start-up lines every program prints.
#pragma once

#include "net.h"
#include "protocol.h"

namespace rv {

// What one exchange step needs from the network. The programs use UdpTransport; the tests put a
// recording stand-in here.
class Transport {
public:
    virtual ~Transport() {}
    // 0 on success, else the socket library's error code.
    virtual int send(const char* data, int len) = 0;
    // Receives one datagram from anyone. timeoutMs < 0 blocks.
    virtual NetRecvKind receive(char* buf, int cap, int timeoutMs, int* len, NetPeer* from) = 0;
    virtual bool pending() = 0;
    virtual void pause(int ms) = 0;
    virtual int64_t nowMs() = 0;
    virtual int lastError() = 0;
    virtual NetPeer server() const = 0;
};

class UdpTransport : public Transport {
public:
    UdpTransport(NetSocket s, const NetPeer& server) : m_socket(s), m_server(server) {}
    int send(const char* data, int len) override;
    NetRecvKind receive(char* buf, int cap, int timeoutMs, int* len, NetPeer* from) override;
    bool pending() override { return netPending(m_socket); }
    void pause(int ms) override { netSleepMs(ms); }
    int64_t nowMs() override { return netNowMs(); }
    int lastError() override { return netLastError(); }
    NetPeer server() const override { return m_server; }

private:
    NetSocket m_socket;
    NetPeer m_server;
};

enum StepKind {
    kStepNormal,     // send, pause, receive
    kStepPauseFirst  // pause, send, receive
};

struct Exchange {
    Transport* io;
    char sendBuf[kDatagramSize];
    char recvBuf[kDatagramSize];
};

// One request and its reply. On success returns true and the reply text is in ex.recvBuf
// (always NUL-terminated). A request without a reply is sent again after kResendAfterMs, except a
// slot claim ("ADDIP", "ADDIP1" to "ADDIP8"): the server moves its next-slot number on for every
// copy that arrives, so a claim is sent once and its reply awaited however long it takes. On a
// socket failure prints the message and returns false; the caller ends with exit code 255.
bool exchangeStep(Exchange& ex, const char* request, StepKind kind = kStepNormal);

// The server at serverAddr (network byte order) on the rendezvous port.
NetPeer serverPeer(uint32_t serverAddr);

// A client's first step: "CONNECTED!" to the server, its reply printed on a line of its own. false on a
// socket failure, like exchangeStep.
bool greetServer(Exchange& ex);

// Start-up lines 1 to 4 and 6 (socket library, socket, bind), the same in the server and the
// clients. On failure the message is printed and the socket library's start is reported through
// *failedStartup / the return value. Returns the bound socket, or kNoSocket when the program must
// end.
NetSocket startupLines(bool* failedStartup);

}  // namespace rv
