// The answer of the test servers that let a controller choose the size of each answer.
#pragma once

#include <cstdint>
#include <string>

#include "ipc_server.h"

namespace control_test {

// Answers "<n> <size>" with "<n>" and `size` bytes; called on the I/O thread as the processor is.
inline void sendSizedAnswer(control::IPCServer& server, const StringRef& line, uint32_t id) {
    const std::string text = line.str();
    const std::size_t blank = text.find(' ');
    server.send(text.substr(0, blank) + " " + std::string(std::stoul(text.substr(blank + 1)), 'a'), id);
}

}  // namespace control_test
