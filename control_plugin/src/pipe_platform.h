// The pipe seam: what only one platform has. Windows uses the real named pipe with overlapped
// operations; POSIX stands in with a Unix-domain stream socket under the same name rule.
// Everything above (handshake, scrambling, framing, ids, admission) is shared.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#if defined(_WIN32)
#include <boost/asio/windows/stream_handle.hpp>
#else
#include <boost/asio/local/stream_protocol.hpp>
#endif

namespace control {
namespace pipe_platform {

#if defined(_WIN32)
using Stream = boost::asio::windows::stream_handle;
#else
using Stream = boost::asio::local::stream_protocol::socket;
#endif

// Called on the I/O thread with a connected pipe, or with the error of a failed accept.
using AcceptHandler = std::function<void(const boost::system::error_code&, Stream&&)>;

// Ends the server's side of a pipe at once, without blocking: what was already written stays
// readable for the controller, which then sees a plain end (on POSIX the controller's input that
// waits unread is dropped first, since closing over it would end the controller's reading with a
// reset). Errors are ignored.
void closeStream(Stream& stream);

// closeStream, and the pipe instance is freed even while the controller still holds its end (for
// stop, so that the next start finds the name free): on Windows the pipe is disconnected, which
// discards what the controller has not read yet.
void disconnectStream(Stream& stream);

// Whether the server can end its sending alone while it goes on reading (a half-close). A named
// pipe cannot; closing its end already leaves what was written readable and discards the rest.
#if defined(_WIN32)
constexpr bool kHalfClose = false;
#else
constexpr bool kHalfClose = true;
#endif

// Ends the server's sending: the controller reads what was written, then the end. False when
// that failed (the pipe is broken) or there is no half-close.
bool shutdownSending(Stream& stream);

// Whether nothing waits unread in either direction: no input of the controller that we have not
// read, and nothing we wrote that the controller has not read. False where that cannot be told.
bool nothingUnread(Stream& stream);

// Starts one read of what the pipe holds; the handler gets (error, bytes) on the I/O thread.
// `mayHoldMore`: the last read filled its buffer, so more may wait already. On POSIX a read is
// only tried once the socket is readable (or may hold more), so no call returns "would block";
// Windows completes the overlapped read itself.
template <class Handler>
void readSome(Stream& stream, boost::asio::mutable_buffer buffer, bool mayHoldMore, Handler handler) {
#if defined(_WIN32)
    (void)mayHoldMore;
    stream.async_read_some(buffer, std::move(handler));
#else
    if (mayHoldMore) {
        stream.async_read_some(buffer, std::move(handler));
        return;
    }
    stream.async_wait(Stream::wait_read, [&stream, buffer, handler = std::move(handler)](
                                             const boost::system::error_code& error) mutable {
        if (error) {
            handler(error, 0);
            return;
        }
        boost::system::error_code readError;
        if (!stream.non_blocking()) stream.non_blocking(true, readError);
        std::size_t bytes = readError ? 0 : stream.read_some(buffer, readError);
        if (readError == boost::asio::error::would_block || readError == boost::asio::error::try_again) {
            readSome(stream, buffer, false, std::move(handler));  // readiness that another read used up
            return;
        }
        handler(readError, bytes);
    });
#endif
}

// Keeps the listening instances of one pipe name.
class Listener {
public:
    Listener(boost::asio::io_context& io, std::wstring name, AcceptHandler onAccept);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Creates one more listening instance whose accept completes through the handler. `first`
    // also claims the name (false when another live server owns it or it cannot be set up) and
    // begins a start: of the failures to set up an instance, the first of each start is reported.
    // May run on the starting thread and the I/O thread at once.
    bool createInstance(bool first);

    // Releases the name and every instance still listening; an accept of these instances that
    // completes later only releases its pipe. Only after the I/O thread has stopped.
    void close();

    // Tests: the instances waiting for a controller.
    int listening();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace pipe_platform
}  // namespace control
