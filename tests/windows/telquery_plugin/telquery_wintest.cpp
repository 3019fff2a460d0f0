// The query plug-in's core on Windows: the exports driven in the client's order with the stand-in
// voice client's table, and a Winsock client over loopback: greeting, help (one read of many
// requests held at the queue's bound), auth, "use", a list, registration, one notification, the
// password hash, one command passed to the server with its late answer, quit. Prints "N passed,
// N failed".
#define FD_SETSIZE 512
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "networking.h"
#include "parser.h"
#include "plugin_interface.h"
#include "plugin_state.h"
#include "voice_host.h"
#include "wintest.h"

VXM_PLUGIN_EXPORT void vxmplugin_onTalkStatusChangeEvent(uint64_t, int, int, anyID);
VXM_PLUGIN_EXPORT int vxmplugin_onServerErrorEvent(uint64_t, const char*, unsigned int, const char*, const char*);

namespace {

// Failure lines carry what was got after the check's name.
void check(bool ok, const std::string& what, const std::string& detail = std::string()) {
    wintest::check(ok, what + " " + detail);
}

class Client {
public:
    bool connect(uint16_t port) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_socket == INVALID_SOCKET) return false;
        DWORD timeout = 5000;  // every read waits at most this long
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_socket, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    }
    ~Client() {
        if (m_socket != INVALID_SOCKET) ::closesocket(m_socket);
    }
    void send(const std::string& text) { ::send(m_socket, text.data(), static_cast<int>(text.size()), 0); }
    // Receives into the buffer until it holds `count` bytes, the peer closed or a read timed out.
    void fill(size_t count) {
        while (m_buffer.size() < count && !m_closed) {
            char chunk[4096];
            int n = ::recv(m_socket, chunk, sizeof(chunk), 0);
            if (n <= 0) {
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
    std::string rest() {
        fill(1u << 20);
        std::string out = m_buffer;
        m_buffer.clear();
        return out;
    }
    bool closed() const { return m_closed; }

private:
    SOCKET m_socket = INVALID_SOCKET;
    std::string m_buffer;
    bool m_closed = false;
};

// One write of 600 help requests (each read of it holds 160): the queue passes its bound by one
// answer at most, the rest waits, and every answer then comes in order.
void checkOneReadIsHeldAtTheBound(Client& client, const std::string& helpFolder) {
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
    std::string requests, expected;
    for (int i = 0; i < 600; ++i) {
        const int t = (i * 5 + i / 7) % 3 == 0 ? 1 : 0;  // no short period hides a lost or swapped answer
        requests += "help bp" + std::to_string(t) + "\n";
        expected += answers[t];
    }
    Parser* parser = telquery::g_parser.load();
    const int64_t before = parser->query().peakQueuedTotal();
    client.send(requests);
    const int64_t bound = NetWorkingPollTCPSelect::kPauseReadingBytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (parser->query().peakQueuedTotal() <= bound && std::chrono::steady_clock::now() < deadline) ::Sleep(1);
    check(parser->query().peakQueuedTotal() > bound, "the queue reached its bound", std::to_string(before));
    const std::string got = client.read(expected.size());
    check(got == expected, "every held answer in order",
          std::to_string(got.size()) + " of " + std::to_string(expected.size()));
    // One answer past the bound: its text (its string may hold twice that) or the chunk it grows.
    const int64_t limit = bound + NetWorkingPollTCPSelect::kChunkBytes / 2 + 2 * answers[0].size();
    check(parser->query().peakQueuedTotal() <= limit, "queue within the bound plus one answer",
          std::to_string(parser->query().peakQueuedTotal()));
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
        const std::string greeting =
            "VXM Client\n\r"
            "Welcome to the Voxmere 3 Telquery interface, type \"help\" for a list of commands and \"help <command>\" "
            "for "
            "information on a specific command.\n\r"
            "Use the \"auth\" command to authenticate yourself. See \"help auth\" for details.\n\r";
        check(client.read(greeting.size()) == greeting, "greeting");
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
        checkOneReadIsHeldAtTheBound(client, host.pluginFolder() + "telquery_plugin/");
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
