/*
 * Admits pipe connections up to kMaxAdmitted and lets only admitted ids through. An IPCServer
 * drives onConnect, onData and onDisconnect. Lines from ids in m_admitted are passed to m_onLine,
 * and sendTo and broadcast reach only those ids. A recursive mutex guards the admitted set.
 */
#include "query.h"

#include <vector>

namespace control {

Query::~Query() { stop(); }

bool Query::start() {
    // A second start while a server exists reports success without creating another server.
    if (m_server) return true;
    auto server = std::make_shared<IPCServer>(
        [this](const StringRef& line, uint32_t id) { onData(line, id); },
        [this](uint32_t id) { return onConnect(id); }, [this](uint32_t id) { onDisconnect(id); });
    // Set before the server starts, so the callbacks never see it change.
    m_server = server;
    if (!server->start()) {
        // On failure the server is dropped, so a later start tries again from scratch.
        m_server.reset();
        return false;
    }
    return true;
}

void Query::stop() {
    if (m_server) m_server->stop();
}

void Query::onData(const StringRef& line, uint32_t connectionID) {
    if (!isAdmitted(connectionID)) return;
    if (line.data == nullptr || line.length == 0) return;
    if (m_onLine) m_onLine(line, connectionID);
}

bool Query::onConnect(uint32_t connectionID) {
    if (!m_server) return false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_admitted.size() < kMaxAdmitted) {
            m_admitted.insert(connectionID);
            return true;
        }
    }
    // Over the limit: the pipe is simply closed after the handshake, nothing is sent.
    m_server->close(connectionID);
    return false;
}

void Query::onDisconnect(uint32_t connectionID) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_admitted.erase(connectionID);
}

void Query::sendTo(const std::string& message, uint32_t connectionID) {
    if (!m_server) return;
    if (!isAdmitted(connectionID)) return;
    m_server->send(message, connectionID);
}

void Query::broadcast(const std::string& message) {
    if (!m_server) return;
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The ids are copied under the lock so that the sends below run without holding it; each
        // send goes to the ids that were admitted at the moment of the copy.
        ids.assign(m_admitted.begin(), m_admitted.end());
    }
    for (uint32_t id : ids) m_server->send(message, id);
}

bool Query::isAdmitted(uint32_t connectionID) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_admitted.count(connectionID) != 0;
}

std::size_t Query::admittedCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_admitted.size();
}

}  // namespace control
