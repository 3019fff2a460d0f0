// Connection admission: which pipe connections may talk (at most 201 at a time), lines of admitted
// connections passed on, and sending to one or to all admitted connections.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ipc_server.h"
#include "string_ref.h"

namespace control {

class Query {
public:
    using LineCallback = std::function<void(const StringRef& line, uint32_t connectionID)>;

    // 201 connections may be admitted at once: admitting goes on while 200 or fewer are held.
    static constexpr std::size_t kMaxAdmitted = 201;

    Query() = default;
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Creates and starts the pipe server; false (and no server) when it did not start.
    bool start();
    // Stops the pipe server; no line is delivered afterwards. The server object stays until
    // destruction so that concurrent senders never see it change.
    void stop();

    void onData(const StringRef& line, uint32_t connectionID);
    bool onConnect(uint32_t connectionID);
    void onDisconnect(uint32_t connectionID);

    // Any thread. Messages for connections that are not admitted are dropped without a word.
    void sendTo(const std::string& message, uint32_t connectionID);
    void broadcast(const std::string& message);

    void setLineCallback(LineCallback onLine) { m_onLine = std::move(onLine); }
    bool isAdmitted(uint32_t connectionID) const;
    std::size_t admittedCount() const;
    const std::shared_ptr<IPCServer>& server() const { return m_server; }

private:
    mutable std::recursive_mutex m_mutex;  // guards m_admitted
    std::set<uint32_t> m_admitted;
    std::shared_ptr<IPCServer> m_server;
    LineCallback m_onLine;
};

}  // namespace control
