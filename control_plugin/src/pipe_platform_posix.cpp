// POSIX stand-in for the named pipe: a Unix-domain stream socket named by the same rule, in a
// directory only the user can enter, its file only the user can open, and every peer's uid checked
// against our own (the stand-in for the one-entry access list). A lock file next to the socket
// makes "first instance" exact: a second server on the name fails even if it races the first.
#include "pipe_name.h"
#include "pipe_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/socket_base.hpp>

namespace control {

namespace {

// HOME is bytes; bytes that are not UTF-8 become lone surrogates (0xDC80 + byte), which keeps the
// path round-trip exact and makes the pipe number 1, as an unconvertible profile directory does.
std::wstring decodeLocalBytes(const std::string& bytes) {
    std::wstring out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        uint32_t cp = 0;
        std::size_t len = 0;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            len = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            len = 4;
        }
        bool ok = len != 0 && i + len <= bytes.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                   (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        if (!ok) {
            out.push_back(static_cast<wchar_t>(0xDC00 + b0));
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += len;
    }
    return out;
}

std::string encodeLocalBytes(const std::wstring& text) {
    std::string out;
    std::wstring run;
    auto flush = [&] {
        std::string utf8;
        wideToUtf8(run, utf8);
        out += utf8;
        run.clear();
    };
    for (wchar_t ch : text) {
        const auto cp = static_cast<uint32_t>(ch);
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            flush();
            out.push_back(static_cast<char>(cp - 0xDC00));
        } else {
            run.push_back(ch);
        }
    }
    flush();
    return out;
}

std::string socketDirectory() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.voxmere3capi";
    return "/tmp/voxmere3capi-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

// The directory must be ours and closed to everyone else; a lax mode of our own is tightened.
bool prepareDirectory(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "Failed to create pipe directory %s: %s\n", dir.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        std::fprintf(stderr, "Pipe directory %s is not a directory of this user\n", dir.c_str());
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        std::fprintf(stderr, "Failed to restrict pipe directory %s\n", dir.c_str());
        return false;
    }
    return true;
}

bool peerIsOurUser(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

// A socket file whose listener still answers belongs to a live server.
bool socketIsLive(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return live;
}

}  // namespace

std::wstring userProfileDirectory() {
    const char* home = std::getenv("HOME");
    if (!home) return std::wstring();
    return decodeLocalBytes(home);
}

std::wstring pipeNameFor(uint16_t number) { return decodeLocalBytes(socketDirectory()) + L"/" + pipeBaseName(number); }

namespace pipe_platform {

namespace {

// Closing over more unread input than this (a controller with a raised send buffer) may still end
// its reading with a reset.
constexpr std::size_t kDiscardOnClose = 1024 * 1024;

}  // namespace

void closeStream(Stream& stream) {
    if (!stream.is_open()) return;
    boost::system::error_code ignored;
    // Shut both ways first: the controller can add nothing more, so once what it already sent is
    // dropped the close leaves no unread input behind.
    stream.shutdown(Stream::shutdown_both, ignored);
    char discard[16384];
    for (std::size_t dropped = 0; dropped < kDiscardOnClose;) {
        const ssize_t n = ::recv(stream.native_handle(), discard, sizeof(discard), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        dropped += static_cast<std::size_t>(n);
    }
    stream.close(ignored);
}

// A Unix socket holds no name: closing it is enough.
void disconnectStream(Stream& stream) { closeStream(stream); }

bool shutdownSending(Stream& stream) {
    boost::system::error_code error;
    stream.shutdown(Stream::shutdown_send, error);
    return !error;
}

bool nothingUnread(Stream& stream) {
    if (!stream.is_open()) return false;
    // SIOCOUTQ of a Unix socket: what we sent that the peer has not read yet.
    int input = 0;
    int output = 0;
    return ::ioctl(stream.native_handle(), FIONREAD, &input) == 0 && input == 0 &&
           ::ioctl(stream.native_handle(), SIOCOUTQ, &output) == 0 && output == 0;
}

struct Listener::Impl {
    Impl(boost::asio::io_context& io_, std::wstring name_, AcceptHandler onAccept_)
        : io(io_), path(encodeLocalBytes(name_)), onAccept(std::move(onAccept_)), acceptor(io_) {}

    bool claim();
    bool accept();
    void awaitPeer(unsigned armed);
    // Closes the acceptor and gives up the socket file and the lock; the caller holds the mutex.
    void release();

    boost::asio::io_context& io;
    const std::string path;
    const AcceptHandler onAccept;
    std::mutex mutex;  // the acceptor is shared by the starting thread and the I/O thread
    boost::asio::local::stream_protocol::acceptor acceptor;
    int lockFd = -1;
    bool bound = false;
    // Under the mutex. Counts the releases: an accept armed before the last one belongs to an
    // earlier start.
    unsigned generation = 0;
    int pendingAccepts = 0;  // of this generation
    bool waiting = false;    // one wait serves them all: a controller wakes one handler
};

bool Listener::Impl::claim() {
    const std::size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash);
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        std::fprintf(stderr, "Pipe name too long: %s\n", path.c_str());
        return false;
    }
    if (!prepareDirectory(dir)) return false;

    const std::string lockPath = path + ".lock";
    lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        std::fprintf(stderr, "Failed to open pipe lock %s: %s\n", lockPath.c_str(), std::strerror(errno));
        return false;
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        // Another server owns the name: like a refused first instance, without a message.
        ::close(lockFd);
        lockFd = -1;
        return false;
    }

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "Pipe name %s is taken by a file that is not a socket\n", path.c_str());
            return false;
        }
        if (socketIsLive(path)) return false;
        ::unlink(path.c_str());  // stale, left by a server that ended without cleaning up
    }

    boost::system::error_code ec;
    acceptor.open(boost::asio::local::stream_protocol(), ec);
    if (!ec) acceptor.bind(boost::asio::local::stream_protocol::endpoint(path), ec);
    if (!ec) {
        bound = true;
        if (::chmod(path.c_str(), 0600) != 0) ec.assign(errno, boost::system::system_category());
    }
    if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor.non_blocking(true, ec);  // awaitPeer takes a controller only when one waits
    if (ec) {
        std::fprintf(stderr, "Failed to listen on %s: %s\n", path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

bool Listener::Impl::accept() {
    if (!acceptor.is_open()) return false;
    ++pendingAccepts;
    if (!waiting) awaitPeer(generation);
    return true;
}

// A controller is taken off the socket only in the handler, under the generation it was armed for:
// an accept that completed inside Asio would wait in the I/O queue with its socket, unanswered,
// when a stop ends the I/O thread, until the next start ran it.
void Listener::Impl::awaitPeer(unsigned armed) {
    waiting = true;
    acceptor.async_wait(boost::asio::local::stream_protocol::acceptor::wait_read,
                        [this, armed](const boost::system::error_code& waitError) {
                            Stream peer(io);
                            boost::system::error_code ec = waitError;
                            {
                                std::lock_guard<std::mutex> lock(mutex);
                                // A stop closed the acceptor since: nothing was taken from it.
                                if (armed != generation) return;
                                waiting = false;
                                if (!ec) acceptor.accept(peer, ec);
                                const bool none =
                                    ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
                                if (!none) --pendingAccepts;
                                if (pendingAccepts > 0) awaitPeer(armed);  // the other instances listen on
                                if (none) return;
                            }
                            if (!ec && !peerIsOurUser(peer.native_handle())) {
                                // Another account reached the socket: refuse it before it counts as a
                                // connection.
                                closeStream(peer);
                                std::lock_guard<std::mutex> lock(mutex);
                                accept();
                                return;
                            }
                            onAccept(ec, std::move(peer));
                        });
}

void Listener::Impl::release() {
    ++generation;
    pendingAccepts = 0;
    waiting = false;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    if (bound) ::unlink(path.c_str());
    bound = false;
    if (lockFd >= 0) ::close(lockFd);
    lockFd = -1;
}

Listener::Listener(boost::asio::io_context& io, std::wstring name, AcceptHandler onAccept)
    : m_impl(new Impl(io, std::move(name), std::move(onAccept))) {}

Listener::~Listener() { close(); }

bool Listener::createInstance(bool first) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (first && !m_impl->claim()) {
        m_impl->release();
        return false;
    }
    return m_impl->accept();
}

void Listener::close() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->release();
}

int Listener::listening() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->pendingAccepts;
}

}  // namespace pipe_platform
}  // namespace control
