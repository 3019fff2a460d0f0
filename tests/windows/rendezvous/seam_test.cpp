// The Winsock side of the socket seam and the shared logic, run under Wine on loopback with
// ports the system picks: truncated datagrams with their sender, time-outs, the exchange step
// against a real socket, address parsing and the dispatch chain.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>

#include "dispatch.h"
#include "exchange.h"
#include "net.h"
#include "text.h"
#include "wintest.h"

#define CHECK(cond) wintest::checkAt((cond), __FILE__, __LINE__, #cond)

static unsigned short boundPort(rv::NetSocket s) {
  sockaddr_in a;
  int len = sizeof a;
  getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

static rv::NetPeer loopback(unsigned short port) {
  rv::NetPeer p;
  rv::netParseDotted("127.0.0.1", &p.addr);
  p.port = port;
  return p;
}

static void truncatedAndTimeout() {
  rv::NetSocket a = rv::netUdpSocket(), b = rv::netUdpSocket();
  CHECK(a != rv::kNoSocket && b != rv::kNoSocket);
  CHECK(rv::netBindAny(a, 0) && rv::netBindAny(b, 0));
  rv::netIgnoreConnReset(a);
  std::string big(600, 'z');
  CHECK(rv::netSendTo(b, big.data(), static_cast<int>(big.size()), loopback(boundPort(a))) == 600);
  char buf[512];
  memset(buf, 0, sizeof buf);
  int len = 0;
  rv::NetPeer from = {0, 0};
  rv::NetRecvKind k = rv::netRecvFrom(a, buf, 511, 2000, &len, &from);
  CHECK(k == rv::kRecvTruncated);
  CHECK(len == 511 && buf[0] == 'z' && buf[510] == 'z' && buf[511] == '\0');
  CHECK(from.port == boundPort(b));
  // The socket goes on working after it.
  CHECK(rv::netSendTo(b, "HPING", 5, loopback(boundPort(a))) == 5);
  k = rv::netRecvFrom(a, buf, 511, 2000, &len, &from);
  CHECK(k == rv::kRecvData && len == 5);
  k = rv::netRecvFrom(a, buf, 511, 100, &len, &from);
  CHECK(k == rv::kRecvTimeout);
  // A reply to a port nobody listens on does not break the next receive.
  rv::NetSocket c = rv::netUdpSocket();
  CHECK(rv::netBindAny(c, 0));
  unsigned short gone = boundPort(c);
  rv::netClose(c);
  CHECK(rv::netSendTo(a, "x", 1, loopback(gone)) == 1);
  CHECK(rv::netSendTo(b, "HPING", 5, loopback(boundPort(a))) == 5);
  k = rv::netRecvFrom(a, buf, 511, 2000, &len, &from);
  if (k == rv::kRecvPeerError) k = rv::netRecvFrom(a, buf, 511, 2000, &len, &from);
  CHECK(k == rv::kRecvData && len == 5);
  rv::netClose(a);
  rv::netClose(b);
}

// A real exchange step against a socket that answers like the server; before each reply a
// stranger sends a too-large and a small datagram, which the client must pass over.
static void exchangeOnLoopback() {
  rv::NetSocket srv = rv::netUdpSocket(), cli = rv::netUdpSocket(), other = rv::netUdpSocket();
  CHECK(rv::netBindAny(srv, 0) && rv::netBindAny(cli, 0) && rv::netBindAny(other, 0));
  const unsigned short cliPort = boundPort(cli);
  std::thread server([&] {
    rv::ServerState st;
    rv::serverReset(st);
    for (int i = 0; i < 2; ++i) {
      char buf[rv::kDatagramSize];
      memset(buf, 0, sizeof buf);
      int len;
      rv::NetPeer from;
      if (rv::netRecvFrom(srv, buf, rv::kMaxRequest, 5000, &len, &from) != rv::kRecvData) return;
      std::string big(700, 'b');
      rv::netSendTo(other, big.data(), static_cast<int>(big.size()), loopback(cliPort));
      rv::netSendTo(other, "NADA", 4, loopback(cliPort));
      rv::dispatch(st, buf, "127.0.0.1", from.port);
      rv::netSendTo(srv, buf, rv::kDatagramSize, from);
    }
  });
  rv::UdpTransport t(cli, loopback(boundPort(srv)));
  static rv::Exchange ex;
  ex.io = &t;
  CHECK(rv::exchangeStep(ex, "HPING"));
  CHECK(std::string(ex.recvBuf) == "GORVAPING-OK");
  CHECK(rv::exchangeStep(ex, "GETMYIP"));
  CHECK(std::string(ex.recvBuf) == "127.0.0.1");
  server.join();
  rv::netClose(srv);
  rv::netClose(cli);
  rv::netClose(other);
}

static void parsing() {
  uint32_t a;
  CHECK(rv::netParseDotted("192.0.2.1", &a));
  char text[16];
  rv::netAddrText(a, text);
  CHECK(std::string(text) == "192.0.2.1");
  CHECK(!rv::netParseDotted("", &a));
  CHECK(!rv::netParseDotted("server.example", &a));
  CHECK(!rv::netParseDotted("10.0.0", &a));
  CHECK(!rv::netParseDotted("256.1.1.1", &a));
}

static void dispatchChain() {
  rv::ServerState st;
  rv::serverReset(st);
  char buf[rv::kDatagramSize];
  struct {
    const char* req;
    const char* reply;
  } steps[] = {{"CLEANLIST", "LISTA APAGADA!"}, {"ADDIP1", "IP1 ADICIONADO!\n"}, {"ADDIP", "IP ADICIONADO!\n"},
               {"GETIP2", "10.0.0.7"},          {"GETPORT2", "23513"},          {"ADD4PLAYERSMODE", "MODO 4 JOGADORES ADICIONADO!\n"},
               {"GETNUMPLAYERS", "/p4 "},       {"ADDMAPNAME", "ADDMAPNAME"},   {"GETMYIP", "10.0.0.7"},
               {"GETMAPNAME", "10.0.0.7"}};
  for (const auto& s : steps) {
    memset(buf, 0, sizeof buf);
    rv::copyText(buf, sizeof buf, s.req);
    rv::dispatch(st, buf, "10.0.0.7", 23513);
    CHECK(std::string(buf) == s.reply);
  }
}

int main() {
  if (rv::netStartup() != 0) {
    printf("0 passed, 1 failed\n");
    return 1;
  }
  truncatedAndTimeout();
  exchangeOnLoopback();
  parsing();
  dispatchChain();
  rv::netCleanup();
  return wintest::report();
}
