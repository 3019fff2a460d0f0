// The listening instances of the real named pipe under Wine: a server stopped and started again
// keeps five of them and no more handles, and an instance whose security set-up keeps failing is
// reported once per start, not once per retry. Prints "N passed, N failed".
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ipc_server.h"
#include "pipe_controller.h"
#include "wintest.h"

namespace {

using control::IPCServer;
using pipe_test::PipeController;
using wintest::check;

// The handles this process holds, from the system's handle table (Wine's GetProcessHandleCount
// always answers 0).
int processHandleCount() {
    struct Entry {
        PVOID object;
        ULONG_PTR processId;
        ULONG_PTR handle;
        ULONG access;
        USHORT creatorBackTrace;
        USHORT objectType;
        ULONG attributes;
        ULONG reserved;
    };
    struct Table {
        ULONG_PTR count;
        ULONG_PTR reserved;
        Entry entries[1];
    };
    using Query = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    const ULONG kExtendedHandleInformation = 64;
    const LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<char> buffer(1 << 20);
    LONG status = kLengthMismatch;
    while (query && status == kLengthMismatch && buffer.size() < (1u << 28)) {
        ULONG needed = 0;
        status = query(kExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == kLengthMismatch) buffer.resize(buffer.size() * 2);
    }
    if (!query || status != 0) return -1;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    int count = 0;
    for (ULONG_PTR i = 0; i < table->count; ++i) count += table->entries[i].processId == GetCurrentProcessId();
    return count;
}

// A server that counts its admitted controllers.
class CountingServer {
public:
    CountingServer() {
        m_server = std::make_shared<IPCServer>([](const StringRef&, uint32_t) {},
                                               [this](uint32_t) {
                                                   std::lock_guard<std::mutex> lock(m_mutex);
                                                   ++m_connects;
                                                   m_changed.notify_all();
                                                   return true;
                                               },
                                               [](uint32_t) {});
    }
    ~CountingServer() { m_server->stop(); }

    IPCServer& server() { return *m_server; }
    bool waitForConnects(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_connects >= count; });
    }

private:
    std::shared_ptr<IPCServer> m_server;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_connects = 0;
};

void restartsKeepFiveInstances() {
    CountingServer counting;
    IPCServer& server = counting.server();
    // Counted after a first restart, which allocates what the system keeps for later ones.
    check(server.start(), "restarts: server started");
    server.stop();
    check(server.start(), "restarts: started again");
    const int before = processHandleCount();
    check(before > 0, "restarts: handles counted: " + std::to_string(before));
    for (int i = 0; i < 10; ++i) {
        server.stop();
        check(server.start(), "restarts: started again " + std::to_string(i + 1));
    }
    const int instances = server.listeningInstances();
    check(instances == IPCServer::kListeningInstances,
          "restarts: five instances listen after 10 restarts: " + std::to_string(instances));
    // Within one restart's instances of the count before (each restart used to leave five more); a
    // loaded machine may still be releasing a few.
    const int after = processHandleCount();
    check(after <= before + IPCServer::kListeningInstances,
          "restarts: handles before " + std::to_string(before) + ", after " + std::to_string(after));
    PipeController controller;
    check(controller.connect() && controller.handshake(7) && counting.waitForConnects(1),
          "restarts: a controller is served");
    check(server.listeningInstances() == IPCServer::kListeningInstances, "restarts: five instances after an accept");
}

// Standard output and standard error go to a file while it lives; text() reads what came.
class CapturedOutput {
public:
    CapturedOutput() : m_path(wintest::ownFolder() + "pipe_instances_output.txt") {
        std::fflush(stdout);
        std::fflush(stderr);
        m_savedOut = _dup(1);
        m_savedErr = _dup(2);
        const int file = _open(m_path.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        _dup2(file, 1);
        _dup2(file, 2);
        _close(file);
    }
    ~CapturedOutput() { restore(); }

    std::string text() {
        restore();
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

private:
    void restore() {
        if (m_savedOut < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        _dup2(m_savedOut, 1);
        _dup2(m_savedErr, 2);
        _close(m_savedOut);
        _close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }

    std::string m_path;
    int m_savedOut = -1;
    int m_savedErr = -1;
};

// While it lives nobody may query this process's token, so building the security of a pipe
// instance fails at "Failed to open process token".
class TokenQueryDenied {
public:
    TokenQueryDenied() {
        OpenProcessToken(GetCurrentProcess(), READ_CONTROL | WRITE_DAC, &m_token);
        GetSecurityInfo(m_token, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &m_dacl, nullptr,
                        &m_descriptor);
        ACL empty{};
        InitializeAcl(&empty, sizeof(empty), ACL_REVISION);
        m_denied = SetSecurityInfo(m_token, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &empty,
                                   nullptr) == ERROR_SUCCESS;
    }
    ~TokenQueryDenied() {
        if (m_denied)
            SetSecurityInfo(m_token, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, m_dacl, nullptr);
        if (m_descriptor) LocalFree(m_descriptor);
        if (m_token) CloseHandle(m_token);
    }
    bool denied() const { return m_denied; }

private:
    HANDLE m_token = nullptr;
    PACL m_dacl = nullptr;
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    bool m_denied = false;
};

int countLines(const std::string& text, const std::string& line) {
    int count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

// Controllers take every listening instance while no new one can be built: each accept tries at
// once to open a replacement and fails, then the retries run every 100 ms until the token is
// readable again and the next controller gets in.
void securityFailureReportedOncePerStart() {
    CountingServer counting;
    IPCServer& server = counting.server();
    const std::wstring name = PipeController::defaultPipeName();  // found through the token too
    std::vector<PipeController> controllers;
    bool started = true, denied = true, connected = true, retried = true;
    CapturedOutput output;
    for (int start = 0; start < 2; ++start) {
        if (start > 0) server.stop();
        started = server.start() && started;
        const int admitted = static_cast<int>(controllers.size());
        {
            TokenQueryDenied token;
            denied = token.denied() && denied;
            for (int i = 0; i < IPCServer::kListeningInstances; ++i) {
                controllers.emplace_back();
                connected = controllers.back().connect(name) && controllers.back().handshake(100 + i) && connected;
            }
            connected = counting.waitForConnects(admitted + IPCServer::kListeningInstances) && connected;
        }
        controllers.emplace_back();
        retried = controllers.back().connect(name) && controllers.back().handshake(200) &&
                  counting.waitForConnects(admitted + IPCServer::kListeningInstances + 1) && retried;
    }
    const std::string text = output.text();
    check(started, "security: the server started twice");
    check(denied, "security: the token query could be denied");
    check(connected, "security: every listening instance took a controller");
    check(retried, "security: an instance opened again once the token was readable");
    const int reported = countLines(text, "Failed to open process token");
    check(reported == 2, "security: the failure reported once per start, 2 starts: " + std::to_string(reported));
}

}  // namespace

int main() {
    try {
        restartsKeepFiveInstances();
        securityFailureReportedOncePerStart();
    } catch (const std::exception& error) {
        check(false, std::string("exception: ") + error.what());
    }
    return wintest::report();
}
