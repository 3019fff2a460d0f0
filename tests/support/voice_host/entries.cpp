// The 210 entries of the stand-in client's function table. Each one records its call, applies a
// scripted result or the simulated client's behaviour, and hands out memory only from the tracked
// allocator. They are plain C-compatible functions and reach the host through its registration.
#include "voice_host_internal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>

namespace voice_host {
namespace {

using State = VoiceHost::State;
using Args = std::vector<std::pair<std::string, Text>>;

// A runaway 0-terminated array is cut here instead of reading on forever.
constexpr std::size_t kMaxArray = 100000;

// CanFail entries may have their result replaced by a scripted code; NoResult entries never
// consult scripted results; Reserved marks a slot with no behaviour, which run always treats as
// trapped.
enum class Mode { CanFail, NoResult, Reserved };

// A null pointer is recorded as Text() instead of as a string, so a null argument can be told
// apart in the record.
Text txt(const char* text) { return text ? Text(std::string(text)) : Text(); }

template <typename T>
Text num(T value) {
    return Text(std::to_string(value));
}

// Every real argument of the table is a float: its shortest text as a float ("0.1", not the
// "0.10000000149011612" of its double).
Text real(float value) {
    // std::to_chars on a float writes the shortest text that reads back as the same float, so 0.1f
    // gives "0.1"; 64 bytes is ample for any float.
    char buffer[64];
    auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
    return Text(std::string(buffer, done.ptr));
}

// The address is recorded in printf's %p form, so its exact text depends on the C library.
Text pointer(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return Text(buffer);
}

// Joins the three coordinates with commas, for example {1, 0.5, -2} gives "1,0.5,-2"; a null
// vector is recorded as Text().
Text vector3(const Vector3* v) {
    if (v == nullptr) return Text();
    return Text(*real(v->x) + "," + *real(v->y) + "," + *real(v->z));
}

template <typename T>
Text zeroTerminated(const T* items) {
    if (items == nullptr) return Text();
    std::string text;
    // The first 0 element ends the list and is not recorded: {5, 7, 0} gives "5,7" and {0} gives
    // an empty string. At most kMaxArray items are read.
    for (std::size_t i = 0; i < kMaxArray && items[i] != 0; ++i) {
        if (i) text += ',';
        text += std::to_string(items[i]);
    }
    return Text(text);
}

template <typename T>
Text counted(const T* items, int32_t count) {
    // Reads exactly count items; a count of 0 or below gives an empty string, while a null array
    // gives Text().
    if (items == nullptr) return Text();
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        if (i) text += ',';
        text += std::to_string(items[i]);
    }
    return Text(text);
}

// The channel path names of entry 87, ended by a pointer to "": "nameCount", then "name0",
// "name1", ... each as passed, so names holding "/" or "," stay apart.
Args channelNameArgs(const char* const* items) {
    // A null array records only nameCount, as Text().
    Args args;
    if (items == nullptr) {
        args.emplace_back("nameCount", Text());
        return args;
    }
    std::size_t count = 0;
    while (count < kMaxArray && items[count] != nullptr && items[count][0] != '\0') ++count;
    args.emplace_back("nameCount", num(count));
    for (std::size_t i = 0; i < count; ++i) args.emplace_back("name" + std::to_string(i), txt(items[i]));
    return args;
}

// Records the call and runs the entry's behaviour under the host's lock, unless the slot traps or a
// result is scripted. Never lets an exception out to the plug-in.
template <typename Body>
HostErrorCode run(int slotNumber, const char* name, Args args, Mode mode, Body&& body) {
    // The shared side of activeHostMutex is held for the whole call, so anything that takes it
    // exclusively waits until the entry has finished.
    std::shared_lock<std::shared_mutex> active(activeHostMutex());
    State* state = activeHostState();
    // With no active host nothing is recorded and the body never runs; a message goes to stderr
    // and kNoHost is returned.
    if (state == nullptr) {
        std::fprintf(stderr, "voice_host: entry %d (%s) called while no host is active\n", slotNumber, name);
        std::fflush(stderr);
        return kNoHost;
    }
    // The call record is built before taking the state lock, so the arguments are converted
    // outside it.
    Call call;
    call.slot = slotNumber;
    call.entry = name;
    call.args = std::move(args);
    std::vector<std::string> problems;
    VoiceHost::CallObserver observer;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A trapped or reserved slot never runs its body and ignores any scripted result: it
        // returns kTrapped and queues a problem naming the slot.
        if (mode == Mode::Reserved || state->trapped.count(slotNumber)) {
            call.trapped = true;
            call.result = kTrapped;
            state->problem("unexpected slot " + std::to_string(slotNumber));
        } else {
            // A scripted code of 0 means the body runs; a non-zero code replaces the body
            // entirely, so no out-parameter is written and nothing is allocated.
            HostErrorCode scripted = mode == Mode::CanFail ? state->scriptedResult(slotNumber) : 0;
            if (scripted != 0) {
                call.result = scripted;
            } else {
                // Emptied before the body so that callPieces lists only this call's allocations,
                // which dropCallPieces can then give back.
                state->callPieces.clear();
                try {
                    call.result = body(*state);
                } catch (const std::exception& error) {
                    call.result = ERR_PARAM_INVALID;
                    state->problem(std::string("entry ") + name + " failed: " + error.what());
                } catch (...) {
                    call.result = ERR_PARAM_INVALID;
                    state->problem(std::string("entry ") + name + " failed");
                }
                // A failed entry hands out nothing, so the plug-in releases nothing: take back what
                // the entry allocated before it failed.
                if (call.result != 0) state->dropCallPieces();
                state->callPieces.clear();
            }
        }
        // Queued problems and the observer are taken out under the lock but used after it is
        // released, so reporting and the observer run without holding state->mutex.
        problems.swap(state->pendingProblems);
        try {
            // Recording can be switched off through recordCalls; the try block keeps a failing
            // push_back or observer copy from escaping to the plug-in.
            if (state->recordCalls) state->calls.push_back(call);
            observer = state->observer;
        } catch (...) {
        }
    }
    // Notified after the lock is released, so a thread waiting on callAdded can take the mutex at
    // once and see this call.
    state->callAdded.notify_all();
    try {
        reportProblems(*state, problems);
        if (observer) observer(call);
    } catch (...) {
    }
    // For NoResult entries callers ignore this code; getCurrentServerConnectionHandlerID hands
    // back its value through a captured variable instead.
    return call.result;
}

// An out-parameter the plug-in must supply.
bool missing(State& s, const void* out, const char* entry, const char* parameter) {
    // Returns true, after queuing a problem, only for a null out-pointer; callers then return
    // ERR_PARAM_INVALID, or 0 in entries that return nothing.
    if (out != nullptr) return false;
    s.problem(std::string("entry ") + entry + " got a null " + parameter);
    return true;
}

int64_t toInt(const std::string& text) {
    int64_t value = 0;
    // from_chars leaves value at 0 when nothing parses, so "" and "abc" give 0; it stops at the
    // first non-digit ("12abc" gives 12) and does not accept a leading "+".
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

uint64_t toUInt64(const std::string& text) {
    // from_chars for an unsigned type rejects "-", so negative text is parsed as signed and
    // wrapped: "-1" gives 18446744073709551615.
    if (!text.empty() && text[0] == '-') return static_cast<uint64_t>(toInt(text));
    uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// As with the integer readers, text that does not parse gives 0.
double toDouble(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// A flag that was never set reads as the empty string, which the numeric readers turn into 0.
std::string variable(const Variables& variables, std::size_t flag) {
    auto it = variables.find(flag);
    return it == variables.end() ? std::string() : it->second;
}

// nullptr when the id is unknown; the entries turn that into kNoClient.
SimClient* findClient(SimConnection& c, anyID id) {
    auto it = c.clients.find(id);
    return it == c.clients.end() ? nullptr : &it->second;
}

// nullptr when the id is unknown; the entries turn that into kNoChannel.
SimChannel* findChannel(SimConnection& c, uint64_t id) {
    auto it = c.channels.find(id);
    return it == c.channels.end() ? nullptr : &it->second;
}

// A request to the server: sent when the connection exists; the answer would come as an event.
HostErrorCode request(State& s, uint64_t sch) { return s.connection(sch) ? 0 : kNoConnection; }

// Supplies the first two arguments of run, so the recorded name always matches the slot:
// ENTRY(getClientList) becomes slot::getClientList, "getClientList".
#define ENTRY(n) slot::n, #n

// ----- version, errors, memory, log -----

HostErrorCode e_getClientVersion(char** result) {
    return run(ENTRY(getClientVersion), {}, Mode::CanFail, [&](State& s) -> HostErrorCode {
        // The null check comes before handsOutNull, so a null out-pointer is reported even when
        // the host is set to hand out null.
        if (missing(s, result, "getClientVersion", "result")) return ERR_PARAM_INVALID;
        // When handsOutNull says so, the entry succeeds with 0 and allocates no text.
        if (s.handsOutNull(slot::getClientVersion, result)) return 0;
        *result = s.allocateText(s.world.clientVersion, "client version text (entry 0)");
        return 0;
    });
}

HostErrorCode e_getClientVersionNumber(uint64_t* result) {
    return run(ENTRY(getClientVersionNumber), {}, Mode::CanFail, [&](State& s) -> HostErrorCode {
        if (missing(s, result, "getClientVersionNumber", "result")) return ERR_PARAM_INVALID;
        *result = s.world.clientVersionNumber;
        return 0;
    });
}

// A code with no text in errorTexts still gets one: code 7 gives "error 7".
HostErrorCode e_lookupErrorMessage(HostErrorCode code, char** text) {
    return run(ENTRY(lookupErrorMessage), {{"code", num(code)}}, Mode::CanFail, [&](State& s) -> HostErrorCode {
        if (missing(s, text, "lookupErrorMessage", "text")) return ERR_PARAM_INVALID;
        auto it = s.world.errorTexts.find(code);
        std::string message = it != s.world.errorTexts.end() ? it->second : "error " + std::to_string(code);
        *text = s.allocateText(message, "error text of " + std::to_string(code) + " (entry 4)");
        return 0;
    });
}

void e_releaseHostMemory(void* p) {
    // NoResult, so no scripted code can replace the release; a trapped slot still keeps the memory
    // from being released.
    run(ENTRY(releaseHostMemory), {{"pointer", pointer(p)}}, Mode::NoResult, [&](State& s) -> HostErrorCode {
        s.release(p);
        return 0;
    });
}

HostErrorCode e_writeLogLine(const char* message, int32_t level, const char* channel, uint64_t logID) {
    return run(ENTRY(writeLogLine),
               {{"message", txt(message)}, {"level", num(level)}, {"channel", txt(channel)}, {"logID", num(logID)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   // Null message or channel pointers are printed as "(null)"; the result is 0
                   // unless a code is scripted.
                   if (s.echoLog) {
                       std::printf("%s(%d): %s\n", channel ? channel : "(null)", static_cast<int>(level),
                                   message ? message : "(null)");
                       std::fflush(stdout);
                   }
                   return 0;
               });
}

// ----- sound -----

HostErrorCode e_getPlaybackConfigValueAsFloat(uint64_t sch, const char* ident, float* result) {
    return run(ENTRY(getPlaybackConfigValueAsFloat), {{"sch", num(sch)}, {"ident", txt(ident)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getPlaybackConfigValueAsFloat", "result")) return ERR_PARAM_INVALID;
                   // Checks run in a fixed order: out-pointer, connection, ident, lookup; so an
                   // unknown connection is reported before a null ident.
                   if (!s.connection(sch)) return kNoConnection;
                   if (ident == nullptr) return ERR_PARAM_INVALID;
                   // The value is kept as text and parsed on each read, so a stored value that
                   // does not parse reads as 0.
                   auto it = s.world.playbackConfig.find(ident);
                   if (it == s.world.playbackConfig.end()) return kNotFound;
                   *result = static_cast<float>(toDouble(it->second));
                   return 0;
               });
}

HostErrorCode e_setPlaybackConfigValue(uint64_t sch, const char* ident, const char* value) {
    return run(ENTRY(setPlaybackConfigValue), {{"sch", num(sch)}, {"ident", txt(ident)}, {"value", txt(value)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   if (!s.connection(sch)) return kNoConnection;
                   if (ident == nullptr || value == nullptr) return ERR_PARAM_INVALID;
                   // Stored exactly as given, without parsing; a later float read parses it.
                   s.world.playbackConfig[ident] = value;
                   return 0;
               });
}

// The volume is recorded but not stored; the entry only checks that the connection and the client
// exist.
HostErrorCode e_setClientVolumeModifier(uint64_t sch, anyID clientID, float value) {
    return run(ENTRY(setClientVolumeModifier), {{"sch", num(sch)}, {"clientID", num(clientID)}, {"value", real(value)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   SimConnection* c = s.connection(sch);
                   if (!c) return kNoConnection;
                   return findClient(*c, clientID) ? 0 : kNoClient;
               });
}

HostErrorCode e_systemset3DListenerAttributes(uint64_t sch, const Vector3* position, const Vector3* forward,
                                              const Vector3* up) {
    // Like the other requests, this only needs the connection to exist; the vectors are kept only
    // in the record.
    return run(ENTRY(systemset3DListenerAttributes),
               {{"sch", num(sch)}, {"position", vector3(position)}, {"forward", vector3(forward)}, {"up", vector3(up)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_set3DWaveAttributes(uint64_t sch, uint64_t waveHandle, const Vector3* position) {
    return run(ENTRY(set3DWaveAttributes),
               {{"sch", num(sch)}, {"waveHandle", num(waveHandle)}, {"position", vector3(position)}}, Mode::CanFail,
               [&](State& s) { return request(s, sch); });
}

HostErrorCode e_systemset3DSettings(uint64_t sch, float distanceFactor, float rolloffScale) {
    return run(ENTRY(systemset3DSettings),
               {{"sch", num(sch)}, {"distanceFactor", real(distanceFactor)}, {"rolloffScale", real(rolloffScale)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_channelSet3DAttributes(uint64_t sch, anyID clientID, const Vector3* position) {
    return run(ENTRY(channelSet3DAttributes),
               {{"sch", num(sch)}, {"clientID", num(clientID)}, {"position", vector3(position)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   SimConnection* c = s.connection(sch);
                   if (!c) return kNoConnection;
                   return findClient(*c, clientID) ? 0 : kNoClient;
               });
}

// ----- requests to the server -----

HostErrorCode e_disconnectfromserver(uint64_t sch, const char* quitMessage) {
    // The connection is only marked disconnected: its clients and channels stay, and later lookups
    // still find it.
    return run(ENTRY(disconnectfromserver), {{"sch", num(sch)}, {"quitMessage", txt(quitMessage)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   SimConnection* c = s.connection(sch);
                   if (!c) return kNoConnection;
                   c->status = STATUS_DISCONNECTED;
                   return 0;
               });
}

// Server requests in this group change nothing in the simulated world: they succeed when the
// connection exists, and their arguments live only in the call record.
HostErrorCode e_requestClientMove(uint64_t sch, anyID clientID, uint64_t newChannelID, const char* password,
                                  const char* returnCode) {
    return run(ENTRY(requestClientMove),
               {{"sch", num(sch)},
                {"clientID", num(clientID)},
                {"newChannelID", num(newChannelID)},
                {"password", txt(password)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestClientVariables(uint64_t sch, anyID clientID, const char* returnCode) {
    return run(ENTRY(requestClientVariables),
               {{"sch", num(sch)}, {"clientID", num(clientID)}, {"returnCode", txt(returnCode)}}, Mode::CanFail,
               [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestClientKickFromChannel(uint64_t sch, anyID clientID, const char* kickReason,
                                             const char* returnCode) {
    return run(ENTRY(requestClientKickFromChannel),
               {{"sch", num(sch)}, {"clientID", num(clientID)}, {"kickReason", txt(kickReason)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestClientKickFromServer(uint64_t sch, anyID clientID, const char* kickReason,
                                            const char* returnCode) {
    return run(ENTRY(requestClientKickFromServer),
               {{"sch", num(sch)}, {"clientID", num(clientID)}, {"kickReason", txt(kickReason)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

// force is recorded as passed; the channel is not deleted and need not exist.
HostErrorCode e_requestChannelDelete(uint64_t sch, uint64_t channelID, int32_t force, const char* returnCode) {
    return run(ENTRY(requestChannelDelete),
               {{"sch", num(sch)}, {"channelID", num(channelID)}, {"force", num(force)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestChannelMove(uint64_t sch, uint64_t channelID, uint64_t newChannelParentID,
                                   uint64_t newChannelOrder, const char* returnCode) {
    return run(ENTRY(requestChannelMove),
               {{"sch", num(sch)},
                {"channelID", num(channelID)},
                {"newChannelParentID", num(newChannelParentID)},
                {"newChannelOrder", num(newChannelOrder)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestSendPrivateTextMsg(uint64_t sch, const char* message, anyID targetClientID,
                                          const char* returnCode) {
    return run(ENTRY(requestSendPrivateTextMsg),
               {{"sch", num(sch)}, {"message", txt(message)}, {"targetClientID", num(targetClientID)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestSendChannelTextMsg(uint64_t sch, const char* message, uint64_t targetChannelID,
                                          const char* returnCode) {
    return run(ENTRY(requestSendChannelTextMsg),
               {{"sch", num(sch)}, {"message", txt(message)}, {"targetChannelID", num(targetChannelID)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestSendServerTextMsg(uint64_t sch, const char* message, const char* returnCode) {
    return run(ENTRY(requestSendServerTextMsg),
               {{"sch", num(sch)}, {"message", txt(message)}, {"returnCode", txt(returnCode)}}, Mode::CanFail,
               [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestClientSetWhisperList(uint64_t sch, anyID clientID, const uint64_t* targetChannelIDArray,
                                            const anyID* targetClientIDArray, const char* returnCode) {
    // Both target lists are recorded up to their 0 terminator, so a 0 inside a list ends it early
    // in the record.
    return run(ENTRY(requestClientSetWhisperList),
               {{"sch", num(sch)},
                {"clientID", num(clientID)},
                {"targetChannelIDArray", zeroTerminated(targetChannelIDArray)},
                {"targetClientIDArray", zeroTerminated(targetClientIDArray)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

// A null channel array is recorded as Text() and still succeeds when the connection exists.
HostErrorCode e_requestChannelSubscribe(uint64_t sch, const uint64_t* channelIDArray, const char* returnCode) {
    return run(ENTRY(requestChannelSubscribe),
               {{"sch", num(sch)}, {"channelIDArray", zeroTerminated(channelIDArray)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestChannelSubscribeAll(uint64_t sch, const char* returnCode) {
    return run(ENTRY(requestChannelSubscribeAll), {{"sch", num(sch)}, {"returnCode", txt(returnCode)}}, Mode::CanFail,
               [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestChannelUnsubscribe(uint64_t sch, const uint64_t* channelIDArray, const char* returnCode) {
    return run(ENTRY(requestChannelUnsubscribe),
               {{"sch", num(sch)}, {"channelIDArray", zeroTerminated(channelIDArray)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestChannelUnsubscribeAll(uint64_t sch, const char* returnCode) {
    return run(ENTRY(requestChannelUnsubscribeAll), {{"sch", num(sch)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestChannelDescription(uint64_t sch, uint64_t channelID, const char* returnCode) {
    return run(ENTRY(requestChannelDescription),
               {{"sch", num(sch)}, {"channelID", num(channelID)}, {"returnCode", txt(returnCode)}}, Mode::CanFail,
               [&](State& s) { return request(s, sch); });
}

// Client ids are recorded up to the first 0 id; nobody is actually muted.
HostErrorCode e_requestMuteClients(uint64_t sch, const anyID* clientIDArray, const char* returnCode) {
    return run(ENTRY(requestMuteClients),
               {{"sch", num(sch)}, {"clientIDArray", zeroTerminated(clientIDArray)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestUnmuteClients(uint64_t sch, const anyID* clientIDArray, const char* returnCode) {
    return run(ENTRY(requestUnmuteClients),
               {{"sch", num(sch)}, {"clientIDArray", zeroTerminated(clientIDArray)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestClientPoke(uint64_t sch, anyID clientID, const char* message, const char* returnCode) {
    return run(ENTRY(requestClientPoke),
               {{"sch", num(sch)}, {"clientID", num(clientID)}, {"message", txt(message)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestClientIDs(uint64_t sch, const char* clientUniqueIdentifier, const char* returnCode) {
    return run(ENTRY(requestClientIDs),
               {{"sch", num(sch)}, {"clientUniqueIdentifier", txt(clientUniqueIdentifier)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_clientChatClosed(uint64_t sch, const char* clientUniqueIdentifier, anyID clientID,
                                 const char* returnCode) {
    return run(ENTRY(clientChatClosed),
               {{"sch", num(sch)},
                {"clientUniqueIdentifier", txt(clientUniqueIdentifier)},
                {"clientID", num(clientID)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_clientChatComposing(uint64_t sch, anyID clientID, const char* returnCode) {
    return run(ENTRY(clientChatComposing), {{"sch", num(sch)}, {"clientID", num(clientID)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestServerTemporaryPasswordAdd(uint64_t sch, const char* password, const char* description,
                                                  uint64_t duration, uint64_t targetChannelID,
                                                  const char* targetChannelPW, const char* returnCode) {
    return run(ENTRY(requestServerTemporaryPasswordAdd),
               {{"sch", num(sch)},
                {"password", txt(password)},
                {"description", txt(description)},
                {"duration", num(duration)},
                {"targetChannelID", num(targetChannelID)},
                {"targetChannelPW", txt(targetChannelPW)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestServerTemporaryPasswordDel(uint64_t sch, const char* password, const char* returnCode) {
    return run(ENTRY(requestServerTemporaryPasswordDel),
               {{"sch", num(sch)}, {"password", txt(password)}, {"returnCode", txt(returnCode)}}, Mode::CanFail,
               [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestServerTemporaryPasswordList(uint64_t sch, const char* returnCode) {
    return run(ENTRY(requestServerTemporaryPasswordList), {{"sch", num(sch)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

// ----- own client -----

HostErrorCode e_getClientID(uint64_t sch, anyID* result) {
    // An own client id of 0 means the connection has no own client yet, reported as kNotConnected
    // instead of handing out 0.
    return run(ENTRY(getClientID), {{"sch", num(sch)}}, Mode::CanFail, [&](State& s) -> HostErrorCode {
        if (missing(s, result, "getClientID", "result")) return ERR_PARAM_INVALID;
        SimConnection* c = s.connection(sch);
        if (!c) return kNoConnection;
        if (c->ownClient == 0) return kNotConnected;
        *result = c->ownClient;
        return 0;
    });
}

// The own client of a connection, or the error why there is none.
HostErrorCode ownClient(State& s, uint64_t sch, SimClient*& client) {
    SimConnection* c = s.connection(sch);
    if (!c) return kNoConnection;
    if (c->ownClient == 0) return kNotConnected;
    // operator[] adds a default client under the own id when none exists, so the own client is
    // always found once ownClient is non-zero.
    client = &c->clients[c->ownClient];
    return 0;
}

// A flag never set reads as 0; values beyond int32_t are cut by the cast.
HostErrorCode e_getClientSelfVariableAsInt(uint64_t sch, std::size_t flag, int32_t* result) {
    return run(ENTRY(getClientSelfVariableAsInt), {{"sch", num(sch)}, {"flag", num(flag)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getClientSelfVariableAsInt", "result")) return ERR_PARAM_INVALID;
                   SimClient* client = nullptr;
                   if (HostErrorCode error = ownClient(s, sch, client)) return error;
                   *result = static_cast<int32_t>(toInt(variable(client->variables, flag)));
                   return 0;
               });
}

HostErrorCode e_getClientSelfVariableAsString(uint64_t sch, std::size_t flag, char** result) {
    return run(ENTRY(getClientSelfVariableAsString), {{"sch", num(sch)}, {"flag", num(flag)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getClientSelfVariableAsString", "result")) return ERR_PARAM_INVALID;
                   // handsOutNull is checked before the connection, so that answer comes even for
                   // an unknown connection.
                   if (s.handsOutNull(slot::getClientSelfVariableAsString, result)) return 0;
                   SimClient* client = nullptr;
                   if (HostErrorCode error = ownClient(s, sch, client)) return error;
                   *result = s.allocateText(variable(client->variables, flag),
                                            "own client variable " + std::to_string(flag) + " (entry 75)");
                   return 0;
               });
}

HostErrorCode e_setClientSelfVariableAsInt(uint64_t sch, std::size_t flag, int32_t value) {
    return run(ENTRY(setClientSelfVariableAsInt), {{"sch", num(sch)}, {"flag", num(flag)}, {"value", num(value)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   SimClient* client = nullptr;
                   if (HostErrorCode error = ownClient(s, sch, client)) return error;
                   // Stored as decimal text, so -3 is kept as "-3" and reads back through either
                   // the int or the string getter.
                   client->variables[flag] = std::to_string(value);
                   return 0;
               });
}

HostErrorCode e_setClientSelfVariableAsString(uint64_t sch, std::size_t flag, const char* value) {
    return run(ENTRY(setClientSelfVariableAsString), {{"sch", num(sch)}, {"flag", num(flag)}, {"value", txt(value)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   // A null value is rejected before the connection is looked up, so it gives
                   // ERR_PARAM_INVALID even for an unknown connection.
                   if (value == nullptr) return ERR_PARAM_INVALID;
                   SimClient* client = nullptr;
                   if (HostErrorCode error = ownClient(s, sch, client)) return error;
                   client->variables[flag] = value;
                   return 0;
               });
}

// Nothing is flushed: the pending self updates already took effect when they were set.
HostErrorCode e_flushClientSelfUpdates(uint64_t sch, const char* returnCode) {
    return run(ENTRY(flushClientSelfUpdates), {{"sch", num(sch)}, {"returnCode", txt(returnCode)}}, Mode::CanFail,
               [&](State& s) { return request(s, sch); });
}

// ----- clients -----

template <typename Read>
HostErrorCode withClient(State& s, uint64_t sch, anyID clientID, Read&& read) {
    // The connection is checked before the client, so an unknown connection gives kNoConnection
    // whatever the client id; read runs only for a found client.
    SimConnection* c = s.connection(sch);
    if (!c) return kNoConnection;
    SimClient* client = findClient(*c, clientID);
    if (!client) return kNoClient;
    return read(*client);
}

HostErrorCode e_getClientVariableAsInt(uint64_t sch, anyID clientID, std::size_t flag, int32_t* result) {
    return run(ENTRY(getClientVariableAsInt), {{"sch", num(sch)}, {"clientID", num(clientID)}, {"flag", num(flag)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getClientVariableAsInt", "result")) return ERR_PARAM_INVALID;
                   return withClient(s, sch, clientID, [&](SimClient& client) -> HostErrorCode {
                       *result = static_cast<int32_t>(toInt(variable(client.variables, flag)));
                       return 0;
                   });
               });
}

// A stored negative value wraps through toUInt64, so "-1" reads as the largest uint64_t.
HostErrorCode e_getClientVariableAsUInt64(uint64_t sch, anyID clientID, std::size_t flag, uint64_t* result) {
    return run(ENTRY(getClientVariableAsUInt64), {{"sch", num(sch)}, {"clientID", num(clientID)}, {"flag", num(flag)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getClientVariableAsUInt64", "result")) return ERR_PARAM_INVALID;
                   return withClient(s, sch, clientID, [&](SimClient& client) -> HostErrorCode {
                       *result = toUInt64(variable(client.variables, flag));
                       return 0;
                   });
               });
}

HostErrorCode e_getClientVariableAsString(uint64_t sch, anyID clientID, std::size_t flag, char** result) {
    return run(ENTRY(getClientVariableAsString), {{"sch", num(sch)}, {"clientID", num(clientID)}, {"flag", num(flag)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getClientVariableAsString", "result")) return ERR_PARAM_INVALID;
                   // The null hand-out is decided before the client is looked up, so it answers
                   // even for unknown clients.
                   if (s.handsOutNull(slot::getClientVariableAsString, result)) return 0;
                   return withClient(s, sch, clientID, [&](SimClient& client) -> HostErrorCode {
                       *result = s.allocateText(variable(client.variables, flag),
                                                "client " + std::to_string(clientID) + " variable " +
                                                    std::to_string(flag) + " (entry 81)");
                       return 0;
                   });
               });
}

template <typename T>
T* allocateArray(State& s, const std::vector<T>& items, const std::string& what) {
    // One element more than the items, for the 0 terminator; with no items the array holds just
    // that 0.
    T* array = static_cast<T*>(s.allocate((items.size() + 1) * sizeof(T), what));
    std::copy(items.begin(), items.end(), array);
    // The terminating 0 lets the plug-in find the end: ids {3, 5} give the array 3, 5, 0.
    array[items.size()] = 0;
    return array;
}

HostErrorCode e_getClientList(uint64_t sch, anyID** result) {
    return run(ENTRY(getClientList), {{"sch", num(sch)}}, Mode::CanFail, [&](State& s) -> HostErrorCode {
        if (missing(s, result, "getClientList", "result")) return ERR_PARAM_INVALID;
        if (s.handsOutNull(slot::getClientList, result)) return 0;
        SimConnection* c = s.connection(sch);
        if (!c) return kNoConnection;
        std::vector<anyID> ids;
        // Ids come in the container's iteration order of c->clients.
        for (const auto& client : c->clients) ids.push_back(client.first);
        *result = allocateArray(s, ids, "client list (entry 82)");
        return 0;
    });
}

HostErrorCode e_getChannelOfClient(uint64_t sch, anyID clientID, uint64_t* result) {
    return run(ENTRY(getChannelOfClient), {{"sch", num(sch)}, {"clientID", num(clientID)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getChannelOfClient", "result")) return ERR_PARAM_INVALID;
                   return withClient(s, sch, clientID, [&](SimClient& client) -> HostErrorCode {
                       *result = client.channel;
                       return 0;
                   });
               });
}

// ----- channels -----

template <typename Read>
HostErrorCode withChannel(State& s, uint64_t sch, uint64_t channelID, Read&& read) {
    // The connection is checked before the channel, and read runs only for an existing channel;
    // the staging channel 0 is not reachable here.
    SimConnection* c = s.connection(sch);
    if (!c) return kNoConnection;
    SimChannel* channel = findChannel(*c, channelID);
    if (!channel) return kNoChannel;
    return read(*channel);
}

HostErrorCode e_getChannelVariableAsInt(uint64_t sch, uint64_t channelID, std::size_t flag, int32_t* result) {
    return run(ENTRY(getChannelVariableAsInt), {{"sch", num(sch)}, {"channelID", num(channelID)}, {"flag", num(flag)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getChannelVariableAsInt", "result")) return ERR_PARAM_INVALID;
                   return withChannel(s, sch, channelID, [&](SimChannel& channel) -> HostErrorCode {
                       *result = static_cast<int32_t>(toInt(variable(channel.variables, flag)));
                       return 0;
                   });
               });
}

HostErrorCode e_getChannelVariableAsUInt64(uint64_t sch, uint64_t channelID, std::size_t flag, uint64_t* result) {
    return run(ENTRY(getChannelVariableAsUInt64),
               {{"sch", num(sch)}, {"channelID", num(channelID)}, {"flag", num(flag)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getChannelVariableAsUInt64", "result")) return ERR_PARAM_INVALID;
                   return withChannel(s, sch, channelID, [&](SimChannel& channel) -> HostErrorCode {
                       *result = toUInt64(variable(channel.variables, flag));
                       return 0;
                   });
               });
}

// The label built here only names the allocation in the host's tracking; the value is the
// channel's stored text.
HostErrorCode e_getChannelVariableAsString(uint64_t sch, uint64_t channelID, std::size_t flag, char** result) {
    return run(ENTRY(getChannelVariableAsString),
               {{"sch", num(sch)}, {"channelID", num(channelID)}, {"flag", num(flag)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getChannelVariableAsString", "result")) return ERR_PARAM_INVALID;
                   if (s.handsOutNull(slot::getChannelVariableAsString, result)) return 0;
                   return withChannel(s, sch, channelID, [&](SimChannel& channel) -> HostErrorCode {
                       *result = s.allocateText(variable(channel.variables, flag),
                                                "channel " + std::to_string(channelID) + " variable " +
                                                    std::to_string(flag) + " (entry 86)");
                       return 0;
                   });
               });
}

HostErrorCode e_getChannelIDFromChannelNames(uint64_t sch, const char* const* channelNameArray, uint64_t* result) {
    // The names are read before run, so they are walked even when no host is active or the slot
    // traps.
    Args args{{"sch", num(sch)}};
    for (auto& arg : channelNameArgs(channelNameArray)) args.push_back(std::move(arg));
    return run(ENTRY(getChannelIDFromChannelNames), std::move(args),
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getChannelIDFromChannelNames", "result")) return ERR_PARAM_INVALID;
                   // A null array is rejected before the connection check, so it gives
                   // ERR_PARAM_INVALID even for an unknown connection.
                   if (channelNameArray == nullptr) return ERR_PARAM_INVALID;
                   std::size_t end = 0;
                   while (end < kMaxArray && channelNameArray[end] != nullptr && channelNameArray[end][0] != '\0') ++end;
                   // A list that reaches kMaxArray without an end skips this check; only a list
                   // ended by a null pointer is refused.
                   if (end < kMaxArray && channelNameArray[end] == nullptr) {
                       s.problem("entry getChannelIDFromChannelNames got a name array ended by a null pointer, "
                                 "not by the empty text");
                       return ERR_PARAM_INVALID;
                   }
                   SimConnection* c = s.connection(sch);
                   if (!c) return kNoConnection;
                   // The walk starts at the top, where channels have parent 0.
                   uint64_t parent = 0;
                   for (std::size_t i = 0; i < kMaxArray && channelNameArray[i] && channelNameArray[i][0]; ++i) {
                       // Each name must match a channel below the one found for the previous name,
                       // compared with that channel's variable 0: for {"Lobby", "Games", ""},
                       // Lobby under 0 (say id 4), then Games under 4 (say id 9), gives 9. Among
                       // equal siblings the first in iteration order wins.
                       auto it = std::find_if(c->channels.begin(), c->channels.end(), [&](const auto& channel) {
                           return channel.second.parent == parent &&
                                  variable(channel.second.variables, 0) == channelNameArray[i];
                       });
                       if (it == c->channels.end()) return kNoChannel;
                       parent = it->first;
                   }
                   // An array whose first item is already "" leaves parent at 0 and is reported as
                   // kNoChannel.
                   if (parent == 0) return kNoChannel;
                   *result = parent;
                   return 0;
               });
}

// Channel 0 is the channel being prepared for creation.
SimChannel* channelToChange(SimConnection& c, uint64_t channelID) {
    // Writes to channel 0 go to the staging channel, which flushChannelCreation later turns into a
    // real one.
    return channelID == 0 ? &c.newChannel : findChannel(c, channelID);
}

// Every value is stored as text, whatever its type; the caller converts it first.
template <typename T>
HostErrorCode setChannelVariable(State& s, uint64_t sch, uint64_t channelID, std::size_t flag, const T& value) {
    SimConnection* c = s.connection(sch);
    if (!c) return kNoConnection;
    SimChannel* channel = channelToChange(*c, channelID);
    if (!channel) return kNoChannel;
    channel->variables[flag] = value;
    return 0;
}

// Stored as decimal text, so a later string read sees "42" for 42.
HostErrorCode e_setChannelVariableAsInt(uint64_t sch, uint64_t channelID, std::size_t flag, int32_t value) {
    return run(ENTRY(setChannelVariableAsInt),
               {{"sch", num(sch)}, {"channelID", num(channelID)}, {"flag", num(flag)}, {"value", num(value)}},
               Mode::CanFail, [&](State& s) { return setChannelVariable(s, sch, channelID, flag, std::to_string(value)); });
}

HostErrorCode e_setChannelVariableAsUInt64(uint64_t sch, uint64_t channelID, std::size_t flag, uint64_t value) {
    return run(ENTRY(setChannelVariableAsUInt64),
               {{"sch", num(sch)}, {"channelID", num(channelID)}, {"flag", num(flag)}, {"value", num(value)}},
               Mode::CanFail, [&](State& s) { return setChannelVariable(s, sch, channelID, flag, std::to_string(value)); });
}

HostErrorCode e_setChannelVariableAsString(uint64_t sch, uint64_t channelID, std::size_t flag, const char* value) {
    return run(ENTRY(setChannelVariableAsString),
               {{"sch", num(sch)}, {"channelID", num(channelID)}, {"flag", num(flag)}, {"value", txt(value)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   // A null value is rejected before the connection check.
                   if (value == nullptr) return ERR_PARAM_INVALID;
                   return setChannelVariable(s, sch, channelID, flag, std::string(value));
               });
}

HostErrorCode e_flushChannelUpdates(uint64_t sch, uint64_t channelID, const char* returnCode) {
    return run(ENTRY(flushChannelUpdates), {{"sch", num(sch)}, {"channelID", num(channelID)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   // Only checks that the channel exists; the changes were stored when they were
                   // set. Channel 0 is not accepted here, unlike in the setters.
                   return withChannel(s, sch, channelID, [](SimChannel&) -> HostErrorCode { return 0; });
               });
}

// Makes the prepared channel 0 a real channel below the parent.
HostErrorCode createChannel(State& s, uint64_t sch, uint64_t parent) {
    SimConnection* c = s.connection(sch);
    if (!c) return kNoConnection;
    // Parent 0 means top level; any other parent must already exist.
    if (parent != 0 && !findChannel(*c, parent)) return kNoChannel;
    uint64_t id = s.world.nextChannelId;
    // nextChannelId is used when set and free; otherwise the new id is one above the last key of
    // the map, so with channels 1, 2 and 5 and no id set the new channel gets 6.
    if (id == 0 || c->channels.count(id)) id = c->channels.empty() ? 1 : c->channels.rbegin()->first + 1;
    // The preset id applies to one creation only.
    s.world.nextChannelId = 0;
    // The staging channel is copied with its variables, then reset, so the next creation starts
    // empty.
    SimChannel channel = c->newChannel;
    channel.parent = parent;
    // The new id is not returned to the caller; the plug-in must find the channel again, for
    // example by its name.
    c->channels[id] = channel;
    c->newChannel = SimChannel();
    return 0;
}

HostErrorCode e_flushChannelCreation(uint64_t sch, uint64_t channelParentID, const char* returnCode) {
    return run(ENTRY(flushChannelCreation),
               {{"sch", num(sch)}, {"channelParentID", num(channelParentID)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return createChannel(s, sch, channelParentID); });
}

// Creates exactly like a normal channel; this function is handed out by flushPrivateFunction
// instead of through the table.
HostErrorCode e_flushPrivateChannelCreation(uint64_t sch, uint64_t channelParentID, const char* returnCode) {
    return run(ENTRY(flushPrivateChannelCreation),
               {{"sch", num(sch)}, {"channelParentID", num(channelParentID)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return createChannel(s, sch, channelParentID); });
}

// With no channels the array holds only the 0 terminator.
HostErrorCode e_getChannelList(uint64_t sch, uint64_t** result) {
    return run(ENTRY(getChannelList), {{"sch", num(sch)}}, Mode::CanFail, [&](State& s) -> HostErrorCode {
        if (missing(s, result, "getChannelList", "result")) return ERR_PARAM_INVALID;
        if (s.handsOutNull(slot::getChannelList, result)) return 0;
        SimConnection* c = s.connection(sch);
        if (!c) return kNoConnection;
        std::vector<uint64_t> ids;
        for (const auto& channel : c->channels) ids.push_back(channel.first);
        *result = allocateArray(s, ids, "channel list (entry 93)");
        return 0;
    });
}

HostErrorCode e_getChannelClientList(uint64_t sch, uint64_t channelID, anyID** result) {
    return run(ENTRY(getChannelClientList), {{"sch", num(sch)}, {"channelID", num(channelID)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getChannelClientList", "result")) return ERR_PARAM_INVALID;
                   if (s.handsOutNull(slot::getChannelClientList, result)) return 0;
                   SimConnection* c = s.connection(sch);
                   if (!c) return kNoConnection;
                   // The channel must exist even though an empty channel gives just the 0
                   // terminator.
                   if (!findChannel(*c, channelID)) return kNoChannel;
                   std::vector<anyID> ids;
                   for (const auto& client : c->clients) {
                       if (client.second.channel == channelID) ids.push_back(client.first);
                   }
                   *result = allocateArray(s, ids, "client list of channel " + std::to_string(channelID) + " (entry 94)");
                   return 0;
               });
}

HostErrorCode e_getParentChannelOfChannel(uint64_t sch, uint64_t channelID, uint64_t* result) {
    return run(ENTRY(getParentChannelOfChannel), {{"sch", num(sch)}, {"channelID", num(channelID)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getParentChannelOfChannel", "result")) return ERR_PARAM_INVALID;
                   return withChannel(s, sch, channelID, [&](SimChannel& channel) -> HostErrorCode {
                       *result = channel.parent;
                       return 0;
                   });
               });
}

// ----- server connections -----

HostErrorCode e_getServerConnectionHandlerList(uint64_t** result) {
    return run(ENTRY(getServerConnectionHandlerList), {}, Mode::CanFail, [&](State& s) -> HostErrorCode {
        if (missing(s, result, "getServerConnectionHandlerList", "result")) return ERR_PARAM_INVALID;
        if (s.handsOutNull(slot::getServerConnectionHandlerList, result)) return 0;
        // Needs no connection id; it lists every connection of the simulated world.
        std::vector<uint64_t> ids;
        for (const auto& connection : s.world.connections) ids.push_back(connection.first);
        *result = allocateArray(s, ids, "server connection list (entry 96)");
        return 0;
    });
}

// Server variables belong to the connection, not to any client.
HostErrorCode e_getServerVariableAsInt(uint64_t sch, std::size_t flag, int32_t* result) {
    return run(ENTRY(getServerVariableAsInt), {{"sch", num(sch)}, {"flag", num(flag)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getServerVariableAsInt", "result")) return ERR_PARAM_INVALID;
                   SimConnection* c = s.connection(sch);
                   if (!c) return kNoConnection;
                   *result = static_cast<int32_t>(toInt(variable(c->serverVariables, flag)));
                   return 0;
               });
}

HostErrorCode e_getServerVariableAsUInt64(uint64_t sch, std::size_t flag, uint64_t* result) {
    return run(ENTRY(getServerVariableAsUInt64), {{"sch", num(sch)}, {"flag", num(flag)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getServerVariableAsUInt64", "result")) return ERR_PARAM_INVALID;
                   SimConnection* c = s.connection(sch);
                   if (!c) return kNoConnection;
                   *result = toUInt64(variable(c->serverVariables, flag));
                   return 0;
               });
}

HostErrorCode e_getServerVariableAsString(uint64_t sch, std::size_t flag, char** result) {
    return run(ENTRY(getServerVariableAsString), {{"sch", num(sch)}, {"flag", num(flag)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getServerVariableAsString", "result")) return ERR_PARAM_INVALID;
                   if (s.handsOutNull(slot::getServerVariableAsString, result)) return 0;
                   SimConnection* c = s.connection(sch);
                   if (!c) return kNoConnection;
                   *result = s.allocateText(variable(c->serverVariables, flag),
                                            "server variable " + std::to_string(flag) + " (entry 99)");
                   return 0;
               });
}

// Only checks the connection; the variables are not refreshed.
HostErrorCode e_requestServerVariables(uint64_t sch) {
    return run(ENTRY(requestServerVariables), {{"sch", num(sch)}}, Mode::CanFail, [&](State& s) { return request(s, sch); });
}

// The status is whatever disconnect or connect set last, for example STATUS_CONNECTING right after
// a connect.
HostErrorCode e_getConnectionStatus(uint64_t sch, int32_t* status) {
    return run(ENTRY(getConnectionStatus), {{"sch", num(sch)}}, Mode::CanFail, [&](State& s) -> HostErrorCode {
        if (missing(s, status, "getConnectionStatus", "status")) return ERR_PARAM_INVALID;
        SimConnection* c = s.connection(sch);
        if (!c) return kNoConnection;
        *status = c->status;
        return 0;
    });
}

// Connection variables come from the client's own connectionVariables, kept apart from its normal
// variables.
HostErrorCode e_getConnectionVariableAsUInt64(uint64_t sch, anyID clientID, std::size_t flag, uint64_t* result) {
    return run(ENTRY(getConnectionVariableAsUInt64),
               {{"sch", num(sch)}, {"clientID", num(clientID)}, {"flag", num(flag)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getConnectionVariableAsUInt64", "result")) return ERR_PARAM_INVALID;
                   return withClient(s, sch, clientID, [&](SimClient& client) -> HostErrorCode {
                       *result = toUInt64(variable(client.connectionVariables, flag));
                       return 0;
                   });
               });
}

// Stored text that does not parse reads as 0.0.
HostErrorCode e_getConnectionVariableAsDouble(uint64_t sch, anyID clientID, std::size_t flag, double* result) {
    return run(ENTRY(getConnectionVariableAsDouble),
               {{"sch", num(sch)}, {"clientID", num(clientID)}, {"flag", num(flag)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getConnectionVariableAsDouble", "result")) return ERR_PARAM_INVALID;
                   return withClient(s, sch, clientID, [&](SimClient& client) -> HostErrorCode {
                       *result = toDouble(variable(client.connectionVariables, flag));
                       return 0;
                   });
               });
}

HostErrorCode e_getConnectionVariableAsString(uint64_t sch, anyID clientID, std::size_t flag, char** result) {
    return run(ENTRY(getConnectionVariableAsString),
               {{"sch", num(sch)}, {"clientID", num(clientID)}, {"flag", num(flag)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getConnectionVariableAsString", "result")) return ERR_PARAM_INVALID;
                   if (s.handsOutNull(slot::getConnectionVariableAsString, result)) return 0;
                   return withClient(s, sch, clientID, [&](SimClient& client) -> HostErrorCode {
                       *result = s.allocateText(variable(client.connectionVariables, flag),
                                                "connection variable " + std::to_string(flag) + " (entry 104)");
                       return 0;
                   });
               });
}

// ----- more requests -----

HostErrorCode e_requestClientDBIDfromUID(uint64_t sch, const char* clientUniqueIdentifier, const char* returnCode) {
    return run(ENTRY(requestClientDBIDfromUID),
               {{"sch", num(sch)}, {"clientUniqueIdentifier", txt(clientUniqueIdentifier)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestClientNamefromUID(uint64_t sch, const char* clientUniqueIdentifier, const char* returnCode) {
    return run(ENTRY(requestClientNamefromUID),
               {{"sch", num(sch)}, {"clientUniqueIdentifier", txt(clientUniqueIdentifier)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestClientNamefromDBID(uint64_t sch, uint64_t clientDatabaseID, const char* returnCode) {
    return run(ENTRY(requestClientNamefromDBID),
               {{"sch", num(sch)}, {"clientDatabaseID", num(clientDatabaseID)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestClientEditDescription(uint64_t sch, anyID clientID, const char* clientDescription,
                                             const char* returnCode) {
    return run(ENTRY(requestClientEditDescription),
               {{"sch", num(sch)},
                {"clientID", num(clientID)},
                {"clientDescription", txt(clientDescription)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

// isTalker is only recorded; no client flag changes.
HostErrorCode e_requestClientSetIsTalker(uint64_t sch, anyID clientID, int32_t isTalker, const char* returnCode) {
    return run(ENTRY(requestClientSetIsTalker),
               {{"sch", num(sch)}, {"clientID", num(clientID)}, {"isTalker", num(isTalker)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestIsTalker(uint64_t sch, int32_t isTalkerRequest, const char* isTalkerRequestMessage,
                                const char* returnCode) {
    return run(ENTRY(requestIsTalker),
               {{"sch", num(sch)},
                {"isTalkerRequest", num(isTalkerRequest)},
                {"isTalkerRequestMessage", txt(isTalkerRequestMessage)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

// The command text is only recorded; no answer is produced.
HostErrorCode e_forwardQueryCommand(uint64_t sch, const char* command, const char* returnCode) {
    return run(ENTRY(forwardQueryCommand), {{"sch", num(sch)}, {"command", txt(command)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestMessageAdd(uint64_t sch, const char* toClientUID, const char* subject, const char* message,
                                  const char* returnCode) {
    return run(ENTRY(requestMessageAdd),
               {{"sch", num(sch)},
                {"toClientUID", txt(toClientUID)},
                {"subject", txt(subject)},
                {"message", txt(message)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestMessageDel(uint64_t sch, uint64_t messageID, const char* returnCode) {
    return run(ENTRY(requestMessageDel), {{"sch", num(sch)}, {"messageID", num(messageID)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestMessageGet(uint64_t sch, uint64_t messageID, const char* returnCode) {
    return run(ENTRY(requestMessageGet), {{"sch", num(sch)}, {"messageID", num(messageID)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestMessageList(uint64_t sch, const char* returnCode) {
    return run(ENTRY(requestMessageList), {{"sch", num(sch)}, {"returnCode", txt(returnCode)}}, Mode::CanFail,
               [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestMessageUpdateFlag(uint64_t sch, uint64_t messageID, int32_t flag, const char* returnCode) {
    return run(ENTRY(requestMessageUpdateFlag),
               {{"sch", num(sch)}, {"messageID", num(messageID)}, {"flag", num(flag)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_verifyServerPassword(uint64_t sch, const char* serverPassword, const char* returnCode) {
    return run(ENTRY(verifyServerPassword),
               {{"sch", num(sch)}, {"serverPassword", txt(serverPassword)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_verifyChannelPassword(uint64_t sch, uint64_t channelID, const char* channelPassword,
                                      const char* returnCode) {
    return run(ENTRY(verifyChannelPassword),
               {{"sch", num(sch)},
                {"channelID", num(channelID)},
                {"channelPassword", txt(channelPassword)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_banclient(uint64_t sch, anyID clientID, uint64_t timeInSeconds, const char* banReason,
                          const char* returnCode) {
    return run(ENTRY(banclient),
               {{"sch", num(sch)},
                {"clientID", num(clientID)},
                {"timeInSeconds", num(timeInSeconds)},
                {"banReason", txt(banReason)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

// All eight arguments are recorded; the simulated world stays as it was.
HostErrorCode e_banadd(uint64_t sch, const char* ipRegExp, const char* nameRegexp, const char* uniqueIdentity,
                       const char* myvxid, uint64_t timeInSeconds, const char* banReason, const char* returnCode) {
    return run(ENTRY(banadd),
               {{"sch", num(sch)},
                {"ipRegExp", txt(ipRegExp)},
                {"nameRegexp", txt(nameRegexp)},
                {"uniqueIdentity", txt(uniqueIdentity)},
                {"myvxid", txt(myvxid)},
                {"timeInSeconds", num(timeInSeconds)},
                {"banReason", txt(banReason)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_banclientdbid(uint64_t sch, uint64_t clientDBID, uint64_t timeInSeconds, const char* banReason,
                              const char* returnCode) {
    return run(ENTRY(banclientdbid),
               {{"sch", num(sch)},
                {"clientDBID", num(clientDBID)},
                {"timeInSeconds", num(timeInSeconds)},
                {"banReason", txt(banReason)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_bandel(uint64_t sch, uint64_t banID, const char* returnCode) {
    return run(ENTRY(bandel), {{"sch", num(sch)}, {"banID", num(banID)}, {"returnCode", txt(returnCode)}}, Mode::CanFail,
               [&](State& s) { return request(s, sch); });
}

HostErrorCode e_bandelall(uint64_t sch, const char* returnCode) {
    return run(ENTRY(bandelall), {{"sch", num(sch)}, {"returnCode", txt(returnCode)}}, Mode::CanFail,
               [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestBanList(uint64_t sch, uint64_t start, uint32_t duration, const char* returnCode) {
    return run(ENTRY(requestBanList),
               {{"sch", num(sch)}, {"start", num(start)}, {"duration", num(duration)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestComplainAdd(uint64_t sch, uint64_t targetClientDatabaseID, const char* complainReason,
                                   const char* returnCode) {
    return run(ENTRY(requestComplainAdd),
               {{"sch", num(sch)},
                {"targetClientDatabaseID", num(targetClientDatabaseID)},
                {"complainReason", txt(complainReason)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestComplainDel(uint64_t sch, uint64_t targetClientDatabaseID, uint64_t fromClientDatabaseID,
                                   const char* returnCode) {
    return run(ENTRY(requestComplainDel),
               {{"sch", num(sch)},
                {"targetClientDatabaseID", num(targetClientDatabaseID)},
                {"fromClientDatabaseID", num(fromClientDatabaseID)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestComplainDelAll(uint64_t sch, uint64_t targetClientDatabaseID, const char* returnCode) {
    return run(ENTRY(requestComplainDelAll),
               {{"sch", num(sch)}, {"targetClientDatabaseID", num(targetClientDatabaseID)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_requestComplainList(uint64_t sch, uint64_t targetClientDatabaseID, const char* returnCode) {
    return run(ENTRY(requestComplainList),
               {{"sch", num(sch)}, {"targetClientDatabaseID", num(targetClientDatabaseID)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_grantChannelClientPermissions(uint64_t sch, uint64_t channelID, uint64_t clientDatabaseID,
                                              const uint32_t* permissionIDArray, const int32_t* permissionValueArray,
                                              int32_t arraySize, const char* returnCode) {
    // Both arrays are read with arraySize items, and a negative or zero size records them as empty
    // strings.
    return run(ENTRY(grantChannelClientPermissions),
               {{"sch", num(sch)},
                {"channelID", num(channelID)},
                {"clientDatabaseID", num(clientDatabaseID)},
                {"permissionIDArray", counted(permissionIDArray, arraySize)},
                {"permissionValueArray", counted(permissionValueArray, arraySize)},
                {"arraySize", num(arraySize)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

// Only the permission ids and their count are recorded; nothing is revoked.
HostErrorCode e_revokeChannelClientPermissions(uint64_t sch, uint64_t channelID, uint64_t clientDatabaseID,
                                               const uint32_t* permissionIDArray, int32_t arraySize,
                                               const char* returnCode) {
    return run(ENTRY(revokeChannelClientPermissions),
               {{"sch", num(sch)},
                {"channelID", num(channelID)},
                {"clientDatabaseID", num(clientDatabaseID)},
                {"permissionIDArray", counted(permissionIDArray, arraySize)},
                {"arraySize", num(arraySize)},
                {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

HostErrorCode e_privilegeKeyUse(uint64_t sch, const char* tokenKey, const char* returnCode) {
    return run(ENTRY(privilegeKeyUse), {{"sch", num(sch)}, {"tokenKey", txt(tokenKey)}, {"returnCode", txt(returnCode)}},
               Mode::CanFail, [&](State& s) { return request(s, sch); });
}

// ----- property names -----

HostErrorCode propertyFlag(State& s, const std::map<std::string, std::size_t>& table, const char* name,
                           std::size_t* flag, const char* entry) {
    // The out-pointer is checked before the name, so a null flag pointer gives ERR_PARAM_INVALID
    // and queues a problem.
    if (missing(s, flag, entry, "flag")) return ERR_PARAM_INVALID;
    if (name == nullptr) return ERR_PARAM_INVALID;
    auto it = table.find(name);
    // An unknown name leaves *flag untouched and returns kNotFound.
    if (it == table.end()) return kNotFound;
    *flag = it->second;
    return 0;
}

// Looks the name up in the client property table only; the channel and server entries below use
// their own tables.
HostErrorCode e_clientPropertyFlagByName(const char* name, std::size_t* flag) {
    return run(ENTRY(clientPropertyFlagByName), {{"name", txt(name)}}, Mode::CanFail, [&](State& s) {
        return propertyFlag(s, s.world.clientProperties, name, flag, "clientPropertyFlagByName");
    });
}

HostErrorCode e_channelPropertyFlagByName(const char* name, std::size_t* flag) {
    return run(ENTRY(channelPropertyFlagByName), {{"name", txt(name)}}, Mode::CanFail, [&](State& s) {
        return propertyFlag(s, s.world.channelProperties, name, flag, "channelPropertyFlagByName");
    });
}

HostErrorCode e_serverPropertyFlagByName(const char* name, std::size_t* flag) {
    return run(ENTRY(serverPropertyFlagByName), {{"name", txt(name)}}, Mode::CanFail, [&](State& s) {
        return propertyFlag(s, s.world.serverProperties, name, flag, "serverPropertyFlagByName");
    });
}

// ----- folders, current connection, connect info, return codes -----

void e_queryConfigFolder(char* path, std::size_t maxLen) {
    run(ENTRY(queryConfigFolder), {{"maxLen", num(maxLen)}}, Mode::NoResult, [&](State& s) -> HostErrorCode {
        // The entry returns nothing, so a null path can only be reported as a problem.
        if (missing(s, path, "queryConfigFolder", "path")) return 0;
        // Both the text and the limit maxLen go to writeBuffer, which decides how the text is
        // fitted.
        s.writeBuffer(path, maxLen, s.configFolder);
        return 0;
    });
}

void e_queryPluginFolder(char* path, std::size_t maxLen, const char* pluginID) {
    run(ENTRY(queryPluginFolder), {{"maxLen", num(maxLen)}, {"pluginID", txt(pluginID)}}, Mode::NoResult,
        [&](State& s) -> HostErrorCode {
            if (missing(s, path, "queryPluginFolder", "path")) return 0;
            s.writeBuffer(path, maxLen, s.pluginFolder);
            return 0;
        });
}

uint64_t e_getCurrentServerConnectionHandlerID() {
    // Stays 0 when the body does not run, for example with no active host or a trapped slot.
    uint64_t current = 0;
    // run's result is an error code, so the connection id comes back through this captured
    // variable.
    run(ENTRY(getCurrentServerConnectionHandlerID), {}, Mode::NoResult, [&](State& s) -> HostErrorCode {
        current = s.world.currentConnection;
        return 0;
    });
    return current;
}

HostErrorCode e_getServerConnectInfo(uint64_t sch, char* host, uint16_t* port, char* password, std::size_t maxLen) {
    return run(ENTRY(getServerConnectInfo), {{"sch", num(sch)}, {"maxLen", num(maxLen)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   // All three out-pointers are checked before the connection, so any null one
                   // fails without touching the others.
                   if (missing(s, host, "getServerConnectInfo", "host") || missing(s, port, "getServerConnectInfo", "port") ||
                       missing(s, password, "getServerConnectInfo", "password"))
                       return ERR_PARAM_INVALID;
                   SimConnection* c = s.connection(sch);
                   if (!c) return kNoConnection;
                   // Host and password share the one maxLen.
                   s.writeBuffer(host, maxLen, c->host);
                   s.writeBuffer(password, maxLen, c->password);
                   *port = c->port;
                   return 0;
               });
}

HostErrorCode e_getChannelConnectInfo(uint64_t sch, uint64_t channelID, char* path, char* password, std::size_t maxLen) {
    return run(ENTRY(getChannelConnectInfo), {{"sch", num(sch)}, {"channelID", num(channelID)}, {"maxLen", num(maxLen)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   if (missing(s, path, "getChannelConnectInfo", "path") ||
                       missing(s, password, "getChannelConnectInfo", "password"))
                       return ERR_PARAM_INVALID;
                   SimConnection* c = s.connection(sch);
                   if (!c) return kNoConnection;
                   SimChannel* channel = findChannel(*c, channelID);
                   if (!channel) return kNoChannel;
                   // The path of names from the top, joined by "/".
                   std::string fullPath = variable(channel->variables, 0);
                   // Walks up through the parents, putting each name in front: channel "B" below
                   // "A" below the top gives "A/B".
                   uint64_t parent = channel->parent;
                   // The depth limit ends the walk after kMaxArray steps even if parents form a
                   // loop.
                   for (std::size_t depth = 0; parent != 0 && depth < kMaxArray; ++depth) {
                       SimChannel* above = findChannel(*c, parent);
                       // A parent that no longer exists ends the path there instead of failing.
                       if (!above) break;
                       fullPath = variable(above->variables, 0) + "/" + fullPath;
                       parent = above->parent;
                   }
                   s.writeBuffer(path, maxLen, fullPath);
                   s.writeBuffer(password, maxLen, channel->password);
                   return 0;
               });
}

void e_makeReturnCodePrefix(const char* pluginID, char* buffer, std::size_t maxLen) {
    run(ENTRY(makeReturnCodePrefix), {{"pluginID", txt(pluginID)}, {"maxLen", num(maxLen)}}, Mode::NoResult,
        [&](State& s) -> HostErrorCode {
            if (missing(s, buffer, "makeReturnCodePrefix", "buffer")) return 0;
            // A prefix set in the world wins; otherwise it is built from the plug-in id: "demo"
            // gives "rcdemo_", and a null id gives "rc_".
            std::string prefix = s.world.returnCodePrefix;
            if (prefix.empty()) prefix = std::string("rc") + (pluginID ? pluginID : "") + "_";
            s.writeBuffer(buffer, maxLen, prefix);
            return 0;
        });
}

// The build number is the connection's stored value, available without a server round trip.
HostErrorCode e_serverBuildNumber(uint64_t sch, uint64_t* build) {
    return run(ENTRY(serverBuildNumber), {{"sch", num(sch)}}, Mode::CanFail, [&](State& s) -> HostErrorCode {
        if (missing(s, build, "serverBuildNumber", "build")) return ERR_PARAM_INVALID;
        SimConnection* c = s.connection(sch);
        if (!c) return kNoConnection;
        *build = c->buildNumber;
        return 0;
    });
}

HostErrorCode e_getClientDisplayName(uint64_t sch, anyID clientID, char* result, std::size_t maxLen) {
    return run(ENTRY(getClientDisplayName), {{"sch", num(sch)}, {"clientID", num(clientID)}, {"maxLen", num(maxLen)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getClientDisplayName", "result")) return ERR_PARAM_INVALID;
                   return withClient(s, sch, clientID, [&](SimClient& client) -> HostErrorCode {
                       // Without an explicit display name the client's variable 1 is used, and
                       // with neither the empty text is written.
                       s.writeBuffer(result, maxLen,
                                     client.displayName.empty() ? variable(client.variables, 1) : client.displayName);
                       return 0;
                   });
               });
}

// ----- bookmarks, profiles, connecting -----

BookmarkList* bookmarkList(State& s, const std::vector<SimBookmark>& items, int depth) {
    // The list is one block: the header up to items plus one BookmarkItem per bookmark; with no
    // bookmarks only the header is allocated.
    const std::size_t size = offsetof(BookmarkList, items) + items.size() * sizeof(BookmarkItem);
    auto* list = static_cast<BookmarkList*>(s.allocate(size, "bookmark list (entry 202)"));
    list->count = static_cast<int32_t>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        BookmarkItem& item = list->items[i];
        // Every name, uuid and sub-list is a separate allocation, so the plug-in gets a tree of
        // pieces that all belong to this call.
        item.name = s.allocateText(items[i].name, "bookmark name '" + items[i].name + "' (entry 202)");
        item.isFolder = items[i].isFolder ? 1 : 0;
        if (items[i].isFolder) {
            // Deeper nesting throws; run turns that into ERR_PARAM_INVALID and gives back every
            // piece allocated so far in this call.
            if (depth > 64) throw std::runtime_error("bookmark folders nested too deep");
            item.content = bookmarkList(s, items[i].children, depth + 1);
        } else {
            // A plain bookmark carries its uuid as content, where a folder carries its sub-list.
            item.content = s.allocateText(items[i].uuid, "bookmark uuid '" + items[i].uuid + "' (entry 202)");
        }
    }
    return list;
}

HostErrorCode e_getbookmarklist(BookmarkList** result) {
    return run(ENTRY(getbookmarklist), {}, Mode::CanFail, [&](State& s) -> HostErrorCode {
        if (missing(s, result, "getbookmarklist", "result")) return ERR_PARAM_INVALID;
        // The tree is built only after both checks.
        if (s.handsOutNull(slot::getbookmarklist, result)) return 0;
        *result = bookmarkList(s, s.world.bookmarks, 0);
        return 0;
    });
}

HostErrorCode e_getprofilelist(int32_t kind, int32_t* defaultIndex, char*** result) {
    return run(ENTRY(getprofilelist), {{"kind", num(kind)}}, Mode::CanFail, [&](State& s) -> HostErrorCode {
        // Both out-pointers are checked, and reported, before anything else.
        if (missing(s, defaultIndex, "getprofilelist", "defaultIndex") || missing(s, result, "getprofilelist", "names"))
            return ERR_PARAM_INVALID;
        if (s.handsOutNull(slot::getprofilelist, result)) return 0;
        // Only kinds 0 to 4 exist; any other kind gives kNotFound, but only after the handsOutNull
        // check.
        if (kind < 0 || kind > 4) return kNotFound;
        const SimProfiles& profiles = s.world.profiles[kind];
        // One slot per name plus a null pointer at the end; with no names the array holds just
        // that null.
        auto** list = static_cast<char**>(
            s.allocate((profiles.names.size() + 1) * sizeof(char*), "profile list of kind " + std::to_string(kind) + " (entry 203)"));
        for (std::size_t i = 0; i < profiles.names.size(); ++i) {
            list[i] = s.allocateText(profiles.names[i], "profile name '" + profiles.names[i] + "' (entry 203)");
        }
        // The null pointer ends the list for the plug-in; defaultIndex and result are written only
        // after the whole list is built.
        list[profiles.names.size()] = nullptr;
        *defaultIndex = profiles.defaultIndex;
        *result = list;
        return 0;
    });
}

// The connection a connect uses: tab 0 a new one, 1 the current one, 2 a new one if the current one is
// connected. A new connection becomes the current one.
HostErrorCode connectTab(State& s, int32_t tab, const std::string& address, const std::string& password, uint64_t& id) {
    // Tabs outside 0 to 2 fail before any connection is made or changed.
    if (tab < 0 || tab > 2) return ERR_PARAM_INVALID;
    World& w = s.world;
    SimConnection* current = s.connection(w.currentConnection);
    // Without a current connection every tab makes a new one; tab 1 always reuses the current
    // connection and tab 2 reuses it only while it is disconnected.
    bool reuse = current && (tab == 1 || (tab == 2 && current->status == STATUS_DISCONNECTED));
    if (reuse) {
        id = w.currentConnection;
    } else {
        id = w.nextConnectionId;
        // Same choice as for channels: nextConnectionId when set and free, else one above the last
        // key. With connection 1 connected and current, tab 2 gets id 2.
        if (id == 0 || w.connections.count(id)) id = w.connections.empty() ? 1 : w.connections.rbegin()->first + 1;
        // The preset id applies to one new connection only.
        w.nextConnectionId = 0;
        w.connections[id] = SimConnection();
        w.connections[id].status = STATUS_DISCONNECTED;
    }
    SimConnection& c = w.connections[id];
    // Reused or new, the connection is marked connecting and gets the new address and password,
    // replacing the old ones.
    c.status = STATUS_CONNECTING;
    c.host = address;
    c.password = password;
    // The connection used always becomes the current one, also when it was reused.
    w.currentConnection = id;
    return 0;
}

HostErrorCode e_guiconnect(int32_t tab, const char* serverLabel, const char* serverAddress, const char* serverPassword,
                           const char* nickname, const char* channel, const char* channelPassword,
                           const char* captureProfile, const char* playbackProfile, const char* hotkeyProfile,
                           const char* soundProfile, const char* userIdentity, const char* oneTimeKey,
                           const char* phoneticName, uint64_t* scHandlerID) {
    return run(ENTRY(guiconnect),
               {{"tab", num(tab)},
                {"serverLabel", txt(serverLabel)},
                {"serverAddress", txt(serverAddress)},
                {"serverPassword", txt(serverPassword)},
                {"nickname", txt(nickname)},
                {"channel", txt(channel)},
                {"channelPassword", txt(channelPassword)},
                {"captureProfile", txt(captureProfile)},
                {"playbackProfile", txt(playbackProfile)},
                {"hotkeyProfile", txt(hotkeyProfile)},
                {"soundProfile", txt(soundProfile)},
                {"userIdentity", txt(userIdentity)},
                {"oneTimeKey", txt(oneTimeKey)},
                {"phoneticName", txt(phoneticName)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   if (missing(s, scHandlerID, "guiconnect", "scHandlerID")) return ERR_PARAM_INVALID;
                   // Only the address is required; every other text is kept just in the call
                   // record.
                   if (serverAddress == nullptr) return ERR_PARAM_INVALID;
                   uint64_t id = 0;
                   // A null password becomes the empty text.
                   if (HostErrorCode error = connectTab(s, tab, serverAddress, serverPassword ? serverPassword : "", id))
                       return error;
                   *scHandlerID = id;
                   return 0;
               });
}

const SimBookmark* findBookmark(const std::vector<SimBookmark>& items, const std::string& uuid, int depth = 0) {
    // The depth limit returns nullptr for trees nested beyond it instead of recursing further.
    if (depth > 64) return nullptr;
    for (const SimBookmark& item : items) {
        // Depth first: a folder's contents are searched before its later siblings, and a folder's
        // own uuid is never matched.
        if (item.isFolder) {
            if (const SimBookmark* found = findBookmark(item.children, uuid, depth + 1)) return found;
        } else if (item.uuid == uuid) {
            return &item;
        }
    }
    return nullptr;
}

HostErrorCode e_guiconnectbookmark(int32_t tab, const char* bookmarkuuid, uint64_t* scHandlerID) {
    return run(ENTRY(guiconnectbookmark), {{"tab", num(tab)}, {"bookmarkuuid", txt(bookmarkuuid)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, scHandlerID, "guiconnectbookmark", "scHandlerID")) return ERR_PARAM_INVALID;
                   if (bookmarkuuid == nullptr) return ERR_PARAM_INVALID;
                   // With duplicate uuids the first one found depth first wins.
                   const SimBookmark* bookmark = findBookmark(s.world.bookmarks, bookmarkuuid);
                   if (!bookmark) return kNotFound;
                   uint64_t id = 0;
                   // The bookmark's name serves as the address, with an empty password.
                   if (HostErrorCode error = connectTab(s, tab, bookmark->name, "", id)) return error;
                   *scHandlerID = id;
                   return 0;
               });
}

HostErrorCode e_createbookmark(const char* bookmarkuuid, const char* serverLabel, const char* serverAddress,
                               const char* serverPassword, const char* nickname, const char* channel,
                               const char* channelPassword, const char* captureProfile, const char* playbackProfile,
                               const char* hotkeyProfile, const char* soundProfile, const char* userIdentity,
                               const char* oneTimeKey, const char* phoneticName) {
    return run(ENTRY(createbookmark),
               {{"bookmarkuuid", txt(bookmarkuuid)},
                {"serverLabel", txt(serverLabel)},
                {"serverAddress", txt(serverAddress)},
                {"serverPassword", txt(serverPassword)},
                {"nickname", txt(nickname)},
                {"channel", txt(channel)},
                {"channelPassword", txt(channelPassword)},
                {"captureProfile", txt(captureProfile)},
                {"playbackProfile", txt(playbackProfile)},
                {"hotkeyProfile", txt(hotkeyProfile)},
                {"soundProfile", txt(soundProfile)},
                {"userIdentity", txt(userIdentity)},
                {"oneTimeKey", txt(oneTimeKey)},
                {"phoneticName", txt(phoneticName)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   // Only the uuid and label are required; the other texts are only recorded.
                   if (bookmarkuuid == nullptr || serverLabel == nullptr) return ERR_PARAM_INVALID;
                   // Always appended at the top level, never into a folder; a duplicate uuid is
                   // allowed, and lookups then find the earlier one.
                   s.world.bookmarks.push_back(SimBookmark{serverLabel, false, bookmarkuuid, {}});
                   return 0;
               });
}

// The connection check comes before the null name check, so a null name on an unknown connection
// gives kNoConnection.
HostErrorCode e_getPermissionIDByName(uint64_t sch, const char* permissionName, uint32_t* result) {
    return run(ENTRY(getPermissionIDByName), {{"sch", num(sch)}, {"permissionName", txt(permissionName)}}, Mode::CanFail,
               [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getPermissionIDByName", "result")) return ERR_PARAM_INVALID;
                   if (!s.connection(sch)) return kNoConnection;
                   if (permissionName == nullptr) return ERR_PARAM_INVALID;
                   auto it = s.world.permissionIds.find(permissionName);
                   if (it == s.world.permissionIds.end()) return kNotFound;
                   *result = it->second;
                   return 0;
               });
}

// Needed permissions are looked up by name in one table shared by all connections; the connection
// is only checked for existence.
HostErrorCode e_getClientNeededPermission(uint64_t sch, const char* permissionName, int32_t* result) {
    return run(ENTRY(getClientNeededPermission), {{"sch", num(sch)}, {"permissionName", txt(permissionName)}},
               Mode::CanFail, [&](State& s) -> HostErrorCode {
                   if (missing(s, result, "getClientNeededPermission", "result")) return ERR_PARAM_INVALID;
                   if (!s.connection(sch)) return kNoConnection;
                   if (permissionName == nullptr) return ERR_PARAM_INVALID;
                   auto it = s.world.neededPermissions.find(permissionName);
                   if (it == s.world.neededPermissions.end()) return kNotFound;
                   *result = it->second;
                   return 0;
               });
}

// Only recorded; hotkey events change nothing.
void e_reportHotkeyEvent(const char* pluginID, const char* keyIdentifier, int32_t released) {
    run(ENTRY(reportHotkeyEvent), {{"pluginID", txt(pluginID)}, {"keyIdentifier", txt(keyIdentifier)}, {"released", num(released)}},
        Mode::NoResult, [](State&) -> HostErrorCode { return 0; });
}

// ----- reserved slots -----

template <int N>
uint64_t reservedEntry() {
    // One instantiation per slot number, so a trapped call reports which slot was hit;
    // Mode::Reserved makes it trap every time.
    return run(N, "reserved", {}, Mode::Reserved, [](State&) -> HostErrorCode { return 0; });
}

using Slot = void (*)(void);

// The fold expression stores reservedEntry<N> into slots[N] for every N of the sequence, filling
// the whole array.
template <std::size_t... N>
void fillReserved(Slot* slots, std::index_sequence<N...>) {
    ((slots[N] = reinterpret_cast<Slot>(&reservedEntry<static_cast<int>(N)>)), ...);
}

}  // namespace

HostFunctionTable buildTable() {
    // One function pointer per slot of the table.
    Slot slots[slot::count];
    // Every slot starts as a trap, so any slot not assigned below reports itself when called.
    fillReserved(slots, std::make_index_sequence<slot::count>{});
    HostFunctionTable table;
    // The copy below is valid only because the table is exactly slot::count pointers; this
    // assertion fails the build otherwise.
    static_assert(sizeof(slots) == sizeof(table), "one pointer per slot");
    // memcpy copies the pointers into the table as raw bytes, since the table's members have their
    // own function types.
    std::memcpy(static_cast<void*>(&table), slots, sizeof table);

    // From here each implemented entry replaces its trap; a slot named here never traps unless
    // trapped slots are set in the state.
    table.getClientVersion = &e_getClientVersion;
    table.getClientVersionNumber = &e_getClientVersionNumber;
    table.lookupErrorMessage = &e_lookupErrorMessage;
    table.releaseHostMemory = &e_releaseHostMemory;
    table.writeLogLine = &e_writeLogLine;
    table.getPlaybackConfigValueAsFloat = &e_getPlaybackConfigValueAsFloat;
    table.setPlaybackConfigValue = &e_setPlaybackConfigValue;
    table.setClientVolumeModifier = &e_setClientVolumeModifier;
    table.systemset3DListenerAttributes = &e_systemset3DListenerAttributes;
    table.set3DWaveAttributes = &e_set3DWaveAttributes;
    table.systemset3DSettings = &e_systemset3DSettings;
    table.channelSet3DAttributes = &e_channelSet3DAttributes;
    table.disconnectfromserver = &e_disconnectfromserver;
    table.requestClientMove = &e_requestClientMove;
    table.requestClientVariables = &e_requestClientVariables;
    table.requestClientKickFromChannel = &e_requestClientKickFromChannel;
    table.requestClientKickFromServer = &e_requestClientKickFromServer;
    table.requestChannelDelete = &e_requestChannelDelete;
    table.requestChannelMove = &e_requestChannelMove;
    table.requestSendPrivateTextMsg = &e_requestSendPrivateTextMsg;
    table.requestSendChannelTextMsg = &e_requestSendChannelTextMsg;
    table.requestSendServerTextMsg = &e_requestSendServerTextMsg;
    table.requestClientSetWhisperList = &e_requestClientSetWhisperList;
    table.requestChannelSubscribe = &e_requestChannelSubscribe;
    table.requestChannelSubscribeAll = &e_requestChannelSubscribeAll;
    table.requestChannelUnsubscribe = &e_requestChannelUnsubscribe;
    table.requestChannelUnsubscribeAll = &e_requestChannelUnsubscribeAll;
    table.requestChannelDescription = &e_requestChannelDescription;
    table.requestMuteClients = &e_requestMuteClients;
    table.requestUnmuteClients = &e_requestUnmuteClients;
    table.requestClientPoke = &e_requestClientPoke;
    table.requestClientIDs = &e_requestClientIDs;
    table.clientChatClosed = &e_clientChatClosed;
    table.clientChatComposing = &e_clientChatComposing;
    table.requestServerTemporaryPasswordAdd = &e_requestServerTemporaryPasswordAdd;
    table.requestServerTemporaryPasswordDel = &e_requestServerTemporaryPasswordDel;
    table.requestServerTemporaryPasswordList = &e_requestServerTemporaryPasswordList;
    table.getClientID = &e_getClientID;
    table.getClientSelfVariableAsInt = &e_getClientSelfVariableAsInt;
    table.getClientSelfVariableAsString = &e_getClientSelfVariableAsString;
    table.setClientSelfVariableAsInt = &e_setClientSelfVariableAsInt;
    table.setClientSelfVariableAsString = &e_setClientSelfVariableAsString;
    table.flushClientSelfUpdates = &e_flushClientSelfUpdates;
    table.getClientVariableAsInt = &e_getClientVariableAsInt;
    table.getClientVariableAsUInt64 = &e_getClientVariableAsUInt64;
    table.getClientVariableAsString = &e_getClientVariableAsString;
    table.getClientList = &e_getClientList;
    table.getChannelOfClient = &e_getChannelOfClient;
    table.getChannelVariableAsInt = &e_getChannelVariableAsInt;
    table.getChannelVariableAsUInt64 = &e_getChannelVariableAsUInt64;
    table.getChannelVariableAsString = &e_getChannelVariableAsString;
    table.getChannelIDFromChannelNames = &e_getChannelIDFromChannelNames;
    table.setChannelVariableAsInt = &e_setChannelVariableAsInt;
    table.setChannelVariableAsUInt64 = &e_setChannelVariableAsUInt64;
    table.setChannelVariableAsString = &e_setChannelVariableAsString;
    table.flushChannelUpdates = &e_flushChannelUpdates;
    table.flushChannelCreation = &e_flushChannelCreation;
    table.getChannelList = &e_getChannelList;
    table.getChannelClientList = &e_getChannelClientList;
    table.getParentChannelOfChannel = &e_getParentChannelOfChannel;
    table.getServerConnectionHandlerList = &e_getServerConnectionHandlerList;
    table.getServerVariableAsInt = &e_getServerVariableAsInt;
    table.getServerVariableAsUInt64 = &e_getServerVariableAsUInt64;
    table.getServerVariableAsString = &e_getServerVariableAsString;
    table.requestServerVariables = &e_requestServerVariables;
    table.getConnectionStatus = &e_getConnectionStatus;
    table.getConnectionVariableAsUInt64 = &e_getConnectionVariableAsUInt64;
    table.getConnectionVariableAsDouble = &e_getConnectionVariableAsDouble;
    table.getConnectionVariableAsString = &e_getConnectionVariableAsString;
    table.requestClientDBIDfromUID = &e_requestClientDBIDfromUID;
    table.requestClientNamefromUID = &e_requestClientNamefromUID;
    table.requestClientNamefromDBID = &e_requestClientNamefromDBID;
    table.requestClientEditDescription = &e_requestClientEditDescription;
    table.requestClientSetIsTalker = &e_requestClientSetIsTalker;
    table.requestIsTalker = &e_requestIsTalker;
    table.forwardQueryCommand = &e_forwardQueryCommand;
    table.requestMessageAdd = &e_requestMessageAdd;
    table.requestMessageDel = &e_requestMessageDel;
    table.requestMessageGet = &e_requestMessageGet;
    table.requestMessageList = &e_requestMessageList;
    table.requestMessageUpdateFlag = &e_requestMessageUpdateFlag;
    table.verifyServerPassword = &e_verifyServerPassword;
    table.verifyChannelPassword = &e_verifyChannelPassword;
    table.banclient = &e_banclient;
    table.banadd = &e_banadd;
    table.banclientdbid = &e_banclientdbid;
    table.bandel = &e_bandel;
    table.bandelall = &e_bandelall;
    table.requestBanList = &e_requestBanList;
    table.requestComplainAdd = &e_requestComplainAdd;
    table.requestComplainDel = &e_requestComplainDel;
    table.requestComplainDelAll = &e_requestComplainDelAll;
    table.requestComplainList = &e_requestComplainList;
    table.grantChannelClientPermissions = &e_grantChannelClientPermissions;
    table.revokeChannelClientPermissions = &e_revokeChannelClientPermissions;
    table.privilegeKeyUse = &e_privilegeKeyUse;
    table.clientPropertyFlagByName = &e_clientPropertyFlagByName;
    table.channelPropertyFlagByName = &e_channelPropertyFlagByName;
    table.serverPropertyFlagByName = &e_serverPropertyFlagByName;
    table.queryConfigFolder = &e_queryConfigFolder;
    table.queryPluginFolder = &e_queryPluginFolder;
    table.getCurrentServerConnectionHandlerID = &e_getCurrentServerConnectionHandlerID;
    table.getServerConnectInfo = &e_getServerConnectInfo;
    table.getChannelConnectInfo = &e_getChannelConnectInfo;
    table.makeReturnCodePrefix = &e_makeReturnCodePrefix;
    table.serverBuildNumber = &e_serverBuildNumber;
    table.getClientDisplayName = &e_getClientDisplayName;
    table.getbookmarklist = &e_getbookmarklist;
    table.getprofilelist = &e_getprofilelist;
    table.guiconnect = &e_guiconnect;
    table.guiconnectbookmark = &e_guiconnectbookmark;
    table.createbookmark = &e_createbookmark;
    table.getPermissionIDByName = &e_getPermissionIDByName;
    table.getClientNeededPermission = &e_getClientNeededPermission;
    table.reportHotkeyEvent = &e_reportHotkeyEvent;
    return table;
}

// The private channel creation is handed out on its own instead of through the table.
FlushPrivateChannelCreationFn flushPrivateFunction() { return &e_flushPrivateChannelCreation; }

}  // namespace voice_host
