// Requests to a server: the host sends them on our behalf and the answer comes later through the
// server error exports, tagged with the return code built here. Fifty-two commands make exactly one
// host request; they are rows of data below (word, host entry, keys in the entry's argument order),
// and each key's type is the entry's parameter type, so a row cannot read a key as the wrong type.
#include <array>
#include <cstddef>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands.h"
#include "id_arrays.h"
#include "plugin_state.h"

namespace control {
namespace commands {

// Fills in the connection id and the tagged return code. With allowCurrent false a zero id is
// refused. Example: with scHandler absent and allowCurrent true, the client's current connection
// is used, but a host without that entry makes the command unknown.
HostErrorCode prepareServerRequest(ParameterParser& params, const Request& request, uint64_t& scHandlerID,
                                   std::string& hostReturnCode, bool allowCurrent) {
    // Missing, empty, 0 or not a number all read as 0.
    scHandlerID = params.getUInt64("scHandler");
    if (scHandlerID == 0) {
        if (!allowCurrent) return ERR_PARAM_INVALID;
        const auto current = hostFunctions().getCurrentServerConnectionHandlerID;
        if (!current) return ERR_UNKNOWN_COMMAND;
        scHandlerID = current();
    }
    // Built from the controller's connection id and its own returnCode text; the host hands it
    // back with the later answer.
    hostReturnCode = makeHostReturnCode(request.connectionID, params.getString("returnCode"));
    return ERR_OK;
}

namespace {

// The end of every server request: accepted by the host, the answer comes later; otherwise the
// host's code is answered now.
HostErrorCode requestSent(HostErrorCode code, Request& request) {
    if (code != ERR_OK) return code;
    // Marking the request answered keeps the parser from sending ERR_LATER as a result now. A
    // failure stays unanswered, and its code is sent as the result.
    request.answered = true;
    return ERR_LATER;
}

// ----- one key, read by the type the host entry takes -----

template <typename T>
struct KeyValue;

// Each specialization reads its key with the getter of its own width. An entry parameter type
// without a specialization fails to compile, so no row can take it.
template <>
struct KeyValue<anyID> {
    KeyValue(ParameterParser& params, const char* key) : value(params.getUInt16(key)) {}
    anyID get() const { return value; }
    anyID value;
};

template <>
struct KeyValue<int32_t> {
    KeyValue(ParameterParser& params, const char* key) : value(params.getInt32(key)) {}
    int32_t get() const { return value; }
    int32_t value;
};

// The one unsigned 32-bit argument ("duration" of the ban list) is read as a signed number.
template <>
struct KeyValue<uint32_t> {
    KeyValue(ParameterParser& params, const char* key) : value(static_cast<uint32_t>(params.getInt32(key))) {}
    uint32_t get() const { return value; }
    uint32_t value;
};

template <>
struct KeyValue<uint64_t> {
    KeyValue(ParameterParser& params, const char* key) : value(params.getUInt64(key)) {}
    uint64_t get() const { return value; }
    uint64_t value;
};

template <>
struct KeyValue<const char*> {
    // The text is owned here; the pointer from get() stays valid while this KeyValue lives.
    KeyValue(ParameterParser& params, const char* key) : value(params.getString(key)) {}
    const char* get() const { return value.c_str(); }
    std::string value;
};

template <>
struct KeyValue<const anyID*> {
    // The vector owns the storage, so the pointer handed to the host is valid only while the
    // values tuple in callWithKeys exists.
    KeyValue(ParameterParser& params, const char* key) : value(readUInt16Array(params, key)) {}
    const anyID* get() const { return value.data(); }
    std::vector<anyID> value;
};

template <>
struct KeyValue<const uint64_t*> {
    KeyValue(ParameterParser& params, const char* key) : value(readUInt64Array(params, key)) {}
    const uint64_t* get() const { return value.data(); }
    std::vector<uint64_t> value;
};

// ----- host request entries: (server connection, the keys..., return code) -----

template <typename Fn>
struct RequestEntry;

// keyCount counts the arguments between the connection and the return code. An entry taking
// (connection, id, text, return code) has keyCount 2. An entry whose first argument is not
// uint64_t matches no specialization and does not compile.
template <typename... A>
struct RequestEntry<HostErrorCode (*)(uint64_t, A...)> {
    using Args = std::tuple<A...>;
    static constexpr std::size_t keyCount = sizeof...(A) - 1;
    static_assert(std::is_same<std::tuple_element_t<keyCount, Args>, const char*>::value,
                  "a request entry takes the return code last");
};

// A member of the host's table, or a function that gives the extra entry.
template <auto Entry>
auto entryFunction() {
    // A table member is read from hostFunctions() at each call, so a missing entry shows as null.
    // Otherwise Entry is itself called to get the function, as flushPrivateChannelCreationFunction
    // is.
    if constexpr (std::is_member_object_pointer<decltype(Entry)>::value) {
        return hostFunctions().*Entry;
    } else {
        return Entry();
    }
}

// The values are built in a braced list, so the keys are read in argument order, and the tuple
// keeps texts and arrays alive until entry returns.
template <typename Fn, std::size_t... I>
HostErrorCode callWithKeys(Fn entry, ParameterParser& params, const char* const* keys, uint64_t scHandlerID,
                           const std::string& hostReturnCode, std::index_sequence<I...>) {
    using Args = typename RequestEntry<Fn>::Args;
    // The values (texts and arrays included) live until the entry has returned.
    std::tuple<KeyValue<std::tuple_element_t<I, Args>>...> values{
        KeyValue<std::tuple_element_t<I, Args>>(params, keys[I])...};
    (void)params;
    (void)keys;
    // The connection goes first and the return code last, the shape RequestEntry checked.
    return entry(scHandlerID, std::get<I>(values).get()..., hostReturnCode.c_str());
}

template <auto Entry>
HostErrorCode sendRequest(ParameterParser& params, const char* const* keys, uint64_t scHandlerID,
                          const std::string& hostReturnCode) {
    // entry is the bare function pointer; its decayed type picks the RequestEntry specialization
    // that gives keyCount.
    const auto entry = entryFunction<Entry>();
    using Traits = RequestEntry<std::decay_t<decltype(entry)>>;
    // Only the first keyCount slots of keys are read.
    return callWithKeys(entry, params, keys, scHandlerID, hostReturnCode, std::make_index_sequence<Traits::keyCount>());
}

template <auto Entry>
bool entryOffered() {
    // Null means the host did not hand the entry over, and serverRequest then answers unknown
    // command.
    return entryFunction<Entry>() != nullptr;
}

struct SingleRequest {
    bool (*offered)();
    HostErrorCode (*send)(ParameterParser& params, const char* const* keys, uint64_t scHandlerID,
                          const std::string& hostReturnCode);
    // Unused slots stay null; six is what banadd, the largest row, needs.
    std::array<const char*, 6> keys;
    bool answeredAtOnce;  // the generic reply goes out also when the host accepted the request
};

template <auto Entry>
std::pair<std::string, SingleRequest> row(const char* word) {
    // For keyless rows: an entry that takes keys fails this check.
    static_assert(RequestEntry<decltype(entryFunction<Entry>())>::keyCount == 0, "one key per entry argument");
    return {word, SingleRequest{&entryOffered<Entry>, &sendRequest<Entry>, {}, false}};
}

template <auto Entry, std::size_t N>
std::pair<std::string, SingleRequest> row(const char* word, const char* const (&keys)[N], bool answeredAtOnce = false) {
    // N comes from the braced key list, so a row that lists one key too many or too few does not
    // compile.
    static_assert(RequestEntry<decltype(entryFunction<Entry>())>::keyCount == N, "one key per entry argument");
    static_assert(N <= 6, "room for the keys");
    SingleRequest request{&entryOffered<Entry>, &sendRequest<Entry>, {}, answeredAtOnce};
    // Copies only the pointers; the string literals they point to live for the whole program.
    for (std::size_t i = 0; i < N; ++i) request.keys[i] = keys[i];
    return {word, request};
}

using H = HostFunctionTable;

const std::map<std::string, SingleRequest>& singleRequests() {
    // Built once, on first use. As a std::map, its word lookup is exact and case-sensitive.
    static const std::map<std::string, SingleRequest> rows = {
        row<&H::requestClientMove>("requestClientMove", {"clientID", "newChannelID", "password"}),
        row<&H::requestClientVariables>("requestClientVariables", {"clientID"}),
        row<&H::requestClientKickFromChannel>("requestClientKickFromChannel", {"clientID", "kickReason"}),
        row<&H::requestClientKickFromServer>("requestClientKickFromServer", {"clientID", "kickReason"}),
        row<&H::requestChannelDelete>("requestChannelDelete", {"channelID", "force"}),
        row<&H::requestChannelMove>("requestChannelMove", {"channelID", "newChannelParentID", "newChannelOrder"}),
        row<&H::requestSendPrivateTextMsg>("requestSendPrivateTextMsg", {"message", "targetClientID"}),
        row<&H::requestSendChannelTextMsg>("requestSendChannelTextMsg", {"message", "targetChannelID"}),
        row<&H::requestSendServerTextMsg>("requestSendServerTextMsg", {"message"}),
        row<&H::requestClientSetWhisperList>("requestClientSetWhisperList",
                                             {"clientID", "targetChannelIDArray", "targetClientIDArray"}),
        row<&H::requestChannelSubscribe>("requestChannelSubscribe", {"channelIDArray"}),
        row<&H::requestChannelSubscribeAll>("requestChannelSubscribeAll"),
        row<&H::requestChannelUnsubscribe>("requestChannelUnsubscribe", {"channelIDArray"}),
        row<&H::requestChannelUnsubscribeAll>("requestChannelUnsubscribeAll"),
        row<&H::requestChannelDescription>("requestChannelDescription", {"channelID"}),
        row<&H::requestMuteClients>("requestMuteClients", {"clientIDArray"}, true),
        row<&H::requestUnmuteClients>("requestUnmuteClients", {"clientIDArray"}, true),
        row<&H::requestClientIDs>("requestClientIDs", {"clientUniqueIdentifier"}),
        row<&H::requestClientPoke>("requestClientPoke", {"clientID", "message"}),
        row<&H::clientChatClosed>("clientChatClosed", {"clientUniqueIdentifier", "clientID"}),
        row<&H::clientChatComposing>("clientChatComposing", {"clientID"}),
        row<&H::requestServerTemporaryPasswordAdd>(
            "requestServerTemporaryPasswordAdd",
            {"password", "description", "duration", "targetChannelID", "targetChannelPW"}),
        row<&H::requestServerTemporaryPasswordDel>("requestServerTemporaryPasswordDel", {"password"}),
        row<&H::requestServerTemporaryPasswordList>("requestServerTemporaryPasswordList"),
        row<&H::requestClientDBIDfromUID>("requestClientDBIDfromUID", {"clientUniqueIdentifier"}),
        row<&H::requestClientNamefromUID>("requestClientNamefromUID", {"clientUniqueIdentifier"}),
        row<&H::requestClientNamefromDBID>("requestClientNamefromDBID", {"clientDatabaseID"}),
        row<&H::requestClientEditDescription>("requestClientEditDescription", {"clientID", "clientDescription"}),
        row<&H::requestClientSetIsTalker>("requestClientSetIsTalker", {"clientID", "isTalker"}),
        row<&H::requestIsTalker>("requestIsTalker", {"isTalkerRequest", "isTalkerRequestMessage"}),
        row<&H::requestMessageAdd>("requestMessageAdd", {"toClientUID", "subject", "message"}),
        row<&H::requestMessageDel>("requestMessageDel", {"messageID"}),
        row<&H::requestMessageGet>("requestMessageGet", {"messageID"}),
        row<&H::requestMessageList>("requestMessageList"),
        row<&H::requestMessageUpdateFlag>("requestMessageUpdateFlag", {"messageID", "flag"}),
        row<&H::verifyServerPassword>("verifyServerPassword", {"serverPassword"}),
        row<&H::verifyChannelPassword>("verifyChannelPassword", {"channelID", "channelPassword"}),
        row<&H::banclient>("banclient", {"clientID", "timeInSeconds", "banReason"}),
        row<&H::banadd>("banadd", {"ipRegExp", "nameRegexp", "uniqueIdentity", "myvxid", "timeInSeconds", "banReason"}),
        row<&H::banclientdbid>("banclientdbid", {"clientDBID", "timeInSeconds", "banReason"}),
        row<&H::bandel>("bandel", {"banID"}),
        row<&H::bandelall>("bandelall"),
        row<&H::requestBanList>("requestBanList", {"start", "duration"}),
        row<&H::privilegeKeyUse>("privilegeKeyUse", {"tokenKey"}),
        row<&H::requestComplainAdd>("requestComplainAdd", {"targetClientDatabaseID", "complainReason"}),
        row<&H::requestComplainDel>("requestComplainDel", {"targetClientDatabaseID", "fromClientDatabaseID"}),
        row<&H::requestComplainDelAll>("requestComplainDelAll", {"targetClientDatabaseID"}),
        row<&H::requestComplainList>("requestComplainList", {"targetClientDatabaseID"}),
        row<&H::flushClientSelfUpdates>("flushClientSelfUpdates"),
        row<&H::flushChannelUpdates>("flushChannelUpdates", {"channelID"}),
        row<&H::flushChannelCreation>("flushChannelCreation", {"channelParentID"}),
        row<&flushPrivateChannelCreationFunction>("flushPrivateChannelCreation", {"channelParentID"}),
    };
    return rows;
}

}  // namespace

std::vector<std::string> singleServerRequestWords() {
    std::vector<std::string> words;
    // The words come out in the map's sorted order, not in the order of the rows above.
    for (const auto& row : singleRequests()) words.push_back(row.first);
    return words;
}

// One handler for every single-request word: it finds the row by word, checks the host offers the
// entry, then sends the request.
HostErrorCode serverRequest(Parser&, ParameterParser& params, Request& request) {
    // The command table chose this handler by the line's word; the same word picks the row.
    const auto& rows = singleRequests();
    const auto it = rows.find(params.getParamText(0));
    // A word routed here that has no row is answered as unknown.
    if (it == rows.end()) return ERR_UNKNOWN_COMMAND;
    const SingleRequest& row = it->second;
    // A host that left the entry out (the extra one is never handed over by some): the command
    // does not exist there, whatever the line names.
    if (!row.offered()) return ERR_UNKNOWN_COMMAND;

    uint64_t scHandlerID = 0;
    std::string hostReturnCode;
    // A zero or missing scHandler is refused: single requests never fall back to the current
    // connection.
    if (HostErrorCode error = prepareServerRequest(params, request, scHandlerID, hostReturnCode, false)) return error;
    // keys.data() hands over all six slots, and send reads only as many as its entry takes.
    const HostErrorCode code = row.send(params, row.keys.data(), scHandlerID, hostReturnCode);
    // For the two mute rows the host's code itself is the result, sent now even on success. Every
    // other row goes through requestSent.
    return row.answeredAtOnce ? code : requestSent(code, request);
}

// All four host entries are checked before the connection is prepared, so a host lacking one
// answers unknown command without contacting the server.
HostErrorCode setPrioritySpeaker(Parser&, ParameterParser& params, Request& request) {
    const anyID clientID = params.getUInt16("clientID");
    const int32_t value = params.getInt32("value");
    const HostFunctionTable& host = hostFunctions();
    if (!host.getChannelOfClient || !host.getClientVariableAsUInt64 || !host.grantChannelClientPermissions ||
        !host.revokeChannelClientPermissions)
        return ERR_UNKNOWN_COMMAND;
    uint64_t scHandlerID = 0;
    std::string hostReturnCode;
    if (HostErrorCode error = prepareServerRequest(params, request, scHandlerID, hostReturnCode, false)) return error;
    uint64_t channelID = 0;
    // The client's channel and database id are looked up first, and the permission is then set for
    // that database id in that channel. A failed look-up stops everything before any request is
    // sent.
    if (HostErrorCode error = host.getChannelOfClient(scHandlerID, clientID, &channelID)) return error;
    uint64_t databaseID = 0;
    constexpr std::size_t kDatabaseIdProperty = 32;
    if (HostErrorCode error = host.getClientVariableAsUInt64(scHandlerID, clientID, kDatabaseIdProperty, &databaseID))
        return error;

    const uint32_t permission[1] = {178};  // priority speaker in the channel
    const int32_t granted[1] = {1};
    // Any nonzero value grants, always with the value 1, so 5 grants the same as 1; only 0
    // revokes.
    const HostErrorCode code = value != 0
                                   ? host.grantChannelClientPermissions(scHandlerID, channelID, databaseID, permission,
                                                                        granted, 1, hostReturnCode.c_str())
                                   : host.revokeChannelClientPermissions(scHandlerID, channelID, databaseID, permission,
                                                                         1, hostReturnCode.c_str());
    // Only the grant or the revoke is a server request, and its acceptance is answered later.
    return requestSent(code, request);
}

HostErrorCode convPrivateChannelCreation(Parser&, ParameterParser& params, Request& request) {
    // The client may never hand over the extra entry; then nothing at all is set up.
    const FlushPrivateChannelCreationFn flush = flushPrivateChannelCreationFunction();
    const HostFunctionTable& host = hostFunctions();
    if (!flush || !host.setChannelVariableAsString || !host.setChannelVariableAsInt) return ERR_UNKNOWN_COMMAND;

    uint64_t scHandlerID = 0;
    std::string hostReturnCode;
    // Unlike the single requests, a missing scHandler falls back to the client's current
    // connection.
    if (HostErrorCode error = prepareServerRequest(params, request, scHandlerID, hostReturnCode, true)) return error;
    const std::string name = params.getString("channelName");
    const std::string topic = params.getString("channelTopic");
    const std::string description = params.getString("channelDescription");
    const int32_t codec = params.getInt32("channelCodec");
    const int32_t encryption = params.getInt32("channelEncryption");

    // Channel 0 is the one being prepared; the first failure stops the rest.
    if (HostErrorCode error = host.setChannelVariableAsString(scHandlerID, 0, 0, name.c_str())) return error;
    if (HostErrorCode error = host.setChannelVariableAsString(scHandlerID, 0, 1, topic.c_str())) return error;
    if (HostErrorCode error = host.setChannelVariableAsString(scHandlerID, 0, 2, description.c_str())) return error;
    // The codec is passed on as given, with no range check here.
    if (HostErrorCode error = host.setChannelVariableAsInt(scHandlerID, 0, 4, codec)) return error;
    // Property 14 says the opposite of "channelEncryption".
    if (HostErrorCode error = host.setChannelVariableAsInt(scHandlerID, 0, 14, encryption == 0 ? 1 : 0)) return error;
    // The flush runs only after all five settings succeeded, and it carries the tagged return
    // code.
    return requestSent(flush(scHandlerID, 0, hostReturnCode.c_str()), request);
}

}  // namespace commands
}  // namespace control
