// The real named pipe: instances created with an access list that admits only the user's own
// account, refusing remote clients where the system can, accepted through overlapped
// ConnectNamedPipe on the I/O service's completion port.
#include "pipe_name.h"
#include "pipe_platform.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include <windows.h>
#include <userenv.h>

#include <boost/asio/windows/overlapped_ptr.hpp>

#ifndef PIPE_REJECT_REMOTE_CLIENTS
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#endif

namespace control {

std::wstring userProfileDirectory() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
    std::wstring result;
    DWORD size = 0;
    if (!GetUserProfileDirectoryW(token, nullptr, &size) && size != 0) {
        std::vector<wchar_t> buffer(size + 1, L'\0');
        if (GetUserProfileDirectoryW(token, buffer.data(), &size)) result.assign(buffer.data());
    }
    CloseHandle(token);
    return result;
}

std::wstring pipeNameFor(uint16_t number) { return L"\\\\.\\pipe\\" + pipeBaseName(number); }

namespace pipe_platform {

namespace {

void report(const char* message, bool toError = false) {
    std::FILE* stream = toError ? stderr : stdout;
    std::fprintf(stream, "%s\n", message);
    std::fflush(stream);
}

// The security objects of one instance; built afresh for each and released when it exists.
class SecurityAttributes {
public:
    SecurityAttributes() = default;
    ~SecurityAttributes() { release(); }
    SecurityAttributes(const SecurityAttributes&) = delete;
    SecurityAttributes& operator=(const SecurityAttributes&) = delete;

    // A failed step is written out unless `reported` is already set, and sets it.
    bool build(std::atomic<bool>& reported);
    SECURITY_ATTRIBUTES* get() { return &m_attributes; }

    void release() {
        if (m_descriptor) LocalFree(m_descriptor);
        if (m_user) HeapFree(GetProcessHeap(), 0, m_user);
        if (m_group) HeapFree(GetProcessHeap(), 0, m_group);
        if (m_acl) LocalFree(m_acl);
        m_descriptor = nullptr;
        m_user = nullptr;
        m_group = nullptr;
        m_acl = nullptr;
    }

private:
    // Null when every step succeeded; else the failed step's message (`toError`: for standard error).
    const char* buildSteps(bool& toError);

    void* tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
        DWORD size = 0;
        GetTokenInformation(token, kind, nullptr, 0, &size);
        void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
        if (!block) return nullptr;
        if (!GetTokenInformation(token, kind, block, size, &size)) {
            HeapFree(GetProcessHeap(), 0, block);
            return nullptr;
        }
        return block;
    }

    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    TOKEN_USER* m_user = nullptr;
    TOKEN_PRIMARY_GROUP* m_group = nullptr;
    PACL m_acl = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

bool SecurityAttributes::build(std::atomic<bool>& reported) {
    bool toError = false;
    const char* failure = buildSteps(toError);
    if (!failure) return true;
    // The one failure path: the failed step is reported and nothing half-built is kept.
    if (!reported.exchange(true)) report(failure, toError);
    release();
    return false;
}

const char* SecurityAttributes::buildSteps(bool& toError) {
    m_descriptor = static_cast<PSECURITY_DESCRIPTOR>(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
    if (!m_descriptor || !InitializeSecurityDescriptor(m_descriptor, SECURITY_DESCRIPTOR_REVISION))
        return "Failed to initialize security descriptor";
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "Failed to open process token";
    m_user = static_cast<TOKEN_USER*>(tokenInformation(token, TokenUser));
    if (m_user) m_group = static_cast<TOKEN_PRIMARY_GROUP*>(tokenInformation(token, TokenPrimaryGroup));
    CloseHandle(token);
    if (!m_user) return "Failed to get token information for user";
    if (!m_group) return "Failed to get token information for group";

    PSID user = m_user->User.Sid;
    DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
    aclSize = (aclSize + 3) & ~static_cast<DWORD>(3);
    m_acl = static_cast<PACL>(LocalAlloc(LPTR, aclSize));
    toError = true;  // the access list's own failures go to standard error
    if (!m_acl) return "Failed to alloc acl";
    if (!InitializeAcl(m_acl, aclSize, ACL_REVISION_DS)) return "Failed to initialize acl";
    toError = false;
    // The one entry: the user's own account, nobody else.
    if (!AddAccessAllowedAce(m_acl, ACL_REVISION, FILE_ALL_ACCESS, user))
        return "Failed to set user fileaccess permission";
    SetSecurityDescriptorOwner(m_descriptor, user, FALSE);
    SetSecurityDescriptorGroup(m_descriptor, m_group->PrimaryGroup, FALSE);
    if (!SetSecurityDescriptorDacl(m_descriptor, TRUE, m_acl, FALSE)) return "Failed to set security descriptor to ACL";
    m_attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    m_attributes.lpSecurityDescriptor = m_descriptor;
    m_attributes.bInheritHandle = FALSE;
    return nullptr;
}

bool rejectsRemoteClients() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    const bool known = GetVersionExW(&info) != 0;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    return known && info.dwMajorVersion >= 6;
}

// Some systems (Wine among them) ignore FILE_FLAG_FIRST_PIPE_INSTANCE, so the first instance also
// looks for a live server of the name. Waiting with a 1 ms bound connects nothing; only a name
// that does not exist at all reports ERROR_FILE_NOT_FOUND.
bool pipeNameInUse(const std::wstring& name) {
    if (WaitNamedPipeW(name.c_str(), 1)) return true;
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

}  // namespace

// Closing the handle alone keeps what is in the pipe readable for the controller, as on POSIX;
// DisconnectNamedPipe would discard it, and FlushFileBuffers would block until it is read. What is
// still pending on the handle is cancelled first: a close does not cancel it, and a write the
// controller never reads would otherwise outlive the handle and hold up the I/O service's end.
void closeStream(Stream& stream) {
    if (stream.is_open()) CancelIoEx(stream.native_handle(), nullptr);
    boost::system::error_code ignored;
    stream.close(ignored);
}

// An instance lives, and keeps its name taken, until its last handle closes; disconnecting forces
// the controller's end off it, so closing ours then frees it.
void disconnectStream(Stream& stream) {
    if (stream.is_open()) DisconnectNamedPipe(stream.native_handle());
    closeStream(stream);
}

bool shutdownSending(Stream&) { return false; }

// A named pipe does not tell whether the controller has read what we wrote (and a pipe the server
// ended lingers only while its last write is under way).
bool nothingUnread(Stream&) { return false; }

struct Listener::Impl {
    Impl(boost::asio::io_context& io_, std::wstring name_, AcceptHandler onAccept_)
        : io(io_), name(std::move(name_)), onAccept(std::move(onAccept_)) {}

    boost::asio::io_context& io;
    const std::wstring name;
    const AcceptHandler onAccept;
    std::mutex mutex;  // guards the list of listening instances and the generation
    std::vector<std::weak_ptr<Stream>> instances;
    // Counts the closes: an accept armed before the last one belongs to an earlier start.
    unsigned generation = 0;
    std::atomic<bool> failureReported{false};  // the first failure of a start is written out

    bool current(unsigned armed) {
        std::lock_guard<std::mutex> lock(mutex);
        return armed == generation;
    }
};

Listener::Listener(boost::asio::io_context& io, std::wstring name, AcceptHandler onAccept)
    : m_impl(new Impl(io, std::move(name), std::move(onAccept))) {}

Listener::~Listener() { close(); }

bool Listener::createInstance(bool first) {
    if (first) m_impl->failureReported = false;
    SecurityAttributes security;
    if (!security.build(m_impl->failureReported)) return false;

    if (first && pipeNameInUse(m_impl->name)) return false;

    const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipeMode =
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | (rejectsRemoteClients() ? PIPE_REJECT_REMOTE_CLIENTS : 0);
    HANDLE pipe = CreateNamedPipeW(m_impl->name.c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES, 8192, 8192, 0,
                                   security.get());
    security.release();
    if (pipe == INVALID_HANDLE_VALUE) return false;

    std::shared_ptr<Stream> stream;
    try {
        stream = std::make_shared<Stream>(m_impl->io, pipe);
    } catch (...) {
        CloseHandle(pipe);
        return false;
    }
    unsigned armed = 0;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        auto& list = m_impl->instances;
        for (auto it = list.begin(); it != list.end();) it = it->expired() ? list.erase(it) : it + 1;
        list.push_back(stream);
        armed = m_impl->generation;
    }

    Impl* impl = m_impl.get();
    boost::asio::windows::overlapped_ptr operation(
        m_impl->io, [impl, stream, armed](const boost::system::error_code& error, std::size_t) {
            // Cancelled by a stop, or connected just before it: close() has released the pipe.
            if (!impl->current(armed)) return;
            impl->onAccept(error, std::move(*stream));
        });
    const BOOL connected = ConnectNamedPipe(pipe, operation.get());
    const DWORD lastError = GetLastError();
    if (connected || lastError == ERROR_IO_PENDING) {
        operation.release();  // completes through the completion port when a controller connects
    } else if (lastError == ERROR_PIPE_CONNECTED) {
        operation.complete(boost::system::error_code(), 0);  // connected between creation and now
    } else {
        operation.complete(boost::system::error_code(static_cast<int>(lastError), boost::system::system_category()), 0);
    }
    return true;
}

void Listener::close() {
    std::vector<std::shared_ptr<Stream>> open;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        for (auto& weak : m_impl->instances) {
            if (auto stream = weak.lock()) open.push_back(stream);
        }
        m_impl->instances.clear();
        ++m_impl->generation;
    }
    // An instance a controller connected to before its accept ran would keep the name otherwise.
    for (auto& stream : open) disconnectStream(*stream);
}

int Listener::listening() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    int count = 0;
    for (auto& weak : m_impl->instances) count += weak.expired() ? 0 : 1;
    return count;
}

}  // namespace pipe_platform
}  // namespace control
