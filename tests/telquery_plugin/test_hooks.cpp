// Extra exports of the plug-in's test build: the listening port, the clock and the housekeeping
// pass, so tests run on ports of their own and check minutes of idle time at once.
#include <chrono>
#include <thread>

#include "clock.h"
#include "networking.h"
#include "parser.h"
#include "plugin_interface.h"
#include "plugin_state.h"

VXM_PLUGIN_EXPORT void telquery_test_setListenPort(uint16_t port) { telquery_helpers::setListenPort(port); }
VXM_PLUGIN_EXPORT uint16_t telquery_test_boundPort() { return telquery_helpers::lastBoundPort(); }
VXM_PLUGIN_EXPORT void telquery_test_pinClock(int64_t seconds) { telquery_helpers::pinClock(seconds); }
VXM_PLUGIN_EXPORT void telquery_test_releaseClock() { telquery_helpers::releaseClock(); }
VXM_PLUGIN_EXPORT int64_t telquery_test_nowSeconds() { return telquery_helpers::nowSeconds(); }

// Runs one housekeeping pass (waiting while the tick thread holds the table); false without a
// processor.
VXM_PLUGIN_EXPORT bool telquery_test_runHousekeeping() {
    Parser* parser = telquery::g_parser.load();
    if (!parser) return false;
    for (int i = 0; i < 1000; ++i) {
        if (parser->query().housekeeping()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

VXM_PLUGIN_EXPORT size_t telquery_test_clientCount() {
    Parser* parser = telquery::g_parser.load();
    return parser ? parser->query().clientCount() : 0;
}

// The id of the newest admitted connection (0 when none).
VXM_PLUGIN_EXPORT uint32_t telquery_test_newestClientId() {
    Parser* parser = telquery::g_parser.load();
    return parser ? parser->query().newestClientId() : 0;
}

// Bytes for a connection as one received chunk.
VXM_PLUGIN_EXPORT void telquery_test_receive(uint32_t clientId, const char* data, int32_t length) {
    Parser* parser = telquery::g_parser.load();
    if (parser) parser->query().receive(clientId, data, length);
}

// The most all connections' queues held together since the plug-in started (0 without a processor).
VXM_PLUGIN_EXPORT int64_t telquery_test_peakQueuedTotal() {
    Parser* parser = telquery::g_parser.load();
    return parser ? parser->query().peakQueuedTotal() : 0;
}

// The most received text one connection kept at once since the plug-in started (0 without a
// processor).
VXM_PLUGIN_EXPORT size_t telquery_test_peakKeptInput() {
    Parser* parser = telquery::g_parser.load();
    return parser ? parser->query().peakPendingInput() : 0;
}

// What all connections' queues hold now (0 without a processor).
VXM_PLUGIN_EXPORT int64_t telquery_test_queuedTotal() {
    Parser* parser = telquery::g_parser.load();
    return parser ? parser->query().queuedTotal() : 0;
}

// Connections the plug-in has decided to close whose socket is still open: draining their queue, or
// reading what their peer still sends (0 without a processor).
VXM_PLUGIN_EXPORT size_t telquery_test_closingConnections() {
    Parser* parser = telquery::g_parser.load();
    return parser ? parser->query().countConnections(NetWorkingPollTCPSelect::Census::Closing) : 0;
}

// Connections whose input the plug-in holds until their answers are read (0 without a processor).
VXM_PLUGIN_EXPORT size_t telquery_test_heldConnections() {
    Parser* parser = telquery::g_parser.load();
    return parser ? parser->query().countConnections(NetWorkingPollTCPSelect::Census::Held) : 0;
}

// Connections the plug-in closed whose socket stays open to read and drop what their peer still
// sends (0 without a processor).
VXM_PLUGIN_EXPORT size_t telquery_test_lingeringConnections() {
    Parser* parser = telquery::g_parser.load();
    return parser ? parser->query().countConnections(NetWorkingPollTCPSelect::Census::Lingering) : 0;
}
