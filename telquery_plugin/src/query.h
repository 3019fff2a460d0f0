// The connection manager of the query plug-in: the table of query connections, greeting and the
// connection limit, turning each connection's bytes into lines for the command processor, sending
// its lines, closing with a final error line, and the idle time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "networking.h"

struct QueryPacket {
    std::string text;  // without its line feed
    uint32_t clientId = 0;
    // Set by a handler that needs no final line from the processor: it has sent its own closing
    // line, or the server answers later. A handler's result alone cannot tell, since a host entry
    // may itself return 4.
    bool answered = false;
};

// What the connection manager hands every received line to.
class SCBody {
public:
    virtual ~SCBody() = default;
    // Takes ownership of the packet.
    virtual void onPacket(QueryPacket* packet) = 0;
};

class QueryClient {
public:
    QueryClient(uint32_t id, NetWorkingPollTCPSelect* poller, int64_t now)
        : m_ClientId(id), m_LastActivity(now), m_Poller(poller) {}

    // Held while this connection's lines are handed to the processor.
    std::recursive_mutex m_Mutex;
    const uint32_t m_ClientId;
    // Received text not yet handed on: lines kept while the connection's output is over its bound,
    // then the start of a line still without its LF.
    std::string m_PendingInput;
    // How much of m_PendingInput is known to hold no LF, so a long line is not searched again
    // with every chunk.
    size_t m_PendingScanned = 0;
    std::atomic<int64_t> m_LastActivity;
    std::atomic<bool> m_Removed{false};
    // Its final line has been sent: nothing more is delivered or sent.
    std::atomic<bool> m_Closing{false};
    NetWorkingPollTCPSelect* const m_Poller;
};
using QueryClientPtr = std::shared_ptr<QueryClient>;

class Query {
public:
    static constexpr size_t kMaxClients = 201;
    // What packetSend puts behind every line.
    static constexpr std::string_view kLineEnd = "\n\r";
    static constexpr int64_t kIdleSeconds = 600;
    // Pending input without a line feed beyond this ends the connection.
    static constexpr size_t kMaxPendingInput = 1024u * 1024u;

    Query(SCBody* body, NetWorking::ErrorCallback errorCallback);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // 0, or 257 at the first address that cannot be opened.
    uint32_t startListening(const std::vector<std::string>& addresses);
    // One line, without its line end: appends LF CR.
    void packetSend(uint32_t clientId, std::string&& text);
    void sendErrorAndRemoveConnection(uint32_t clientId, const std::string& extra);
    void sendErrorAndCloseConnection(uint32_t clientId, uint32_t code, const std::string& extra);
    // false when the table was busy and the pass was skipped.
    bool housekeeping();

    // Shutdown steps, in this order: refuse new connections and data, then stop and join every
    // network thread (after which no callback runs).
    void setShuttingDown() { m_ShuttingDown = true; }
    void stopNetwork();

    // Hands bytes to a connection as if its socket had received them in one read (chunk
    // boundaries cannot be chosen over TCP).
    void receive(uint32_t clientId, const char* data, int32_t length);

    // For tests: completed housekeeping passes and admitted connections in the table.
    uint64_t housekeepingPasses() const { return m_HousekeepingPasses.load(); }
    // For benchmarks and tests: the most all connections' queues held together so far.
    int64_t peakQueuedTotal() const { return m_Network ? m_Network->peakQueuedTotal() : 0; }
    // For tests: what all connections' queues hold now.
    int64_t queuedTotal() const { return m_Network ? m_Network->queuedTotal() : 0; }
    // For tests: the most received text one connection kept at once (lines not yet handed on and
    // the start of a line), since the start.
    size_t peakPendingInput() const { return m_PeakPendingInput.load(); }
    // For tests: connections the network layer holds or is closing.
    size_t countConnections(NetWorkingPollTCPSelect::Census which) {
        return m_Network ? m_Network->countConnections(which) : 0;
    }
    size_t clientCount();
    uint32_t newestClientId();

    // The closing line: no line end.
    static std::string errorLine(uint32_t code, const std::string& extra);

private:
    static void logNetworkLine(const std::string& text, int level);
    static void onDataCallback(char* buffer, int32_t length, uint32_t id, const PeerAddress& peer, void* user);
    static bool onNewConnectionCallback(uint32_t id, const PeerAddress& peer, void* user,
                                        NetWorkingPollTCPSelect* poller);
    static void onConnectionLostCallback(uint32_t id, const PeerAddress& peer, void* user);
    static void onDrainedCallback(uint32_t id, const PeerAddress& peer, void* user);

    void onData(uint32_t id, char* buffer, int32_t length);
    bool onNewConnection(uint32_t id, NetWorkingPollTCPSelect* poller);
    void onConnectionLost(uint32_t id);
    void onDrained(uint32_t id);
    // Under the client's lock: hands the complete lines of its pending input to the processor, in
    // order, until its output is over the bound; the rest stays pending for onDrained.
    void handOverLines(QueryClient& client);
    void onRemoveConnection(uint32_t id);
    void rejectConnection(uint32_t id, NetWorkingPollTCPSelect* poller, uint32_t code, const std::string& extra);
    // Sends the final line and asks for the close; false when a final line was already sent.
    bool closeWithFinalLine(QueryClient& client, uint32_t code, const std::string& extra);
    // Marks the entry for erasure and tells the processor the connection is gone (once).
    void markRemoved(QueryClient& client);
    void deliverLine(const char* line, size_t length, QueryClient& client);
    void deliver(const char* text, uint32_t clientId);
    QueryClientPtr findClient(uint32_t id);

    std::atomic<SCBody*> m_Body;
    std::recursive_mutex m_Mutex;
    std::map<uint32_t, QueryClientPtr> m_ClientMap;
    std::atomic<bool> m_ShuttingDown{false};
    std::unique_ptr<NetWorking> m_Network;
    std::atomic<uint64_t> m_HousekeepingPasses{0};
    std::atomic<size_t> m_PeakPendingInput{0};
};
