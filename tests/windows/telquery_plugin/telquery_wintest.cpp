// The query plug-in's core on Windows: the exports driven in the client's order with the stand-in
// voice client's table, and a Winsock client over loopback: greeting, help (also ended by urgent
// data; one read of many requests held at the queue's bound; a held connection is not read,
// whether its client reads, closes its side or resets; a close the plug-in decides on keeps every
// answer sent before it for a client that still sends, also after many silent quits), the socket
// seam's look at unread input and acknowledged output, auth, "use", a list, registration, one
// notification, the password hash, one command passed to the server with its late answer, quit.
// Prints "N passed, N failed".
#define FD_SETSIZE 512
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "loopback_client.h"
#include "net_platform.h"
#include "networking.h"
#include "parser.h"
#include "plugin_interface.h"
#include "plugin_state.h"
#include "voice_host.h"
#include "wintest.h"

VXM_PLUGIN_EXPORT void vxmplugin_onTalkStatusChangeEvent(uint64_t, int, int, anyID);
VXM_PLUGIN_EXPORT int vxmplugin_onServerErrorEvent(uint64_t, const char*, unsigned int, const char*, const char*);

namespace {

const std::string kGreeting =
    "VXM Client\n\r"
    "Welcome to the Voxmere 3 Telquery interface, type \"help\" for a list of commands and \"help <command>\" "
    "for "
    "information on a specific command.\n\r"
    "Use the \"auth\" command to authenticate yourself. See \"help auth\" for details.\n\r";

// How long a check waits for the plug-in: on a loaded machine Wine may leave a poll thread waiting
// for many seconds.
constexpr std::chrono::seconds kPatience{120};

// Failure lines carry what was got after the check's name.
void check(bool ok, const std::string& what, const std::string& detail = std::string()) {
    wintest::check(ok, what + " " + detail);
}

class Client {
public:
    // narrow: a small receive buffer, so what the client leaves unread stays in the plug-in's queue.
    bool connect(uint16_t port, bool narrow = false) {
        // Each read waits up to 30 s: a stalled poll thread (see kPatience) is not a lost answer.
        m_socket = wintest::connectLoopback(port, 30000, narrow ? 4096 : 0);
        return m_socket != INVALID_SOCKET;
    }
    ~Client() {
        if (m_socket != INVALID_SOCKET) ::closesocket(m_socket);
    }
    void send(const std::string& text) { ::send(m_socket, text.data(), static_cast<int>(text.size()), 0); }
    // As urgent data (a telnet interrupt is sent so).
    void sendUrgent(const std::string& text) { ::send(m_socket, text.data(), static_cast<int>(text.size()), MSG_OOB); }
    // Receives into the buffer until it holds `count` bytes, the peer closed or a read timed out.
    void fill(size_t count) {
        while (m_buffer.size() < count && !m_closed) {
            char chunk[4096];
            int n = ::recv(m_socket, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                const int error = n < 0 ? ::WSAGetLastError() : 0;
                m_reset = error == WSAECONNRESET || error == WSAECONNABORTED;
                m_closed = true;
                break;
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    std::string read(size_t count) {
        fill(count);
        std::string out = m_buffer.substr(0, count);
        m_buffer.erase(0, out.size());
        return out;
    }
    // One line without its LF CR.
    std::string line() {
        for (;;) {
            size_t at = m_buffer.find("\n\r");
            if (at != std::string::npos) {
                std::string out = m_buffer.substr(0, at);
                m_buffer.erase(0, at + 2);
                return out;
            }
            size_t before = m_buffer.size();
            fill(before + 1);
            if (m_buffer.size() == before) return "<nothing: " + m_buffer + ">";
        }
    }
    std::string rest(size_t limit = 1u << 20) {
        fill(limit);
        std::string out = m_buffer;
        m_buffer.clear();
        return out;
    }
    // The connection ended (or a read timed out); reset(): by a reset rather than the peer's close.
    bool closed() const { return m_closed; }
    bool reset() const { return m_reset; }
    void closeSending() { ::shutdown(m_socket, SD_SEND); }
    // Closes at once with a reset.
    void abort() {
        linger reset{1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof(reset));
        ::closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }

private:
    SOCKET m_socket = INVALID_SOCKET;
    std::string m_buffer;
    bool m_closed = false;
    bool m_reset = false;
};

// Two help topics of 4 KiB; `count` requests for them in an order no short period hides a lost or
// swapped answer in, and their answers.
struct HelpRequests {
    std::string requests, expected;
    size_t answerSize = 0;  // of one answer
};
HelpRequests helpRequests(const std::string& helpFolder, int count) {
    std::string answers[2];
    for (int t = 0; t < 2; ++t) {
        std::string file, text;
        for (int line = 0; line < 100; ++line) {
            const std::string content =
                "topic " + std::to_string(t) + ", line " + std::to_string(line) + " of forty bytes";
            file += (line ? "\n" : "") + content;
            text += content + "\n\r";
        }
        std::ofstream(helpFolder + "bp" + std::to_string(t) + ".txt", std::ios::binary) << file;
        answers[t] = text + "\n\rerror id=0 msg=ok\n\r";
    }
    HelpRequests made;
    made.answerSize = answers[0].size();
    for (int i = 0; i < count; ++i) {
        const int t = (i * 5 + i / 7) % 3 == 0 ? 1 : 0;
        made.requests += "help bp" + std::to_string(t) + "\n";
        made.expected += answers[t];
    }
    return made;
}

// Waits until `done` gives true, at most kPatience; false when it never did.
template <class Done>
bool await(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::Sleep(1);
    }
    return true;
}

// Waits until the queues hold more than `bytes` now (or, with below, less); false when they did not
// in time.
bool awaitQueued(int64_t bytes, bool below) {
    Parser* parser = telquery::g_parser.load();
    return await([&] { return below ? parser->query().queuedTotal() < bytes : parser->query().queuedTotal() > bytes; });
}

// One write of 600 help requests (each read of it holds 160): the queue passes its bound by one
// answer at most, the rest waits, and every answer then comes in order.
void checkOneReadIsHeldAtTheBound(Client& client, const std::string& helpFolder) {
    const HelpRequests help = helpRequests(helpFolder, 600);
    const std::string& requests = help.requests;
    const std::string& expected = help.expected;
    Parser* parser = telquery::g_parser.load();
    const int64_t before = parser->query().peakQueuedTotal();
    client.send(requests);
    const int64_t bound = NetWorkingPollTCPSelect::kPauseReadingBytes;
    check(await([&] { return parser->query().peakQueuedTotal() > bound; }), "the queue reached its bound",
          std::to_string(before));
    const std::string got = client.read(expected.size());
    check(got == expected, "every held answer in order",
          std::to_string(got.size()) + " of " + std::to_string(expected.size()));
    // One answer past the bound: its text (its string may hold twice that), the chunk it grows or
    // a spare chunk it starts.
    const int64_t limit = bound + NetWorkingPollTCPSelect::kChunkBytes + 2 * help.answerSize;
    check(parser->query().peakQueuedTotal() <= limit, "queue within the bound plus one answer",
          std::to_string(parser->query().peakQueuedTotal()));
}

// A connection is read only while the plug-in keeps none of its requests, so what it keeps of one is
// at most a read and the start of a line, whatever its client does.
void checkHeldConnectionsAreNotRead(uint16_t port, const std::string& helpFolder) {
    Parser* parser = telquery::g_parser.load();
    const size_t keptBound = NetWorkingPollTCPSelect::kReceiveBytes + std::string("help bp0\n").size();
    auto greeted = [&](Client& client, bool narrow) {
        return client.connect(port, narrow) && client.read(kGreeting.size()) == kGreeting &&
               client.line() == "selected schandlerid=1";
    };
    {
        // Requests far faster than their answers go, and a client that reads every answer.
        const HelpRequests help = helpRequests(helpFolder, 3000);
        Client client;
        check(greeted(client, false), "fast writer connects");
        client.send(help.requests);
        const std::string got = client.read(help.expected.size());
        check(got == help.expected, "fast writer: every answer in order",
              std::to_string(got.size()) + " of " + std::to_string(help.expected.size()));
        check(parser->query().peakPendingInput() <= keptBound, "fast writer: a held connection is not read",
              std::to_string(parser->query().peakPendingInput()));
    }
    {
        // A batch, then the client closes its side: every answer, then the close.
        const HelpRequests help = helpRequests(helpFolder, 800);
        Client client;
        check(greeted(client, false), "batch writer connects");
        client.send(help.requests);
        client.closeSending();
        const std::string got = client.rest(help.expected.size() + 1);
        check(got == help.expected, "half-close: every answer in order",
              std::to_string(got.size()) + " of " + std::to_string(help.expected.size()));
        check(client.closed(), "half-close: then the connection closes");
    }
    {
        // Held clients (180 KB of requests each, no answer read) that reset: closed unread.
        const HelpRequests help = helpRequests(helpFolder, 20000);
        constexpr int kClients = 5;
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back(new Client);
            check(greeted(*clients.back(), true), "held client connects");
            clients.back()->send(help.requests);
        }
        // Held: their queues passed the bound. A queue the system takes from goes below it for a
        // moment and is held again, so neither the total nor one look at the count stays put.
        size_t held = 0;
        const auto allHeld = [&] {
            return (held = parser->query().countConnections(NetWorkingPollTCPSelect::Census::Held)) >= kClients;
        };
        check(await(allHeld), "every client held", std::to_string(held));
        for (auto& client : clients) client->abort();
        check(awaitQueued(1, true), "every reset connection closed", std::to_string(parser->query().queuedTotal()));
        check(parser->query().peakPendingInput() <= keptBound, "reset: a held connection is not read",
              std::to_string(parser->query().peakPendingInput()));
    }
}

std::string repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

// Closes the plug-in decides on while the client still sends: it reads every answer sent before,
// the final line included, then the end, not a reset.
void checkClosesKeepWhatWasSent(uint16_t port, const std::string& helpFolder) {
    std::ofstream(helpFolder + "small.txt", std::ios::binary) << "a small topic";
    std::string big, bigAnswer;
    for (int line = 0; line < 400; ++line) {
        const std::string text = "sixteen kilobytes of help, line " + std::to_string(line);
        big += text + "\n";
        bigAnswer += text + "\n\r";
    }
    std::ofstream(helpFolder + "big.txt", std::ios::binary) << big;
    const std::string end = "\n\rerror id=0 msg=ok\n\r";
    const std::string small = "a small topic\n\r" + end;
    bigAnswer += "\n\r" + end;
    struct Case {
        const char* what;
        std::string sent, expected;
        bool readOnceClosing;  // else the close comes while it reads (its requests are held till then)
    };
    const Case cases[] = {
        {"200 small answers, quit, 20 KB more", repeat("help small\n", 200) + "quit\n" + repeat("whoami\n", 3000),
         repeat(small, 200) + "error id=0 msg=ok", true},
        {"100 answers of 16 KiB, quit, 200 KB more", repeat("help big\n", 100) + "quit\n" + repeat("whoami\n", 30000),
         repeat(bigAnswer, 100) + "error id=0 msg=ok", false},
        {"200 small answers, a line over 1 MiB", repeat("help small\n", 200) + std::string(1100 * 1024, 'x'),
         repeat(small, 200) + "error id=1538 msg=invalid\\sparameter", true},
    };
    Parser* parser = telquery::g_parser.load();
    for (const Case& c : cases) {
        Client client;
        check(client.connect(port, true) && client.read(kGreeting.size()) == kGreeting &&
                  client.line() == "selected schandlerid=1",
              std::string(c.what) + ": connects");
        // From a thread of its own: a send that waits for room must not hold the reading back.
        std::thread writer([&] { client.send(c.sent); });
        if (c.readOnceClosing)
            await([&] { return parser->query().countConnections(NetWorkingPollTCPSelect::Census::Closing) != 0; });
        const std::string got = client.rest(c.expected.size() + 1);
        writer.join();
        check(got == c.expected, std::string(c.what) + ": every answer",
              std::to_string(got.size()) + " of " + std::to_string(c.expected.size()));
        check(client.closed() && !client.reset(), std::string(c.what) + ": then the end, no reset");
    }
    // 40 clients quit one after another and stay silent: they linger spread over the pollers (the
    // first alone has room for 32), and a client that writes past its own quit still gets every
    // answer, then the end. The clock stands still meanwhile: on a loaded machine Wine may take
    // longer than a linger lasts.
    telquery_helpers::pinClock(telquery_helpers::nowSeconds());
    std::vector<std::unique_ptr<Client>> quitters;
    for (int i = 0; i < 40; ++i) {
        quitters.emplace_back(new Client);
        Client& quitter = *quitters.back();
        const bool greeted = quitter.connect(port) && quitter.read(kGreeting.size()) == kGreeting &&
                             quitter.line() == "selected schandlerid=1";
        quitter.send("quit\n");
        const std::string finalLine = "error id=0 msg=ok";
        check(greeted && quitter.read(finalLine.size()) == finalLine, "silent quit " + std::to_string(i));
    }
    size_t lingering = 0;
    const bool allLinger = await([&] {
        return (lingering = parser->query().countConnections(NetWorkingPollTCPSelect::Census::Lingering)) >= 40;
    });
    check(allLinger, "every silent quit lingers", std::to_string(lingering));
    Client client;
    check(client.connect(port, true) && client.read(kGreeting.size()) == kGreeting &&
              client.line() == "selected schandlerid=1",
          "after silent quits: connects");
    const std::string sent = repeat("help big\n", 20) + "quit\n" + repeat("whoami\n", 30000);
    const std::string expected = repeat(bigAnswer, 20) + "error id=0 msg=ok";
    std::thread writer([&] { client.send(sent); });
    const std::string got = client.rest(expected.size() + 1);
    writer.join();
    check(got == expected, "after silent quits: every answer",
          std::to_string(got.size()) + " of " + std::to_string(expected.size()));
    check(client.closed() && !client.reset(), "after silent quits: then the end, no reset");
    telquery_helpers::releaseClock();
}

// Whether the system answers SIO_TCP_INFO (Windows 10 1703 on; Wine does not).
bool systemTellsTcpState(SOCKET s) {
    DWORD version = 0, returned = 0;
    char info[256];
    return ::WSAIoctl(s, _WSAIORW(IOC_VENDOR, 39), &version, sizeof(version), info, sizeof(info), &returned, nullptr,
                      nullptr) == 0;
}

// Whether the system's TCP table shows the connection in FIN_WAIT_2: the peer has acknowledged all
// we sent, the end included.
bool finWait2InTcpTable(SOCKET s) {
    sockaddr_in local{}, remote{};
    int length = sizeof(local);
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    length = sizeof(remote);
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&remote), &length) != 0) return false;
    std::vector<char> buffer(sizeof(MIB_TCPTABLE));
    ULONG size = static_cast<ULONG>(buffer.size());
    DWORD result;
    // The table may grow between the calls.
    while ((result = ::GetTcpTable(reinterpret_cast<PMIB_TCPTABLE>(buffer.data()), &size, FALSE)) ==
           ERROR_INSUFFICIENT_BUFFER)
        buffer.resize(size += 64 * sizeof(MIB_TCPROW));
    if (result != NO_ERROR) return false;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW& row = table->table[i];
        if (row.dwLocalAddr == local.sin_addr.s_addr && (row.dwLocalPort & 0xffff) == local.sin_port &&
            row.dwRemoteAddr == remote.sin_addr.s_addr && (row.dwRemotePort & 0xffff) == remote.sin_port &&
            row.dwState == MIB_TCP_STATE_FIN_WAIT2)
            return true;
    }
    return false;
}

// The socket seam's Winsock side: unread input (FIONREAD), and output acknowledged once the peer
// has taken everything (SIO_TCP_INFO); where Windows or Wine lacks it, never, as it cannot tell.
void checkSocketSeam() {
    using namespace telquery_net;
    SocketHandle listener = openTcpSocket();
    uint32_t loopback = 0;
    bool listening = parseIPv4("127.0.0.1", loopback) && bindIPv4(listener, loopback, 0) && listenOn(listener);
    check(listening, "seam: listens");
    if (!listening) return;
    SOCKET peer = wintest::connectLoopback(localPort(listener), 30000, 4096);
    PeerAddress address;
    SocketHandle ours = acceptFrom(listener, address);
    closeSocket(listener);
    check(peer != INVALID_SOCKET && ours != kInvalidSocket, "seam: connects");
    check(unreadBytes(ours) == 0, "seam: nothing unread", std::to_string(unreadBytes(ours)));
    ::send(peer, "12345", 5, 0);
    check(await([&] { return unreadBytes(ours) == 5; }), "seam: five bytes unread", std::to_string(unreadBytes(ours)));
    char scratch[16];
    receiveBytes(ours, scratch, sizeof(scratch));
    // More than the peer's window, unread by it: not all acknowledged.
    setNonBlocking(ours);
    const std::string data(64 * 1024, 'x');
    int sent = 0;
    for (int i = 0; i < 1000 && sent < static_cast<int>(data.size()); ++i) {
        const int n = sendBytes(ours, data.data() + sent, static_cast<int>(data.size()) - sent);
        if (n > 0) sent += n;
        else ::Sleep(1);
    }
    shutdownSend(ours);
    check(!sentDataAcknowledged(ours), "seam: unread output is not acknowledged");
    std::string got;
    char chunk[4096];
    for (int n; (n = ::recv(peer, chunk, sizeof(chunk), 0)) > 0;) got.append(chunk, static_cast<size_t>(n));
    check(got.size() == static_cast<size_t>(sent), "seam: the peer reads everything",
          std::to_string(got.size()) + " of " + std::to_string(sent));
    if (systemTellsTcpState(static_cast<SOCKET>(ours))) {
        check(await([&] { return sentDataAcknowledged(ours); }), "seam: read output is acknowledged");
    } else {
        check(await([&] { return finWait2InTcpTable(static_cast<SOCKET>(ours)); }),
              "seam: the system's table shows everything acknowledged");
        check(!sentDataAcknowledged(ours), "seam: without SIO_TCP_INFO nothing counts as acknowledged");
    }
    closeSocket(ours);
    ::closesocket(peer);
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
        // A port another socket listens on cannot be taken: start fails with the bind logged.
        SOCKET holder = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof(sa);
        bool held = ::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 && ::listen(holder, 1) == 0 &&
                    ::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
        check(held, "hold a port");
        const uint16_t taken = ntohs(sa.sin_port);
        telquery_helpers::setListenPort(taken);
        check(vxmplugin_init() == 1, "init fails on a taken port");
        bool logged = false;
        for (const auto& call : host.calls(voice_host::slot::writeLogLine))
            logged |= call.arg("message") == "bind failed on 127.0.0.1:" + std::to_string(taken);
        check(logged, "bind failure logged");
        ::closesocket(holder);

        telquery_helpers::setListenPort(0);
        check(vxmplugin_init() == 0, "init");
        const std::string key = telquery::apiKey();
        check(key.size() == 29, "api key of 29 chars", key);
        const uint16_t port = telquery_helpers::lastBoundPort();

        Client client;
        check(client.connect(port), "connect over loopback");
        check(client.read(kGreeting.size()) == kGreeting, "greeting");
        std::string selected = client.line();
        check(selected == "selected schandlerid=1", "selected line", selected);
        client.send("clientnotifyregister schandlerid=0 event=any\n");
        std::string gated = client.line();
        check(gated.rfind("error id=1796 ", 0) == 0, "gate before auth", gated);
        // "help" needs no key: the file under the plug-in folder, a CR before each LF dropped.
        ::CreateDirectoryA((host.pluginFolder() + "telquery_plugin").c_str(), nullptr);
        {
            std::ofstream help(host.pluginFolder() + "telquery_plugin/help.txt", std::ios::binary);
            help << "Commands:\r\n  use\r\n";
        }
        const std::string helpReply = "Commands:\n\r  use\n\r\n\r\n\rerror id=0 msg=ok\n\r";
        client.send("help\n");
        std::string helpText = client.read(helpReply.size());
        check(helpText == helpReply, "help", helpText);
        // Urgent data comes in the stream, and the wait wakes for it.
        client.send("help");
        client.sendUrgent("\n");
        helpText = client.read(helpReply.size());
        check(helpText == helpReply, "help ended by urgent data", helpText);
        checkOneReadIsHeldAtTheBound(client, host.pluginFolder() + "telquery_plugin/");
        checkHeldConnectionsAreNotRead(port, host.pluginFolder() + "telquery_plugin/");
        checkClosesKeepWhatWasSent(port, host.pluginFolder() + "telquery_plugin/");
        checkSocketSeam();
        for (const char* topic : {"con", "NUL", "com1", "c:help", "..\\help", "nosuchtopic"}) {
            client.send(std::string("help ") + topic + "\n");
            std::string refused = client.line();
            check(refused.rfind("error id=1538 ", 0) == 0, std::string("help ") + topic, refused);
        }
        client.send("auth apikey=" + key + "\r\n");
        std::string authed = client.line();
        check(authed == "error id=0 msg=ok", "auth", authed);
        client.send("use 1\n");
        std::string used = client.line();
        used += "|" + client.line();
        check(used == "selected schandlerid=1|error id=0 msg=ok", "use", used);
        client.send("clientlist\n");
        std::string list = client.line();
        list += "|" + client.line();
        check(list ==
                  "clid=1 cid=1 client_database_id=11 client_nickname=Me client_type=0|clid=2 cid=2 "
                  "client_database_id=12 "
                  "client_nickname=Alice client_type=0|error id=0 msg=ok",
              "clientlist", list);
        client.send("clientnotifyregister schandlerid=0 event=any\n");
        std::string registered = client.line();
        check(registered == "error id=0 msg=ok", "register", registered);
        vxmplugin_onTalkStatusChangeEvent(1, 1, 0, 2);
        std::string notification = client.line();
        check(notification == "notifytalkstatuschange schandlerid=1 status=1 isreceivedwhisper=0 clid=2",
              "notification", notification);
        // The password hash (SHA-1 in base64) and a command passed to the server, answered later.
        client.send("hashpassword password=abc\n");
        std::string hash = client.line();
        check(hash == "passwordhash=qZk+NkcGgWq6PiVxeFDCbJzQ2J0=", "password hash", hash);
        std::string hashed = client.line();
        check(hashed == "error id=0 msg=ok", "password hash answered", hashed);
        client.send("|sendtextmessage targetmode=3 msg=a\\sb|\n");
        auto forwarded = host.waitForCall(voice_host::slot::forwardQueryCommand, std::chrono::seconds(5));
        check(forwarded.has_value(), "command forwarded");
        if (forwarded) {
            const std::string command = forwarded->arg("command").value_or("<null>");
            check(command == "sendtextmessage targetmode=3 msg=a\\sb", "forwarded text", command);
            const std::string returnCode = forwarded->arg("returnCode").value_or("");
            check(vxmplugin_onServerErrorEvent(1, "", 1538, returnCode.c_str(), "x") == 1, "late answer consumed",
                  returnCode);
            std::string answer = client.line();
            check(answer == "error id=1538 msg=invalid\\sparameter extra_msg=x", "late answer", answer);
        }
        client.send("quit\n");
        std::string last = client.rest();
        check(last == "error id=0 msg=ok", "quit line without line end", last);
        check(client.closed(), "closed after quit");

        vxmplugin_shutdown();
        check(host.memoryProblems().empty(), "host memory", host.memoryProblems());
    }
    ::WSACleanup();
    return wintest::report();
}
