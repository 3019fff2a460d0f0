// Drives the control plug-in by hand: connects to this user's pipe, sends the handshake, sends every
// line typed on standard input and prints every line that comes back. Pair it with voice_host_run.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "pipe_controller.h"

int main(int argc, char** argv) {
    uint32_t number = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--handshake" && i + 1 < argc) {
            number = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else {
            std::fprintf(stderr,
                         "usage: pipe_controller_run [--handshake N]\n"
                         "Connects to the control plug-in of this user (the pipe name follows the profile\n"
                         "directory, HOME on Linux), sends stdin lines and prints the lines that come back.\n");
            return 2;
        }
    }
    if (number == 0) {
        std::fprintf(stderr, "pipe_controller_run: the handshake number must not be 0\n");
        return 2;
    }
    pipe_test::PipeController controller;
    if (!controller.connect(std::chrono::seconds(5))) {
        std::fprintf(stderr, "pipe_controller_run: %s\n", controller.lastError().c_str());
        return 1;
    }
    if (!controller.handshake(number)) {
        std::fprintf(stderr, "pipe_controller_run: %s\n", controller.lastError().c_str());
        return 1;
    }
    std::atomic<bool> closed{false};
    std::atomic<bool> inputDone{false};
    std::thread reader([&] {
        std::string line;
        for (;;) {
            const pipe_test::ReadStatus status = controller.readLine(line, std::chrono::milliseconds(300));
            if (status == pipe_test::ReadStatus::Closed) break;
            // After the last input line, a quiet spell means every answer has arrived.
            if (status == pipe_test::ReadStatus::Timeout && inputDone) return;
            if (status == pipe_test::ReadStatus::Line) {
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            }
        }
        closed = true;
        std::fprintf(stderr, "pipe_controller_run: the plug-in closed the pipe\n");
    });
    std::string input;
    while (!closed && std::getline(std::cin, input)) {
        if (!controller.writeLine(input)) break;
    }
    inputDone = true;
    reader.join();
    controller.close();
    return 0;
}
