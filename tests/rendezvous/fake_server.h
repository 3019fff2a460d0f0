// An in-process rendezvous server behind the clients' Transport seam: the real dispatch chain,
// a virtual clock, and a trace of every request and pause.
#ifndef TESTS_RENDEZVOUS_FAKE_SERVER_H
#define TESTS_RENDEZVOUS_FAKE_SERVER_H

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dispatch.h"
#include "exchange.h"
#include "text.h"

namespace rvtest {

inline rv::NetPeer peer(const char* dotted, unsigned short port) {
  rv::NetPeer p;
  rv::netParseDotted(dotted, &p.addr);
  p.port = port;
  return p;
}

const char kServerAddr[] = "198.51.100.1";

class FakeServer : public rv::Transport {
 public:
  struct Datagram {
    std::string bytes;
    rv::NetPeer from;
    int64_t at;  // virtual time it becomes readable; -1 = never
  };

  explicit FakeServer(const char* ownAddr = "203.0.113.10", unsigned short ownPort = 23513)
      : m_ownAddr(ownAddr), m_ownPort(ownPort) {
    rv::serverReset(state);
  }

  // Another player's request, handled by the same server state.
  std::string from(const char* addr, unsigned short port, const char* request) {
    char buf[rv::kDatagramSize] = {};
    rv::copyText(buf, sizeof buf, request);
    rv::dispatch(state, buf, addr, port);
    return buf;
  }

  // Called before the server handles each request of the client; the count is how often this
  // request text was sent so far (1 for the first).
  std::function<void(const std::string& request, int count)> beforeRequest;
  // May change the reply text (for instance to "NADA") before it is sent back.
  std::function<void(const std::string& request, int count, std::string& reply)> rewriteReply;
  // Delay of the reply to one request (virtual ms); -1 loses it.
  std::function<int(const std::string& request, int count)> replyDelay;

  int send(const char* data, int len) override {
    std::string req(data, static_cast<size_t>(len));
    m_trace.push_back(req);
    m_requests.push_back(req);
    int count = ++m_counts[req];
    if (sendError) return sendError;
    if (beforeRequest) beforeRequest(req, count);
    char buf[rv::kDatagramSize] = {};
    memcpy(buf, data, static_cast<size_t>(len) < sizeof buf - 1 ? static_cast<size_t>(len) : sizeof buf - 1);
    rv::dispatch(state, buf, m_ownAddr.c_str(), m_ownPort);
    std::string reply(buf, sizeof buf);
    if (rewriteReply) {
      std::string text(buf);
      std::string before = text;
      rewriteReply(req, count, text);
      if (text != before) {
        reply.assign(rv::kDatagramSize, '\0');
        memcpy(&reply[0], text.data(), text.size() < reply.size() ? text.size() : reply.size());
      }
    }
    int delay = replyDelay ? replyDelay(req, count) : 0;
    m_inbox.push_back(Datagram{reply, server(), delay < 0 ? -1 : m_now + delay});
    return 0;
  }

  rv::NetRecvKind receive(char* buf, int cap, int timeoutMs, int* len, rv::NetPeer* from) override {
    if (recvError) return rv::kRecvError;
    if (recvResets > 0) {
      --recvResets;
      return rv::kRecvPeerError;
    }
    // The earliest datagram that ever arrives.
    size_t best = m_inbox.size();
    for (size_t i = 0; i < m_inbox.size(); ++i)
      if (m_inbox[i].at >= 0 && (best == m_inbox.size() || m_inbox[i].at < m_inbox[best].at)) best = i;
    if (best == m_inbox.size() || (timeoutMs >= 0 && m_inbox[best].at > m_now + timeoutMs)) {
      if (timeoutMs < 0) {
        ADD_FAILURE() << "client blocks for ever waiting for a reply that never comes";
        return rv::kRecvError;
      }
      m_now += timeoutMs;
      m_trace.push_back("timeout");
      return rv::kRecvTimeout;
    }
    Datagram d = m_inbox[best];
    m_inbox.erase(m_inbox.begin() + static_cast<long>(best));
    if (d.at > m_now) m_now = d.at;
    size_t n = d.bytes.size() < static_cast<size_t>(cap) ? d.bytes.size() : static_cast<size_t>(cap);
    memcpy(buf, d.bytes.data(), n);
    *len = static_cast<int>(n);
    *from = d.from;
    return d.bytes.size() > static_cast<size_t>(cap) ? rv::kRecvTruncated : rv::kRecvData;
  }

  bool pending() override {
    for (const Datagram& d : m_inbox)
      if (d.at >= 0 && d.at <= m_now) return true;
    return false;
  }
  void pause(int ms) override {
    m_now += ms;
    m_trace.push_back("~");
  }
  int64_t nowMs() override { return m_now; }
  int lastError() override { return 77; }
  rv::NetPeer server() const override { return peer(kServerAddr, rv::kPort); }

  // Puts a datagram in the client's inbox now.
  void inject(const std::string& bytes, const rv::NetPeer& sender) {
    m_inbox.push_back(Datagram{bytes, sender, m_now});
  }

  // Requests and pauses ("~") in order, joined by blanks.
  std::string trace() const { return join(m_trace); }
  std::string requests() const { return join(m_requests); }
  void clearTrace() {
    m_trace.clear();
    m_requests.clear();
  }

  rv::ServerState state;
  int sendError = 0;
  bool recvError = false;
  int recvResets = 0;  // the next receives that report a reset (Windows: port unreachable)

 private:
  static std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
  }
  std::string m_ownAddr;
  unsigned short m_ownPort;
  int64_t m_now = 0;
  std::vector<Datagram> m_inbox;
  std::vector<std::string> m_trace, m_requests;
  std::map<std::string, int> m_counts;
};

inline rv::Exchange* newExchange(FakeServer& f) {
  static rv::Exchange ex;
  memset(&ex, 0, sizeof ex);
  ex.io = &f;
  return &ex;
}

}  // namespace rvtest

#endif
