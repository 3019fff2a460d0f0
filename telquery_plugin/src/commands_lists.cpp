// The read-only list and info commands: clients, channels, server connections and the connect
// data of a server and a channel. The items of a client and of a channel come from tables.
#include <cstring>
#include <string>

#include "command_builder.h"
#include "host_memory.h"
#include "parser.h"
#include "plugin_state.h"

using telquery::host;

namespace {

// Says where a row's value comes from; readClientItem and readChannelItem each switch on it, and
// for a channel row TalkingFlag is read as a plain int.
enum class Source {
    Id,          // the entry's own id
    Container,   // client: its channel; channel: its parent
    Int,         // int32 variable
    UInt64,      // u64 variable
    String,      // text variable
    TalkingFlag, // client talking flag: the own client's is read through the self entry
};

// Says how write puts a value on the line: HU as the low 16 bits unsigned, D as a signed int32,
// LLU as a uint64, and Escaped through the builder's text escaping.
enum class Format { HU, D, LLU, Escaped };

// One row writes one key. property is the index handed to the host's variable getters and is
// ignored for Id and Container; the table order is the order of keys on each line.
struct ItemRow {
    const char* key;
    const char* option;  // null: always written
    Source source;
    std::size_t property;
    Format format;
};

// Written for each client by "clientlist" and "channelclientlist"; the option blocks stand in a
// fixed order whatever the order of the options in the request.
const ItemRow kClientItems[] = {
    {"clid", nullptr, Source::Id, 0, Format::HU},
    {"cid", nullptr, Source::Container, 0, Format::LLU},
    {"client_database_id", nullptr, Source::UInt64, 32, Format::LLU},
    {"client_nickname", nullptr, Source::String, 1, Format::Escaped},
    {"client_type", nullptr, Source::Int, 40, Format::HU},
    {"client_away", "-away", Source::Int, 38, Format::HU},
    {"client_away_message", "-away", Source::String, 39, Format::Escaped},
    {"client_flag_talking", "-voice", Source::TalkingFlag, 4, Format::HU},
    {"client_input_muted", "-voice", Source::Int, 5, Format::HU},
    {"client_output_muted", "-voice", Source::Int, 6, Format::HU},
    {"client_input_hardware", "-voice", Source::Int, 8, Format::HU},
    {"client_output_hardware", "-voice", Source::Int, 9, Format::HU},
    {"client_talk_power", "-voice", Source::Int, 42, Format::D},
    {"client_is_talker", "-voice", Source::Int, 46, Format::HU},
    {"client_is_priority_speaker", "-voice", Source::Int, 51, Format::HU},
    {"client_is_recording", "-voice", Source::Int, 17, Format::HU},
    {"client_is_channel_commander", "-voice", Source::Int, 57, Format::HU},
    {"client_is_muted", "-voice", Source::Int, 16, Format::HU},
    {"client_unique_identifier", "-uid", Source::String, 0, Format::Escaped},
    {"client_servergroups", "-groups", Source::String, 34, Format::Escaped},
    {"client_channel_group_id", "-groups", Source::UInt64, 33, Format::LLU},
    {"client_icon_id", "-icon", Source::Int, 56, Format::D},
    {"client_country", "-country", Source::String, 58, Format::Escaped},
};

// Written for each channel by "channellist"; "total_clients" follows for a subscribed channel.
const ItemRow kChannelItems[] = {
    {"cid", nullptr, Source::Id, 0, Format::LLU},
    {"pid", nullptr, Source::Container, 0, Format::LLU},
    {"channel_order", nullptr, Source::UInt64, 8, Format::LLU},
    {"channel_name", nullptr, Source::String, 0, Format::Escaped},
    {"channel_topic", "-topic", Source::String, 1, Format::Escaped},
    {"channel_flag_default", "-flags", Source::Int, 11, Format::HU},
    {"channel_flag_password", "-flags", Source::Int, 12, Format::HU},
    {"channel_flag_permanent", "-flags", Source::Int, 9, Format::HU},
    {"channel_flag_semi_permanent", "-flags", Source::Int, 10, Format::HU},
    {"channel_codec", "-voice", Source::UInt64, 4, Format::LLU},
    {"channel_codec_quality", "-voice", Source::UInt64, 5, Format::LLU},
    {"channel_needed_talk_power", "-voice", Source::Int, 28, Format::D},
    {"channel_icon_id", "-icon", Source::Int, 31, Format::D},
    {"channel_maxclients", "-limits", Source::Int, 6, Format::D},
    {"channel_maxfamilyclients", "-limits", Source::Int, 7, Format::D},
    {"channel_flag_are_subscribed", nullptr, Source::Int, 26, Format::HU},
};
// Must equal the property of the "channel_flag_are_subscribed" row. That row has no option, so it
// is read and written for every channel, and cmdChannelList uses its value to decide whether
// "total_clients" follows.
constexpr std::size_t kSubscribedProperty = 26;

// One value read from the host, held until it is written.
struct Value {
    // A read fills only the field of its row's source: i for Int and TalkingFlag, u for Id,
    // Container and UInt64, and text for String; the rest stay zero or empty.
    int32_t i = 0;
    uint64_t u = 0;
    std::string text;
};

// Picks the field to write from the row's format, and for HU also from its source.
void write(CommandBuilder& line, const ItemRow& row, const Value& value) {
    switch (row.format) {
    case Format::HU:
        // The low 16 bits of what the client gave, written unsigned.
        line.addUInt16(row.key, static_cast<uint16_t>(row.source == Source::UInt64 || row.source == Source::Id || row.source == Source::Container
                                                          ? value.u
                                                          : static_cast<uint32_t>(value.i)));
        break;
    case Format::D:
        line.addInt(row.key, value.i);
        break;
    case Format::LLU:
        line.addUInt64(row.key, value.u);
        break;
    case Format::Escaped:
        line.addEscaped(row.key, StringRef(value.text));
        break;
    }
}

// Which option blocks the request asked for (a value after "=" does not matter).
bool wanted(ParameterParser& request, const ItemRow& row) { return row.option == nullptr || request.findParam(row.option) >= 0; }

// Reads one client item.
HostErrorCode readClientItem(uint64_t sch, anyID client, anyID ownClient, const ItemRow& row, Value& value) {
    // Returns the host's error code as it came; 0 means value holds the item and the caller may
    // write it.
    HostFunctionTable& h = host();
    switch (row.source) {
    case Source::Id:
        // No host call is made here: the listed id is the value.
        value.u = client;
        return 0;
    case Source::Container:
        return h.getChannelOfClient(sch, client, &value.u);
    case Source::Int:
        return h.getClientVariableAsInt(sch, client, row.property, &value.i);
    case Source::UInt64:
        return h.getClientVariableAsUInt64(sch, client, row.property, &value.u);
    case Source::TalkingFlag:
        // ownClient is 0 when -voice was absent or getClientID failed; then every client, the own
        // one too, is read through the ordinary variable getter.
        if (ownClient != 0 && ownClient == client)
            return h.getClientSelfVariableAsInt(sch, row.property, &value.i);
        return h.getClientVariableAsInt(sch, client, row.property, &value.i);
    case Source::String: {
        telquery::HostMemory<char> text;
        // The text is copied into value only on success; on an error value.text stays empty and
        // the code goes back unchanged to sendClientGroups.
        HostErrorCode error = text.accept(h.getClientVariableAsString(sch, client, row.property, text.receive()));
        if (error == 0)
            value.text = telquery::copyHostText(text.get());
        return error;
    }
    }
    // Reached only with a source outside the enum, which reads nothing and counts as success.
    return 0;
}

HostErrorCode readChannelItem(uint64_t sch, uint64_t channel, const ItemRow& row, Value& value) {
    HostFunctionTable& h = host();
    switch (row.source) {
    case Source::Id:
        value.u = channel;
        return 0;
    case Source::Container:
        // A channel's Container is its parent channel, read from the host.
        return h.getParentChannelOfChannel(sch, channel, &value.u);
    case Source::Int:
    case Source::TalkingFlag:
        return h.getChannelVariableAsInt(sch, channel, row.property, &value.i);
    case Source::UInt64:
        return h.getChannelVariableAsUInt64(sch, channel, row.property, &value.u);
    case Source::String: {
        telquery::HostMemory<char> text;
        HostErrorCode error = text.accept(h.getChannelVariableAsString(sch, channel, row.property, text.receive()));
        if (error == 0)
            value.text = telquery::copyHostText(text.get());
        return error;
    }
    }
    return 0;
}

// A 512-byte buffer the client writes a text into: zero-filled, its last byte always the end.
struct HostTextBuffer {
    static constexpr std::size_t kSize = 512;
    char bytes[kSize] = {};
    std::string text() {
        // Forcing the last byte to NUL keeps strnlen inside the array even when the host filled
        // all 512 bytes, so a text is at most 511 chars; the zero fill makes an untouched buffer
        // an empty text.
        bytes[kSize - 1] = '\0';
        return std::string(bytes, strnlen(bytes, kSize));
    }
};

}  // namespace

// Writes one group of the wanted items per client, rows in table order, with addSeparator after
// each group, and sends the whole line as one packet. The list ends at the first 0 id, and a null
// list sends an empty line. Any read error returns at once, and nothing is sent.
HostErrorCode Parser::sendClientGroups(ParameterParser& request, QueryPacket& packet, uint64_t sch, const anyID* clients) {
    bool voice = request.findParam("-voice") >= 0;
    // The own client's talking flag comes from the self entry; asked once per list.
    anyID ownClient = 0;
    // Asked only when -voice is present, since only the talking-flag row uses ownClient; a failure
    // falls back to 0.
    if (voice && host().getClientID(sch, &ownClient) != 0)
        ownClient = 0;
    CommandBuilder line;
    for (const anyID* client = clients; client && *client != 0; ++client) {
        for (const ItemRow& row : kClientItems) {
            // For example "clientlist -away" writes clid, cid, client_database_id, client_nickname
            // and client_type, then client_away and client_away_message, and no other rows.
            if (!wanted(request, row))
                continue;
            Value value;
            if (HostErrorCode error = readClientItem(sch, *client, ownClient, row, value))
                return error;
            write(line, row, value);
        }
        line.addSeparator();
    }
    packetSend(packet.clientId, line.toString());
    return ERR_OK;
}

HostErrorCode Parser::cmdClientList(ParameterParser& request, QueryPacket& packet) {
    // An unknown query client gets ERR_CLIENT_UNKNOWN; otherwise its selected handler id names the
    // server connection that every host call below uses.
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    telquery::HostMemory<anyID> clients;
    // A host error is returned before any line is built.
    if (HostErrorCode error = clients.accept(host().getClientList(state->selectedHandlerID, clients.receive())))
        return error;
    return sendClientGroups(request, packet, state->selectedHandlerID, clients.get());
}

HostErrorCode Parser::cmdChannelClientList(ParameterParser& request, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    // Here cid is read without a presence check, so a parse error recorded for it is returned
    // before the host is asked for the channel's clients.
    uint64_t channel = request.getUInt64("cid");
    if (request.getError() != 0)
        return request.getError();
    telquery::HostMemory<anyID> clients;
    if (HostErrorCode error = clients.accept(host().getChannelClientList(state->selectedHandlerID, channel, clients.receive())))
        return error;
    return sendClientGroups(request, packet, state->selectedHandlerID, clients.get());
}

HostErrorCode Parser::cmdChannelList(ParameterParser& request, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    const uint64_t sch = state->selectedHandlerID;
    telquery::HostMemory<uint64_t> channels;
    if (HostErrorCode error = channels.accept(host().getChannelList(sch, channels.receive())))
        return error;
    CommandBuilder line;
    for (const uint64_t* channel = channels.get(); channel && *channel != 0; ++channel) {
        bool subscribed = false;
        for (const ItemRow& row : kChannelItems) {
            if (!wanted(request, row))
                continue;
            Value value;
            if (HostErrorCode error = readChannelItem(sch, *channel, row, value))
                return error;
            write(line, row, value);
            // Only the Int row with that index sets subscribed, and any nonzero value counts as
            // subscribed.
            if (row.property == kSubscribedProperty && row.source == Source::Int)
                subscribed = value.i != 0;
        }
        // For a subscribed channel the client ids are counted up to the 0 that ends the list, so
        // {5, 9, 0} gives total_clients=2; an unsubscribed channel gets no count.
        if (subscribed) {
            telquery::HostMemory<anyID> clients;
            if (HostErrorCode error = clients.accept(host().getChannelClientList(sch, *channel, clients.receive())))
                return error;
            uint64_t count = 0;
            for (const anyID* client = clients.get(); client && *client != 0; ++client)
                ++count;
            line.addUInt64("total_clients", count);
        }
        line.addSeparator();
    }
    packetSend(packet.clientId, line.toString());
    return ERR_OK;
}

// Needs no client state: lists every connection handler the host reports, one schandlerid per
// group, and stops at the first 0.
HostErrorCode Parser::cmdServerConnectionHandlerList(ParameterParser&, QueryPacket& packet) {
    telquery::HostMemory<uint64_t> connections;
    if (HostErrorCode error = connections.accept(host().getServerConnectionHandlerList(connections.receive())))
        return error;
    CommandBuilder line;
    for (const uint64_t* id = connections.get(); id && *id != 0; ++id) {
        line.addUInt64("schandlerid", *id);
        line.addSeparator();
    }
    packetSend(packet.clientId, line.toString());
    return ERR_OK;
}

HostErrorCode Parser::cmdServerConnectInfo(ParameterParser&, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    HostTextBuffer address, password;
    uint16_t port = 0;
    // The single size argument covers both buffers, which share kSize.
    if (HostErrorCode error = host().getServerConnectInfo(state->selectedHandlerID, address.bytes, &port, password.bytes, HostTextBuffer::kSize))
        return error;
    // The password goes only to the authenticated client that asked; it is never logged.
    const std::string secret = password.text();
    CommandBuilder line;
    line.addEscaped("ip", StringRef(address.text()));
    line.addUInt16("port", port);
    // An empty password leaves the key out instead of sending an empty value.
    if (!secret.empty())
        line.addEscaped("password", StringRef(secret));
    packetSend(packet.clientId, line.toString());
    return ERR_OK;
}

HostErrorCode Parser::cmdChannelConnectInfo(ParameterParser& request, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    const uint64_t sch = state->selectedHandlerID;
    uint64_t channel = 0;
    // A cid that is present must parse, or else the parser's error is returned; only a missing cid
    // falls back to the own client's channel.
    if (request.hasParam("cid")) {
        channel = request.getUInt64("cid");
        if (request.getError() != 0)
            return request.getError();
    } else {
        // The channel of the user's own client.
        anyID own = 0;
        // Either host error ends the command before any line is built.
        if (HostErrorCode error = host().getClientID(sch, &own))
            return error;
        if (HostErrorCode error = host().getChannelOfClient(sch, own, &channel))
            return error;
    }
    HostTextBuffer path, password;
    // The path and the password use the same buffer size, as in cmdServerConnectInfo.
    if (HostErrorCode error = host().getChannelConnectInfo(sch, channel, path.bytes, password.bytes, HostTextBuffer::kSize))
        return error;
    const std::string secret = password.text();
    CommandBuilder line;
    line.addEscaped("path", StringRef(path.text()));
    if (!secret.empty())
        line.addEscaped("password", StringRef(secret));
    packetSend(packet.clientId, line.toString());
    return ERR_OK;
}
