// The query plug-in's sockets while the client runs a child process that inherits handles: a
// closed connection still ends for its peer, the port closes when the plug-in shuts down, and a
// restarted plug-in binds it again at once; also where the system refuses to open sockets
// non-inheritable (Windows 7 before its first service pack), and nothing is logged about it.
// Prints "N passed, N failed".
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

#include "loopback_client.h"
#include "networking.h"
#include "plugin_interface.h"
#include "voice_host.h"
#include "wintest.h"

namespace {

void check(bool ok, const std::string& what, const std::string& detail = std::string()) {
    wintest::check(ok, what + " " + detail);
}

// A loopback client whose own socket no child inherits, so only the plug-in's sockets are shared.
class Client {
public:
    ~Client() {
        if (m_socket != INVALID_SOCKET) ::closesocket(m_socket);
    }
    bool connect(uint16_t port) {
        m_socket = wintest::connectLoopback(port, 5000, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        return m_socket != INVALID_SOCKET;
    }
    void send(const std::string& text) { ::send(m_socket, text.data(), static_cast<int>(text.size()), 0); }
    // Reads until the buffer holds `text`; false when the peer ends first or a read times out.
    bool readUntil(const std::string& text) {
        while (m_buffer.find(text) == std::string::npos)
            if (receive() <= 0) return false;
        return true;
    }
    // Reads until the peer ends the connection; false when a read times out first.
    bool readToEnd() {
        int got;
        while ((got = receive()) > 0) {
        }
        return got == 0;
    }
    const std::string& received() const { return m_buffer; }

private:
    int receive() {
        char chunk[4096];
        const int got = ::recv(m_socket, chunk, sizeof(chunk), 0);
        if (got > 0) m_buffer.append(chunk, static_cast<size_t>(got));
        return got;
    }

    SOCKET m_socket = INVALID_SOCKET;
    std::string m_buffer;
};

// Started with bInheritHandles: it holds every inheritable handle of this process until it ends.
PROCESS_INFORMATION startInheritingChild() {
    std::string commandLine =
        "\"" + wintest::ownFolder() + "inheriting_child.exe\" " + std::to_string(GetCurrentProcessId());
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
        return PROCESS_INFORMATION{};
    return child;
}

}  // namespace

void runWithChild(bool flagRefused) {
    const std::string mode = flagRefused ? "(flag refused)" : "";
    telquery_net::refuseNoInheritFlagForTests(flagRefused);
    {
        voice_host::VoiceHost host;
        host.setProblemHandler([&](const std::string& problem) { check(false, "voice host " + mode, problem); });
        vxmplugin_setFunctionPointers(host.table());
        vxmplugin_registerPluginID("telquery_plugin");
        telquery_helpers::setListenPort(0);
        check(vxmplugin_init() == 0, "init " + mode);
        const uint16_t port = telquery_helpers::lastBoundPort();

        Client client;
        check(client.connect(port), "connect over loopback " + mode);
        check(client.readUntil("selected schandlerid=1\n\r"), "greeting " + mode, client.received());
        // The child starts while the listener, the wake-ups and the accepted socket all exist.
        const PROCESS_INFORMATION child = startInheritingChild();
        check(child.hProcess != nullptr, "child started " + mode, std::to_string(GetLastError()));

        client.send("quit\n");
        const bool ended = client.readToEnd();
        const std::string& got = client.received();
        check(got.size() >= 17 && got.compare(got.size() - 17, 17, "error id=0 msg=ok") == 0, "quit answered " + mode, got);
        check(ended, "quit ends the connection " + mode);

        vxmplugin_shutdown();
        Client late;
        check(!late.connect(port), "the port is closed after shutdown " + mode);

        telquery_helpers::setListenPort(port);
        check(vxmplugin_init() == 0, "a restarted plug-in binds the port at once " + mode);
        Client again;
        check(again.connect(port) && again.readUntil("selected schandlerid=1\n\r"), "the restarted plug-in serves " + mode);
        vxmplugin_shutdown();

        if (child.hProcess) {
            TerminateProcess(child.hProcess, 0);
            check(WaitForSingleObject(child.hProcess, 10000) == WAIT_OBJECT_0, "child ended " + mode);
            CloseHandle(child.hProcess);
            CloseHandle(child.hThread);
        }
        std::string inheritLines;
        for (const voice_host::Call& call : host.calls(voice_host::slot::writeLogLine)) {
            const std::string message = call.arg("message").value_or(std::string());
            if (message.find("child processes") != std::string::npos) inheritLines += message;
        }
        check(inheritLines.empty(), "nothing logged about inheritance " + mode, inheritLines);
        check(host.memoryProblems().empty(), "host memory " + mode, host.memoryProblems());
    }
    telquery_net::refuseNoInheritFlagForTests(false);
}

int main() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    runWithChild(false);
    runWithChild(true);
    ::WSACleanup();
    return wintest::report();
}
