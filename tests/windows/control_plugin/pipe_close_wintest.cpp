// Each way the server ends a controller's pipe on the real named pipe under Wine. An over-long line,
// its queue over 16 MiB and all queues over 64 MiB close the server's end: an answer written before
// the close is still read by the controller, then the end; so is an answer still being written when
// the server decides to close. A stop disconnects every pipe, so that the
// name is free for the next start: the controller's next read fails at once as not connected, and
// what it had not read is gone. Prints "N passed, N failed".
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc_server.h"
#include "pipe_controller.h"
#include "wintest.h"

namespace {

using control::IPCServer;
using pipe_test::PipeController;
using pipe_test::ReadStatus;
using wintest::check;

// A server that answers each line on the I/O thread, as the processor does, before it counts it.
class EchoServer {
public:
    EchoServer() {
        m_server = std::make_shared<IPCServer>(
            [this](const StringRef& line, uint32_t id) {
                m_server->send("answer to " + line.str(), id);
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_lines;
                m_changed.notify_all();
            },
            [](uint32_t) { return true; },
            [this](uint32_t id) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_closed.push_back(id);
                m_changed.notify_all();
            });
    }
    ~EchoServer() { m_server->stop(); }

    IPCServer& server() { return *m_server; }
    bool waitForLines(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_lines >= count; });
    }
    // The ids the server has ended, once it has ended any.
    std::vector<uint32_t> waitForClosed() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return !m_closed.empty(); });
        return m_closed;
    }

private:
    std::shared_ptr<IPCServer> m_server;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_lines = 0;
    std::vector<uint32_t> m_closed;
};

struct Controllers {
    EchoServer& echo;
    std::vector<PipeController>& pipes;  // ids 1, 2, ... in order; each asked "hello", nothing read yet
    PipeController& bystander;           // connected last, reads its answers
};

// A close posted to the I/O thread has run once a later request of another controller is answered.
bool closesHandled(Controllers& c) {
    std::string line;
    return c.bystander.writeLine("sync") && c.bystander.readLine(line) == ReadStatus::Line && line == "answer to sync";
}

// Sends 1 MiB messages round the given connections until the server ends one of them.
std::vector<uint32_t> floodUntilClosed(Controllers& c, std::vector<uint32_t> ids) {
    const std::string message(1024 * 1024, 'm');
    for (int round = 0; round < 80; ++round) {
        for (uint32_t id : ids) {
            if (!c.echo.server().send(message, id)) return c.echo.waitForClosed();
        }
    }
    return {};
}

struct CloseCase {
    const char* name;
    int controllers;
    bool disconnects;  // the server disconnects the pipe rather than closing its end
    // Makes the server end one or more of the controllers; returns the ids it ended.
    std::function<std::vector<uint32_t>(Controllers&)> close;
};

const CloseCase kCases[] = {
    {"over-long line", 1, false,
     [](Controllers& c) {
         c.pipes[0].writeScrambled(std::string(IPCServer::kMaxLineLength + 1, 'x'));
         return c.echo.waitForClosed();  // the I/O thread closed the pipe before it reported it
     }},
    {"queue over its bound", 1, false,
     [](Controllers& c) {
         std::vector<uint32_t> closed = floodUntilClosed(c, {1});
         return closesHandled(c) ? closed : std::vector<uint32_t>{};
     }},
    {"all queues over their bound", 5, false,
     [](Controllers& c) {
         // Five queues of 13 MiB each pass the 64 MiB total while each stays below 16 MiB.
         std::vector<uint32_t> closed = floodUntilClosed(c, {1, 2, 3, 4, 5});
         return closesHandled(c) ? closed : std::vector<uint32_t>{};
     }},
    {"stop", 2, true,
     [](Controllers& c) {
         c.echo.server().stop();
         return std::vector<uint32_t>{1, 2};
     }},
};

void runCase(const CloseCase& closeCase) {
    const std::string name = closeCase.name;
    EchoServer echo;
    check(echo.server().start(), name + ": server started");
    std::vector<PipeController> pipes(static_cast<std::size_t>(closeCase.controllers));
    for (std::size_t i = 0; i < pipes.size(); ++i) {
        // One at a time, so the ids follow the order.
        check(pipes[i].connect() && pipes[i].handshake(0x100 + static_cast<uint32_t>(i)) && pipes[i].writeLine("hello"),
              name + ": controller " + std::to_string(i + 1) + " asked");
        check(echo.waitForLines(static_cast<int>(i) + 1), name + ": request " + std::to_string(i + 1) + " answered");
    }
    PipeController bystander;
    check(bystander.connect() && bystander.handshake(0xB7), name + ": bystander connected");
    Controllers controllers{echo, pipes, bystander};

    const std::vector<uint32_t> closed = closeCase.close(controllers);
    check(!closed.empty(), name + ": the server ended a controller");
    for (uint32_t id : closed) {
        if (id == 0 || id > pipes.size()) continue;
        PipeController& pipe = pipes[id - 1];
        const std::string controller = name + ": controller " + std::to_string(id);
        std::string line;
        const ReadStatus status = pipe.readLine(line);
        if (closeCase.disconnects) {
            check(status == ReadStatus::Closed && pipe.endError() == ERROR_PIPE_NOT_CONNECTED,
                  controller + " is disconnected at once: " +
                      (status == ReadStatus::Closed ? "error " + std::to_string(pipe.endError()) : line.substr(0, 20)));
            continue;
        }
        check(status == ReadStatus::Line && line == "answer to hello",
              controller + " reads the answer written before the close: " +
                  (status == ReadStatus::Line     ? line.substr(0, 20)
                   : status == ReadStatus::Closed ? "closed"
                                                  : "time-out"));
        check(pipe.waitClosed(std::chrono::seconds(20)) && pipe.endError() == ERROR_BROKEN_PIPE,
              controller + " then sees the end: error " + std::to_string(pipe.endError()));
    }
}

// A controller asks twice, the second answer larger than the pipe holds, then sends a line over
// 1 MiB, all without reading: the server ends the pipe while that answer is still being written.
// The controller then reads both answers in full, then the end; a stop at that point still
// disconnects it at once and leaves the name free.
void runAnswerUnderWay(bool stop) {
    const std::string name = stop ? "stop while an answer is written" : "over-long line while an answer is written";
    const std::string large(100 * 1024, 'l');
    const std::string expected = "answer to small\r\nanswer to " + large + "\r\n";
    PipeController pipe;
    {
        EchoServer echo;
        check(echo.server().start(), name + ": server started");
        check(pipe.connect() && pipe.handshake(0x200) && pipe.writeLine("small") && pipe.writeLine(large) &&
                  pipe.writeScrambled(std::string(IPCServer::kMaxLineLength + 1, 'x')),
              name + ": requests sent: " + pipe.lastError());
        check(echo.waitForClosed() == std::vector<uint32_t>{1}, name + ": the server ended the controller");
        if (!stop) {
            std::string got;
            const bool ended = pipe.readToEnd(got, std::chrono::seconds(20));
            check(ended && got == expected, name + ": both answers read in full: " + std::to_string(got.size()) +
                                                " of " + std::to_string(expected.size()) + " bytes" +
                                                (ended ? "" : ", no end"));
            check(pipe.endError() == ERROR_BROKEN_PIPE,
                  name + ": then the end: error " + std::to_string(pipe.endError()));
            return;
        }
        echo.server().stop();
    }
    std::string line;
    const ReadStatus status = pipe.readLine(line);
    check(status == ReadStatus::Closed && pipe.endError() == ERROR_PIPE_NOT_CONNECTED,
          name + ": disconnected at once: " +
              (status == ReadStatus::Closed ? "error " + std::to_string(pipe.endError()) : line.substr(0, 20)));
    EchoServer next;
    check(next.server().start(), name + ": the next start finds the name free");
}

}  // namespace

int main() {
    try {
        for (const CloseCase& closeCase : kCases) runCase(closeCase);
        runAnswerUnderWay(false);
        runAnswerUnderWay(true);
    } catch (const std::exception& error) {
        check(false, std::string("exception: ") + error.what());
    }
    return wintest::report();
}
