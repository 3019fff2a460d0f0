// "help" of the query plug-in's core on Windows, where a file has many names: every letter case of a
// topic opens the same file, and asking by hundreds of spellings must not make the plug-in hold a
// text per spelling. A file rewritten at the same size with its old time restored is sent as it is
// now. A Winsock client over loopback asks; the stand-in voice client's table serves the plug-in.
// Prints "N passed, N failed".
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <cctype>
#include <fstream>
#include <string>

#include "clock.h"
#include "loopback_client.h"
#include "networking.h"
#include "plugin_interface.h"
#include "plugin_state.h"
#include "voice_host.h"
#include "wintest.h"

namespace {

const std::string kAnswered = "error id=0 msg=ok\n\r";

class Client {
public:
    bool connect(uint16_t port) {
        m_socket = wintest::connectLoopback(port, 10000);
        return m_socket != INVALID_SOCKET;
    }
    ~Client() {
        if (m_socket != INVALID_SOCKET) ::closesocket(m_socket);
    }
    // Everything up to and including `end`; what came so far when a read times out or the peer closes.
    std::string readUntil(const std::string& end) {
        for (;;) {
            const std::size_t at = m_buffer.find(end);
            if (at != std::string::npos) {
                std::string out = m_buffer.substr(0, at + end.size());
                m_buffer.erase(0, out.size());
                return out;
            }
            char chunk[65536];
            const int n = ::recv(m_socket, chunk, sizeof(chunk), 0);
            if (n <= 0) return "<no more: " + std::to_string(m_buffer.size()) + " bytes>";
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::string ask(const std::string& request) {
        ::send(m_socket, request.data(), static_cast<int>(request.size()), 0);
        return readUntil(kAnswered);
    }

private:
    SOCKET m_socket = INVALID_SOCKET;
    std::string m_buffer;
};

std::size_t residentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    return ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters)) ? counters.WorkingSetSize : 0;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    wintest::check(out.good(), "write " + path);
}

// The topic with the letters whose bit is set in `mask` upper case.
std::string spelling(const std::string& topic, unsigned mask) {
    std::string out = topic;
    for (std::size_t i = 0; i < out.size() && i < 32; ++i)
        if (mask & (1u << i)) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    return out;
}

void checkSpellingsOfOneTopic(Client& client, const std::string& helpFolder) {
    // 200 KiB of text: 500 spellings of it kept apart would hold about 100 MiB.
    std::string file, reply;
    for (int line = 0; file.size() < 200 * 1024; ++line) {
        const std::string text = "line " + std::to_string(line) + " of a long help text, forty-odd bytes";
        file += text + "\n";
        reply += text + "\n\r";
    }
    reply += "\n\r\n\r" + kAnswered;
    writeFile(helpFolder + "casefolded.txt", file);
    wintest::check(client.ask("help casefolded\n") == reply, "help casefolded");
    const std::size_t before = residentBytes();
    int wrong = 0;
    for (unsigned mask = 1; mask <= 500; ++mask)
        if (client.ask("help " + spelling("casefolded", mask) + "\n") != reply) ++wrong;
    wintest::check(wrong == 0, std::to_string(wrong) + " of 500 spellings answered otherwise than the file");
    const std::size_t after = residentBytes();
    const std::size_t grown = after > before ? after - before : 0;
    wintest::check(before > 0 && grown < 16u * 1024 * 1024,
                   "500 spellings of one topic grew the process by " + std::to_string(grown / 1024) + " KiB");
}

// Same size, and the old modification time put back, as a copy that keeps times leaves it.
void checkRewriteWithOldTime(Client& client, const std::string& helpFolder) {
    const std::string path = helpFolder + "rewritten.txt";
    writeFile(path, "first!");
    wintest::check(client.ask("help rewritten\n") == "first!\n\r\n\r" + kAnswered, "help rewritten, first");
    FILETIME created{}, accessed{}, written{};
    HANDLE before = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    wintest::check(before != INVALID_HANDLE_VALUE && ::GetFileTime(before, &created, &accessed, &written),
                   "read the file's times");
    ::CloseHandle(before);
    writeFile(path, "second");
    HANDLE after = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    wintest::check(after != INVALID_HANDLE_VALUE && ::SetFileTime(after, nullptr, nullptr, &written),
                   "restore the modification time");
    ::CloseHandle(after);
    const std::string got = client.ask("help rewritten\n");
    wintest::check(got == "second\n\r\n\r" + kAnswered, "help rewritten, second: " + got);
}

}  // namespace

int main() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    {
        voice_host::VoiceHost host;
        host.setRecording(false);  // hundreds of requests; no record of calls to grow meanwhile
        host.setProblemHandler([](const std::string& problem) { wintest::check(false, "voice host " + problem); });
        vxmplugin_setFunctionPointers(host.table());
        vxmplugin_registerPluginID("telquery_plugin");
        telquery_helpers::setListenPort(0);
        // A minute ahead: the files written here count as settled, so what was read may be kept.
        telquery_helpers::pinClock(telquery_helpers::nowSeconds() + 60);
        wintest::check(vxmplugin_init() == 0, "init");
        const std::string helpFolder = host.pluginFolder() + "telquery_plugin\\";
        ::CreateDirectoryA(helpFolder.c_str(), nullptr);

        Client client;
        wintest::check(client.connect(telquery_helpers::lastBoundPort()), "connect over loopback");
        client.readUntil("selected schandlerid=1\n\r");
        checkSpellingsOfOneTopic(client, helpFolder);
        checkRewriteWithOldTime(client, helpFolder);

        vxmplugin_shutdown();
        telquery_helpers::releaseClock();
        wintest::check(host.memoryProblems().empty(), "host memory " + host.memoryProblems());
    }
    ::WSACleanup();
    return wintest::report();
}
