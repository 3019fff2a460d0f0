// A test controller for the control plug-in's pipe: finds the pipe by the same name rule, connects,
// sends the handshake, runs its own keystreams, writes lines and reads lines with a time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "control_pipe_protocol.h"

namespace pipe_test {

enum class ReadStatus { Line, Timeout, Closed };

class PipeController {
public:
    PipeController();
    ~PipeController();
    PipeController(const PipeController&) = delete;
    PipeController& operator=(const PipeController&) = delete;
    PipeController(PipeController&& other) noexcept;
    PipeController& operator=(PipeController&& other) noexcept;

    // The pipe this user's plug-in listens on.
    static std::wstring defaultPipeName();

    // Opens the pipe, retrying until it accepts or the time-out passes.
    bool connect(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool connect(const std::wstring& pipeName, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The 4 handshake bytes, and both keystreams seeded with the number.
    bool handshake(uint32_t number);
    // Seeds the keystreams without sending anything (for tests that send the bytes themselves).
    void seed(uint32_t number);
    // Bytes exactly as given, not scrambled.
    bool writeRaw(const void* data, std::size_t size);
    bool writeRaw(const std::string& bytes) { return writeRaw(bytes.data(), bytes.size()); }
    // Bytes scrambled with the write keystream.
    bool writeScrambled(const std::string& bytes);
    // One command line: the text and LF, scrambled.
    bool writeLine(const std::string& line) { return writeScrambled(line + "\n"); }

    // One received line without its CR LF.
    ReadStatus readLine(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads (and discards) until the plug-in closes the pipe; false on time-out.
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every byte (unscrambled) until the plug-in closes the pipe, lines not yet returned included;
    // false on time-out.
    bool readToEnd(std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // How the pipe ended, once a read saw its end: 0 for a plain end of file; else the system's
    // error (a reset on POSIX; on Windows ERROR_BROKEN_PIPE after the server closed its end,
    // ERROR_PIPE_NOT_CONNECTED after it disconnected the pipe).
    unsigned long endError() const { return m_endError; }
    // True when nothing arrives within `wait` and the pipe stays open.
    bool staysSilent(std::chrono::milliseconds wait);

#if !defined(_WIN32)
    // Ends the controller's writing and keeps reading (a named pipe has no half-close).
    bool shutdownWrite();
#endif
    void close();
    bool isOpen() const;
    const std::string& lastError() const { return m_error; }

private:
    enum class Fill { Data, Timeout, Closed };
    Fill fill(std::chrono::steady_clock::time_point deadline);

#if defined(_WIN32)
    void* m_handle;
#else
    int m_fd;
#endif
    voxmere_control::Keystream m_readKeystream;
    voxmere_control::Keystream m_writeKeystream;
    std::string m_pending;  // unscrambled bytes not yet returned as lines
    bool m_peerClosed = false;
    unsigned long m_endError = 0;
    std::string m_error;
};

}  // namespace pipe_test
