/*
 * Builds notification lines item by item on a CommandBuilder and fetches channel and client names
 * from the host's function table, copying each host-allocated text into a std::string before
 * handing it back to the host for release. The constructor puts "schandlerid" first, so it
 * precedes the event's items on every line built here; each adder returns the line itself so calls
 * chain.
 */
#include "notification_line.h"

#include "plugin_state.h"

namespace control {

namespace {

// A text the client hands out is copied and given back at once.
std::string takeHostText(HostErrorCode result, char* text) {
    // On a nonzero host result the text is not read and the name comes out empty.
    if (result != 0) return std::string();
    std::string copy = text ? std::string(text) : std::string();
    const HostFunctionTable& host = hostFunctions();
    // Released only after the copy is taken, so the returned string never points into host memory.
    if (text && host.releaseHostMemory) host.releaseHostMemory(text);
    return copy;
}

}  // namespace

std::string lookupChannelName(uint64_t serverConnectionHandlerID, uint64_t channelID) {
    const auto entry = hostFunctions().getChannelVariableAsString;
    if (!entry) return std::string();
    char* text = nullptr;
    const HostErrorCode result = entry(serverConnectionHandlerID, channelID, 0, &text);
    return takeHostText(result, text);
}

std::string lookupClientName(uint64_t serverConnectionHandlerID, anyID clientID) {
    const auto entry = hostFunctions().getClientVariableAsString;
    if (!entry) return std::string();
    char* text = nullptr;
    const HostErrorCode result = entry(serverConnectionHandlerID, clientID, 1, &text);
    return takeHostText(result, text);
}

NotificationLine::NotificationLine(const char* word, uint64_t serverConnectionHandlerID)
    : m_builder(StringRef(word)), m_serverConnectionHandlerID(serverConnectionHandlerID) {
    m_builder.addUInt64("schandlerid", serverConnectionHandlerID);
}

NotificationLine& NotificationLine::number(const char* key, uint64_t value) {
    m_builder.addUInt64(key, value);
    return *this;
}

NotificationLine& NotificationLine::id(const char* key, anyID value) {
    m_builder.addUInt16(key, value);
    return *this;
}

NotificationLine& NotificationLine::integer(const char* key, int32_t value) {
    m_builder.addInt(key, value);
    return *this;
}

NotificationLine& NotificationLine::text(const char* key, const char* value) {
    // A null value adds nothing, unlike channelName and clientName, which add their key even when
    // the lookup gave an empty name.
    if (value) m_builder.addEscaped(key, StringRef(value));
    return *this;
}

NotificationLine& NotificationLine::channelName(uint64_t channelID) {
    m_builder.addEscaped("channelName", lookupChannelName(m_serverConnectionHandlerID, channelID));
    return *this;
}

NotificationLine& NotificationLine::clientName(anyID clientID, int32_t visibility) {
    if (visibility != 2) m_builder.addEscaped("clientName", lookupClientName(m_serverConnectionHandlerID, clientID));
    return *this;
}

const char* connectStatusWord(int32_t status) {
    switch (status) {
        case 0: return "disconnected";
        case 1: return "connecting";
        case 2: return "connected";
        case 3: return "connection_establishing";
        case 4: return "connection_established";
        // Any status outside 0 to 4, negative ones included, maps to "invalid".
        default: return "invalid";
    }
}

}  // namespace control
