// The query plug-in's core on Windows with every linger place taken and a large system TCP table:
// quitters that never read hold all places with answers unacknowledged, 2,000 idle loopback
// connections of this program fill the table, and more quitters close meanwhile. A client that asks
// and reads gets every answer, and the client's notification export returns each time. Where the
// system cannot tell what a peer acknowledged (Wine), those closes take no place and are immediate.
// The worst waits are printed, not checked. Prints "N passed, N failed".
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "loopback_client.h"
#include "networking.h"
#include "parser.h"
#include "plugin_interface.h"
#include "plugin_state.h"
#include "voice_host.h"
#include "wintest.h"

VXM_PLUGIN_EXPORT void vxmplugin_onTalkStatusChangeEvent(uint64_t, int, int, anyID);

namespace {

void check(bool ok, const std::string& what, const std::string& detail = std::string()) {
    wintest::check(ok, what + " " + detail);
}

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr int kIdleConnections = 2000;
constexpr size_t kPlaces = NetWorkingPollTCPSelect::kMaxLingering * NetWorking::kPollerCount;
// Quitters open together so they spread over the pollers, and so the plug-in's limit of clients.
constexpr int kWave = 160;
constexpr int kLaterWaves = 2;
constexpr int kRequests = 120;
constexpr int kAsks = 150;
// Only a hang reaches these.
constexpr DWORD kReadTimeoutMs = 30000;
constexpr auto kPatience = std::chrono::seconds(120);

const std::string kAnswered = "error id=0 msg=ok";
const std::string kNotification = "notifytalkstatuschange schandlerid=1 status=1 isreceivedwhisper=0 clid=2";
const std::string kClientList =
    "clid=1 cid=1 client_database_id=11 client_nickname=Me client_type=0|clid=2 cid=2 client_database_id=12 "
    "client_nickname=Alice client_type=0";

template <class Done>
bool await(Done done) {
    const auto deadline = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        ::Sleep(1);
    }
    return true;
}

class Client {
public:
    ~Client() {
        if (m_socket != INVALID_SOCKET) ::closesocket(m_socket);
    }
    // narrow: the client takes little, so what it does not read stays unacknowledged on our side.
    bool connect(uint16_t port, bool narrow) {
        m_socket = wintest::connectLoopback(port, kReadTimeoutMs, narrow ? 4096 : 0);
        return m_socket != INVALID_SOCKET;
    }
    bool send(const std::string& text) {
        return ::send(m_socket, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
    }
    // One line without its LF CR; empty with ended() once the connection ended or a read timed out.
    std::string line() {
        for (;;) {
            const size_t at = m_buffer.find("\n\r");
            if (at != std::string::npos) {
                std::string out = m_buffer.substr(0, at);
                m_buffer.erase(0, at + 2);
                return out;
            }
            if (!receive()) return std::string();
        }
    }
    // Everything until the connection ends; false when a read timed out or it was reset.
    bool rest(std::string& out) {
        while (receive()) {
        }
        out.swap(m_buffer);
        m_buffer.clear();
        return m_end;
    }
    bool ended() const { return m_ended; }

private:
    bool receive() {
        char chunk[16384];
        const int n = ::recv(m_socket, chunk, sizeof(chunk), 0);
        if (n > 0) {
            m_buffer.append(chunk, static_cast<size_t>(n));
            return true;
        }
        m_ended = true;
        m_end = n == 0;
        return false;
    }

    SOCKET m_socket = INVALID_SOCKET;
    std::string m_buffer;
    bool m_ended = false;
    bool m_end = false;
};

// Idle loopback connections of this program's own: rows of the system's TCP table.
class IdleConnections {
public:
    ~IdleConnections() {
        for (SOCKET s : m_sockets) ::closesocket(s);
    }
    bool open(int count) {
        SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(sa);
        bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 && ::listen(listener, 64) == 0 &&
                  ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &length) == 0;
        for (int i = 0; ok && i < count; ++i) {
            SOCKET client = wintest::connectLoopback(ntohs(sa.sin_port), kReadTimeoutMs);
            SOCKET accepted = client == INVALID_SOCKET ? INVALID_SOCKET : ::accept(listener, nullptr, nullptr);
            for (SOCKET s : {client, accepted})
                if (s != INVALID_SOCKET) m_sockets.push_back(s);
            ok = accepted != INVALID_SOCKET;
        }
        ::closesocket(listener);
        return ok;
    }

private:
    std::vector<SOCKET> m_sockets;
};

// Clients that authenticate, ask kRequests times, quit and read nothing; opened together, then each
// sends all of it at once.
struct Quitters {
    std::vector<std::unique_ptr<Client>> clients;
    bool open(uint16_t port, int count, const std::string& key) {
        std::string requests = "auth apikey=" + key + "\n";
        for (int i = 0; i < kRequests; ++i) requests += "clientlist\n";
        requests += "quit\n";
        bool ok = true;
        for (int i = 0; i < count; ++i) {
            clients.emplace_back(new Client);
            ok = clients.back()->connect(port, true) && ok;
        }
        for (auto& client : clients) ok = client->send(requests) && ok;
        return ok;
    }
};

// What a quitter reads once it reads: the greeting, every answer, the final line, then the end.
bool readsEverything(Client& client, std::string& detail) {
    std::string got;
    const bool ended = client.rest(got);
    std::string expected = "selected schandlerid=1\n\r" + kAnswered + "\n\r";
    for (int i = 0; i < kRequests; ++i) expected += kClientList + "\n\r" + kAnswered + "\n\r";
    expected += kAnswered;
    const size_t start = got.find("selected schandlerid=1");
    const bool ok = ended && start != std::string::npos && got.compare(start, std::string::npos, expected) == 0;
    if (!ok) detail = std::to_string(got.size()) + " bytes, " + (ended ? "then the end" : "no end");
    return ok;
}

// The voice client's thread: talk-status notifications, one after another, until told to stop.
class Notifier {
public:
    Notifier() : m_thread([this] { run(); }) {}
    ~Notifier() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // Stops and waits at most kPatience; false when a call never returned.
    bool stop() {
        m_stop = true;
        if (!await([&] { return m_done.load(); })) return false;
        m_thread.join();
        return true;
    }
    int calls() const { return m_calls; }
    double worstMs() const { return m_worstMs; }

private:
    void run() {
        while (!m_stop) {
            const auto start = Clock::now();
            vxmplugin_onTalkStatusChangeEvent(1, 1, 0, 2);
            m_worstMs = std::max(m_worstMs, milliseconds(Clock::now() - start));
            ++m_calls;
            ::Sleep(5);
        }
        m_done = true;
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    int m_calls = 0;
    double m_worstMs = 0;
    std::thread m_thread;
};

// Asks and reads kAsks times while the closes go on; notifications come between the answers.
struct Asker {
    int notifications = 0;
    double worstMs = 0;
    // Reads lines until the answer's final line; false at a wrong line or the end.
    bool answer(Client& client, const std::vector<std::string>& expected, std::string& detail) {
        size_t next = 0;
        while (next < expected.size()) {
            const std::string line = client.line();
            if (client.ended()) {
                detail = "ended after " + std::to_string(next) + " lines";
                return false;
            }
            if (line == kNotification) {
                ++notifications;
                continue;
            }
            if (line != expected[next]) {
                detail = line;
                return false;
            }
            ++next;
        }
        return true;
    }
    bool ask(Client& client, int i, std::string& detail) {
        static const std::vector<std::string> kHash = {"passwordhash=qZk+NkcGgWq6PiVxeFDCbJzQ2J0=", kAnswered};
        static const std::vector<std::string> kList = {kClientList, kAnswered};
        const auto start = Clock::now();
        const bool ok = client.send(i % 2 ? "hashpassword password=abc\n" : "clientlist\n") &&
                        answer(client, i % 2 ? kHash : kList, detail);
        worstMs = std::max(worstMs, milliseconds(Clock::now() - start));
        return ok;
    }
};

void checkCloses(uint16_t port, const std::string& key) {
    Parser* parser = telquery::g_parser.load();
    IdleConnections idle;
    check(idle.open(kIdleConnections), "idle connections open");
    // Linger places hold on a clock that stands still; it moves on only so the plug-in forgets the
    // clients that quit, a second at a time, well within a linger's time.
    const int64_t start = telquery_helpers::nowSeconds();
    telquery_helpers::pinClock(start);
    std::vector<Quitters> waves(2 + kLaterWaves);
    for (int w = 0; w < 2; ++w) {
        check(waves[w].open(port, kWave, key), "quitters open, wave " + std::to_string(w));
        size_t lingering = 0;
        check(await([&] {
                  lingering = parser->query().countConnections(NetWorkingPollTCPSelect::Census::Lingering);
                  return lingering >= std::min(kPlaces, static_cast<size_t>(kWave) * (w + 1));
              }),
              "quitters linger, wave " + std::to_string(w), std::to_string(lingering));
        telquery_helpers::pinClock(start + w + 1);
        size_t clients = 0;
        check(await([&] { return (clients = parser->query().clientCount()) == 0; }), "quit clients are forgotten",
              std::to_string(clients));
    }
    check(parser->query().countConnections(NetWorkingPollTCPSelect::Census::Lingering) == kPlaces,
          "every linger place is taken");

    Client reader;
    std::string detail;
    bool ready = reader.connect(port, false);
    while (ready && reader.line() != "selected schandlerid=1") ready = !reader.ended();
    ready = ready && reader.send("auth apikey=" + key + "\nclientnotifyregister schandlerid=0 event=any\n") &&
            reader.line() == kAnswered && reader.line() == kAnswered;
    check(ready, "the reader registers");
    if (!ready) return;

    Notifier notifier;
    for (int w = 2; w < 2 + kLaterWaves; ++w)
        check(waves[w].open(port, kWave / 2, key), "later quitters open, wave " + std::to_string(w));
    Asker asker;
    int asked = 0;
    for (; asked < kAsks; ++asked)
        if (!asker.ask(reader, asked, detail)) break;
    check(asked == kAsks, "every answer arrives",
          std::to_string(asked) + " of " + std::to_string(kAsks) + ": " + detail);
    const bool returned = notifier.stop();
    check(returned, "every notification call returns");
    if (!returned) {
        std::fflush(stdout);
        ::ExitProcess(static_cast<UINT>(wintest::report()));
    }
    // Every notification went out before this answer.
    check(asker.ask(reader, 1, detail), "last answer", detail);
    check(asker.notifications == notifier.calls(), "every notification arrives",
          std::to_string(asker.notifications) + " of " + std::to_string(notifier.calls()));
    // Those that linger still owe their peers answers: no later close takes a place.
    check(parser->query().countConnections(NetWorkingPollTCPSelect::Census::Lingering) == kPlaces,
          "the places stay with the quitters that owe answers");
    // Closed at once or lingering, every later quitter reads all it was sent, then the end.
    for (int w = 2; w < 2 + kLaterWaves; ++w)
        for (size_t i = 0; i < waves[w].clients.size(); ++i)
            check(readsEverything(*waves[w].clients[i], detail),
                  "later quitter " + std::to_string(w) + "." + std::to_string(i) + " reads everything", detail);
    telquery_helpers::releaseClock();
    std::printf("worst waits: notification call %.0f ms (%d calls), answer %.0f ms (%d asks)\n", notifier.worstMs(),
                notifier.calls(), asker.worstMs, asked + 1);
}

}  // namespace

int main() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    {
        voice_host::VoiceHost host;
        host.setProblemHandler([](const std::string& problem) { check(false, "voice host", problem); });
        vxmplugin_setFunctionPointers(host.table());
        vxmplugin_registerPluginID("telquery_plugin");
        telquery_helpers::setListenPort(0);
        check(vxmplugin_init() == 0, "init");
        checkCloses(telquery_helpers::lastBoundPort(), telquery::apiKey());
        vxmplugin_shutdown();
        check(host.memoryProblems().empty(), "host memory", host.memoryProblems());
    }
    ::WSACleanup();
    return wintest::report();
}
