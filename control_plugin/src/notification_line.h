// One notification line of an event: the word, "schandlerid", then the event's items. Texts are
// escaped, a null text leaves its item out, an empty one gives the bare key; names the event does
// not carry are looked up from the client.
#pragma once

#include <cstdint>
#include <string>

#include "command_builder.h"
#include "plugin_interface.h"

namespace control {

// The client's name of a channel (property 0) or nickname of a client (property 1); empty when the
// client has none to give.
std::string lookupChannelName(uint64_t serverConnectionHandlerID, uint64_t channelID);
std::string lookupClientName(uint64_t serverConnectionHandlerID, anyID clientID);

class NotificationLine {
public:
    NotificationLine(const char* word, uint64_t serverConnectionHandlerID);

    NotificationLine& number(const char* key, uint64_t value);  // "%llu"
    NotificationLine& id(const char* key, anyID value);         // "%hu"
    NotificationLine& integer(const char* key, int32_t value);  // "%d"
    NotificationLine& text(const char* key, const char* value);
    NotificationLine& channelName(uint64_t channelID);
    // Left out for a client the event reports as gone from view (visibility 2).
    NotificationLine& clientName(anyID clientID, int32_t visibility);

    std::string toString() const { return m_builder.toString(); }

private:
    CommandBuilder m_builder;
    uint64_t m_serverConnectionHandlerID;
};

// The word of a connection status.
const char* connectStatusWord(int32_t status);

}  // namespace control
