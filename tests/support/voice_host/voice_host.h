// The stand-in voice client: loads plug-in libraries, hands them a full HostFunctionTable backed by a
// small simulated client, records every call and tracks every piece of memory it hands out.
//
// Quick start (GoogleTest):
//
//   #include "voice_host.h"
//   #include "voice_host_gtest.h"                      // problems of the host become test failures
//
//   voice_host::VoiceHost host;                         // one active host per process at a time
//   voice_host::Plugin& plugin = host.load(pathToLibrary);   // opens it, resolves the common exports
//   ASSERT_EQ(plugin.start(), 0);                       // setFunctionPointers, setFunctionPointersExtra (if
//                                                       // exported), registerPluginID, init: the client's order
//   auto onEvent = plugin.function<void(uint64_t, const char*)>("vxmplugin_onIncomingTelqueryEvent");
//   onEvent(1, nullptr);                                // any export by name, typed; nullptr when absent
//   std::vector<voice_host::Call> logs = host.calls(voice_host::slot::writeLogLine);
//   EXPECT_EQ(logs.at(0).arg("channel"), "Query");       // Text: a null const char* stays distinct from ""
//   plugin.shutdown();                                  // or let ~VoiceHost shut down and unload everything
//   EXPECT_EQ(host.memoryProblems(), "");              // each handed-out piece released exactly once
//
// CMake: target_link_libraries(<test> PRIVATE voice_host) on both targets (dlopen natively,
// LoadLibraryA on Windows); voice_host_gtest.h also needs GTest. By hand: voice_host_run LIB...
//
// The pieces:
// - VoiceHost: the simulated client. Its constructor makes it the active host; the table's functions are
//   plain C functions that reach it through that process-wide registration (a C function-pointer table
//   carries no context). A second VoiceHost while one is alive throws std::logic_error. A call that
//   arrives when no host is active (a plug-in thread outliving its host) is reported on stderr and
//   fails with kNoHost. The destructor waits for calls in progress, after shutting down and unloading
//   every plug-in it loaded (in reverse order).
// - table(): all 210 entries. The 115 named ones are backed by the World below; the reserved ones trap:
//   they record the problem "unexpected slot N" and fail the test. trapSlot(n) makes a named one trap
//   too (for plug-ins that must not call it).
// - Recorder: every call (also trapped ones) becomes a Call with its slot, entry name, named arguments
//   as Text and its result. Texts stay null or empty as passed; numbers are decimal; floats in the
//   shortest text that reads back exactly ("0.5");
//   0-terminated id arrays "1,2,3" (terminator left out); Vector3 "x,y,z"; out-parameters are not
//   recorded, buffer sizes are. Thread-safe: plug-ins call from their own threads.
// - Scripted results: setResult(slot, code) makes the entry return code from then on; queueResult(slot,
//   code) returns code once (queued codes come first). A non-zero scripted result means the entry does
//   nothing else: no out-parameter is written, nothing is handed out. setResult(slot::lookupErrorMessage,
//   code) is the failing mode of entry 4.
// - Tracked allocator: every text, array, bookmark tree and profile list handed out comes from it.
//   releaseHostMemory of a pointer not handed out, or released before, is reported as a problem at once;
//   memoryProblems() also lists every piece still outstanding. Released pieces stay reserved (and are
//   overwritten with 0xDD) until the host dies, so an address never comes back to hide a double release.
// - Buffer entries (181, 182, 189, 190, 191, 201) write at most maxLen bytes, NUL included.
//   setFillBuffers(true) pads every such text to exactly maxLen - 1 bytes (with 'x') plus the NUL.
//   setUnterminatedBuffers(true) fills all maxLen bytes with the text padded by 'x' and no NUL, as a
//   faulty client might.
// - setNullOutput(slot): the entry succeeds but hands out a null text, list or array (entries 0, 75,
//   81, 82, 86, 93, 94, 96, 99, 104, 202, 203).
// - Entry 87 records its names as "nameCount" and "name0", "name1", ...; a name array ended by a null
//   pointer instead of the empty text is a problem.
// - Problems (trap, bad release, bad argument) go to problems() and to the problem handler: the host's
//   own (setProblemHandler), else the process default (stderr; once any file of a test program
//   includes voice_host_gtest.h, a failure of the running test).
// - World: the simulated client's data, plain structs; read with world(), change with edit().
//   The default world is described at VoiceHost::defaultWorld().
// - Unloading: dlclose only drops a library whose code allows it; GCC's unique symbols (inline
//   statics of templates) keep it loaded with its globals. A plug-in whose tests need fresh globals
//   per load is built with -fno-gnu-unique.
#pragma once

#include "plugin_interface.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace voice_host {

// A text argument as the plug-in passed it: std::nullopt for a null pointer.
using Text = std::optional<std::string>;

// Table positions of the entries, for calls(), setResult() and friends.
namespace slot {
constexpr int getClientVersion = 0;
constexpr int getClientVersionNumber = 1;
constexpr int lookupErrorMessage = 4;
constexpr int releaseHostMemory = 5;
constexpr int writeLogLine = 6;
constexpr int getPlaybackConfigValueAsFloat = 37;
constexpr int setPlaybackConfigValue = 38;
constexpr int setClientVolumeModifier = 39;
constexpr int systemset3DListenerAttributes = 42;
constexpr int set3DWaveAttributes = 43;
constexpr int systemset3DSettings = 44;
constexpr int channelSet3DAttributes = 45;
constexpr int disconnectfromserver = 47;
constexpr int requestClientMove = 48;
constexpr int requestClientVariables = 49;
constexpr int requestClientKickFromChannel = 50;
constexpr int requestClientKickFromServer = 51;
constexpr int requestChannelDelete = 52;
constexpr int requestChannelMove = 53;
constexpr int requestSendPrivateTextMsg = 54;
constexpr int requestSendChannelTextMsg = 55;
constexpr int requestSendServerTextMsg = 56;
constexpr int requestClientSetWhisperList = 58;
constexpr int requestChannelSubscribe = 59;
constexpr int requestChannelSubscribeAll = 60;
constexpr int requestChannelUnsubscribe = 61;
constexpr int requestChannelUnsubscribeAll = 62;
constexpr int requestChannelDescription = 63;
constexpr int requestMuteClients = 64;
constexpr int requestUnmuteClients = 65;
constexpr int requestClientPoke = 66;
constexpr int requestClientIDs = 67;
constexpr int clientChatClosed = 68;
constexpr int clientChatComposing = 69;
constexpr int requestServerTemporaryPasswordAdd = 70;
constexpr int requestServerTemporaryPasswordDel = 71;
constexpr int requestServerTemporaryPasswordList = 72;
constexpr int getClientID = 73;
constexpr int getClientSelfVariableAsInt = 74;
constexpr int getClientSelfVariableAsString = 75;
constexpr int setClientSelfVariableAsInt = 76;
constexpr int setClientSelfVariableAsString = 77;
constexpr int flushClientSelfUpdates = 78;
constexpr int getClientVariableAsInt = 79;
constexpr int getClientVariableAsUInt64 = 80;
constexpr int getClientVariableAsString = 81;
constexpr int getClientList = 82;
constexpr int getChannelOfClient = 83;
constexpr int getChannelVariableAsInt = 84;
constexpr int getChannelVariableAsUInt64 = 85;
constexpr int getChannelVariableAsString = 86;
constexpr int getChannelIDFromChannelNames = 87;
constexpr int setChannelVariableAsInt = 88;
constexpr int setChannelVariableAsUInt64 = 89;
constexpr int setChannelVariableAsString = 90;
constexpr int flushChannelUpdates = 91;
constexpr int flushChannelCreation = 92;
constexpr int getChannelList = 93;
constexpr int getChannelClientList = 94;
constexpr int getParentChannelOfChannel = 95;
constexpr int getServerConnectionHandlerList = 96;
constexpr int getServerVariableAsInt = 97;
constexpr int getServerVariableAsUInt64 = 98;
constexpr int getServerVariableAsString = 99;
constexpr int requestServerVariables = 100;
constexpr int getConnectionStatus = 101;
constexpr int getConnectionVariableAsUInt64 = 102;
constexpr int getConnectionVariableAsDouble = 103;
constexpr int getConnectionVariableAsString = 104;
constexpr int requestClientDBIDfromUID = 106;
constexpr int requestClientNamefromUID = 107;
constexpr int requestClientNamefromDBID = 108;
constexpr int requestClientEditDescription = 109;
constexpr int requestClientSetIsTalker = 110;
constexpr int requestIsTalker = 111;
constexpr int forwardQueryCommand = 112;
constexpr int requestMessageAdd = 130;
constexpr int requestMessageDel = 131;
constexpr int requestMessageGet = 132;
constexpr int requestMessageList = 133;
constexpr int requestMessageUpdateFlag = 134;
constexpr int verifyServerPassword = 135;
constexpr int verifyChannelPassword = 136;
constexpr int banclient = 137;
constexpr int banadd = 138;
constexpr int banclientdbid = 139;
constexpr int bandel = 140;
constexpr int bandelall = 141;
constexpr int requestBanList = 142;
constexpr int requestComplainAdd = 143;
constexpr int requestComplainDel = 144;
constexpr int requestComplainDelAll = 145;
constexpr int requestComplainList = 146;
constexpr int grantChannelClientPermissions = 170;
constexpr int revokeChannelClientPermissions = 171;
constexpr int privilegeKeyUse = 173;
constexpr int clientPropertyFlagByName = 176;
constexpr int channelPropertyFlagByName = 177;
constexpr int serverPropertyFlagByName = 178;
constexpr int queryConfigFolder = 181;
constexpr int queryPluginFolder = 182;
constexpr int getCurrentServerConnectionHandlerID = 183;
constexpr int getServerConnectInfo = 189;
constexpr int getChannelConnectInfo = 190;
constexpr int makeReturnCodePrefix = 191;
constexpr int serverBuildNumber = 193;
constexpr int getClientDisplayName = 201;
constexpr int getbookmarklist = 202;
constexpr int getprofilelist = 203;
constexpr int guiconnect = 204;
constexpr int guiconnectbookmark = 205;
constexpr int createbookmark = 206;
constexpr int getPermissionIDByName = 207;
constexpr int getClientNeededPermission = 208;
constexpr int reportHotkeyEvent = 209;
// Not in the table: the one function handed over by vxmplugin_setFunctionPointersExtra.
constexpr int flushPrivateChannelCreation = 210;
constexpr int count = 210;
}  // namespace slot

// Results the simulated client gives on its own (scripted results come on top of these).
constexpr HostErrorCode kNoHost = 1;              // an entry was called while no VoiceHost was active
constexpr HostErrorCode kTrapped = 1;             // a trapping slot was called
constexpr HostErrorCode kNoConnection = ERR_USE_FAILED;  // unknown server connection
constexpr HostErrorCode kNoClient = 512;          // unknown client id on that connection
constexpr HostErrorCode kNoChannel = 768;         // unknown channel id on that connection
constexpr HostErrorCode kNotFound = 1281;         // unknown name: property, permission, bookmark, profile kind...
constexpr HostErrorCode kNotConnected = 1800;     // the connection is not established (status 4)

// One recorded call of an entry.
struct Call {
    int slot = -1;              // table position; slot::flushPrivateChannelCreation for the extra function
    std::string entry;          // entry name, "reserved" for an unnamed slot
    std::vector<std::pair<std::string, Text>> args;  // in parameter order, named as in the interface
    HostErrorCode result = 0;   // what the entry returned (0 for entries without a result)
    bool trapped = false;       // the slot trapped

    // The argument of that name; an unknown name throws std::out_of_range (a typo in a test).
    const Text& arg(const std::string& name) const;
    bool has(const std::string& name) const;
};

// ----- the simulated client's data -----

// Variables are kept as text and converted on the way out (AsInt/AsUInt64/AsDouble parse the text;
// a variable never set reads as 0 or "").
using Variables = std::map<std::size_t, std::string>;

struct SimClient {
    uint64_t channel = 0;
    Variables variables;            // entries 79-81 (and 74-77 for the own client)
    Variables connectionVariables;  // entries 102-104
    std::string displayName;        // entry 201; empty = the nickname (variable 1)
};

struct SimChannel {
    uint64_t parent = 0;
    Variables variables;  // variable 0 is the name used by entry 87 and 190
    std::string password; // entry 190
};

struct SimConnection {
    int32_t status = STATUS_CONNECTION_ESTABLISHED;  // entry 101
    anyID ownClient = 0;                             // entry 73; 0 = none (entry 73 fails)
    std::map<anyID, SimClient> clients;
    std::map<uint64_t, SimChannel> channels;
    SimChannel newChannel;                           // channel 0: set by 88-90, made by 92 and the extra function
    Variables serverVariables;                       // entries 97-99
    std::string host = "127.0.0.1";                  // entry 189
    uint16_t port = 9987;
    std::string password;
    uint64_t buildNumber = 1700000000;               // entry 193
};

struct SimBookmark {
    std::string name;
    bool isFolder = false;
    std::string uuid;                 // bookmarks only
    std::vector<SimBookmark> children; // folders only
};

struct SimProfiles {
    std::vector<std::string> names;
    int32_t defaultIndex = -1;
};

struct World {
    std::map<uint64_t, SimConnection> connections;
    uint64_t currentConnection = 0;                   // entry 183
    std::vector<SimBookmark> bookmarks;               // entry 202; createbookmark appends here
    SimProfiles profiles[5];                          // entry 203 by kind 0-4
    std::string clientVersion = "3.5.0 [Build: 1700000000]";  // entry 0
    uint64_t clientVersionNumber = 1700000000;        // entry 1
    // Entry 191: the prefix written for every plug-in id; empty = "rc" + the id + "_".
    std::string returnCodePrefix;
    std::map<HostErrorCode, std::string> errorTexts;  // entry 4; unknown codes read "error <code>"
    std::map<std::string, std::size_t> clientProperties, channelProperties, serverProperties;  // 176-178
    std::map<std::string, uint32_t> permissionIds;    // entry 207
    std::map<std::string, int32_t> neededPermissions; // entry 208
    std::map<std::string, std::string> playbackConfig; // entries 37-38 (unknown ident: kNotFound)
    uint64_t nextConnectionId = 0;                     // guiconnect's new tabs; 0 = highest id + 1
    uint64_t nextChannelId = 0;                        // flushChannelCreation; 0 = highest id + 1
};

// ----- the loader -----

class VoiceHost;

// One loaded plug-in library. Made by VoiceHost::load, which owns it.
class Plugin {
public:
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& path() const { return m_path; }
    // The id handed to registerPluginID: the library's file name without folder and extension.
    const std::string& id() const { return m_id; }

    // Any export by name; nullptr when the library has none of that name.
    void* symbol(const char* name) const;
    // Typed: function<int(uint64_t, const char*)>("vxmplugin_x") or with a pointer type.
    template <typename Fn>
    std::add_pointer_t<std::remove_pointer_t<Fn>> function(const char* name) const {
        return reinterpret_cast<std::add_pointer_t<std::remove_pointer_t<Fn>>>(symbol(name));
    }

    // The common exports (open fails when one is missing) and the optional ones (may be null).
    struct Exports {
        const char* (*name)(void) = nullptr;
        const char* (*version)(void) = nullptr;
        int (*apiVersion)(void) = nullptr;
        const char* (*author)(void) = nullptr;
        const char* (*description)(void) = nullptr;
        void (*setFunctionPointers)(HostFunctionTable) = nullptr;
        void (*registerPluginID)(const char*) = nullptr;
        int (*init)(void) = nullptr;
        void (*shutdown)(void) = nullptr;
        int (*requestAutoload)(void) = nullptr;
        int (*offersConfigure)(void) = nullptr;
        void (*configure)(void*, void*) = nullptr;
        void (*setFunctionPointersExtra)(FlushPrivateChannelCreationFn) = nullptr;
    };
    const Exports& exports() const { return m_exports; }

    // The client's order, step by step (each may be called on its own, e.g. to test init twice) ...
    void setFunctionPointers();         // the table, then the extra function when exported
    void registerPluginID(const std::string& id);
    int init();
    // ... or all at once with the id above: returns init's result (non-zero: loaded but inert).
    int start();
    // Calls vxmplugin_shutdown once if set-up reached init; later calls do nothing.
    void shutdown();
    bool started() const { return m_initCalled && !m_shutdown; }

private:
    friend class VoiceHost;
    Plugin(VoiceHost& host, std::string path);
    VoiceHost& m_host;
    std::string m_path;
    std::string m_id;
    void* m_handle = nullptr;
    Exports m_exports;
    bool m_initCalled = false;
    bool m_shutdown = false;
};

// ----- the simulated client -----

class VoiceHost {
public:
    using ProblemHandler = std::function<void(const std::string& problem)>;
    using CallObserver = std::function<void(const Call& call)>;

    // Makes this the active host (std::logic_error when another is alive), creates the temporary
    // folders and loads defaultWorld().
    VoiceHost();
    ~VoiceHost();
    VoiceHost(const VoiceHost&) = delete;
    VoiceHost& operator=(const VoiceHost&) = delete;

    // One connection (id 1, established, current) with channels 1 "Lobby", 2 "Games" and 3 "Sub"
    // (child of 2); clients 1 "Me" (own, channel 1, database id 11) and 2 "Alice" (channel 2,
    // database id 12, unique id "aliceUID="); the client, channel and server property names the
    // plug-ins use; permission "b_client_priority_speaker" = 178; playback config "volume_modifier"
    // "0" and "volume_factor_wave" "0"; one profile "Default" per kind (default index 0); bookmarks:
    // "Home" (uuid "bm-home") and folder "Friends" holding "Alice's" (uuid "bm-alice").
    static World defaultWorld();

    // ----- loading -----
    // Opens a library and resolves its exports; std::runtime_error (with the loader's message) when it
    // cannot be opened or lacks a common export. The host owns the plug-in until it dies.
    Plugin& load(const std::string& path);
    // Shuts down (if started) and unloads every loaded plug-in in reverse order of loading.
    void unloadAll();

    // The table handed to plug-ins, and the function handed through setFunctionPointersExtra.
    HostFunctionTable table() const;
    FlushPrivateChannelCreationFn flushPrivateChannelCreationFunction() const;

    // ----- recorder -----
    std::vector<Call> calls() const;              // every call so far, in order
    std::vector<Call> calls(int slot) const;      // the calls of one slot
    std::size_t callCount() const;
    void clearCalls();
    // The return code (argument "returnCode") of the latest call of that slot that had one;
    // std::nullopt when none (or it was null). -1 = any slot.
    Text lastReturnCode(int slot = -1) const;
    // Waits until a call of that slot (matching the predicate, if given) has been recorded, counting
    // calls already made. Returns it, or std::nullopt after the timeout. The predicate runs under the
    // host's lock: it must not call the host.
    std::optional<Call> waitForCall(int slot, std::chrono::milliseconds timeout,
                                    const std::function<bool(const Call&)>& match = {}) const;
    // Called after every recorded call, outside the host's lock, on the caller's thread.
    void setCallObserver(CallObserver observer);
    // On by default (tests read the record). Off (voice_host_run, benchmarks): calls are no longer
    // kept and released memory is freed at once, so a long run stays flat; observers still run,
    // and unreleased memory and bad releases are still reported (a double release of an address
    // already handed out again goes unseen).
    void setRecording(bool record);

    // ----- scripting -----
    void setResult(int slot, HostErrorCode code);   // 0 = the simulated behaviour again
    void queueResult(int slot, HostErrorCode code); // once, before the setResult code
    void trapSlot(int slot, bool trap = true);      // a named entry that must not be called
    void setFillBuffers(bool fill);
    void setUnterminatedBuffers(bool unterminated);
    void setNullOutput(int slot, bool null = true);
    // writeLogLine also prints "<channel>(<level>): <message>" to standard output.
    void setEchoLog(bool echo);

    // ----- world -----
    World world() const;
    void edit(const std::function<void(World&)>& change);  // runs under the host's lock
    // The two folders (each with a trailing separator), inside a temporary folder removed at the end.
    std::string configFolder() const;
    std::string pluginFolder() const;
    // Points entry 181 at another folder (with its trailing separator), for runs that must share
    // one configuration; the caller keeps and removes it. Call before loading plug-ins.
    void setConfigFolder(const std::string& folder);

    // ----- memory and problems -----
    // Empty when every handed-out piece was released exactly once and nothing unknown was released;
    // otherwise one line per problem.
    std::string memoryProblems() const;
    std::size_t outstandingAllocations() const;
    // Every problem reported so far: traps, bad releases, bad arguments (never-released pieces are
    // listed by memoryProblems() instead).
    std::vector<std::string> problems() const;
    void setProblemHandler(ProblemHandler handler);  // this host's own; replaces the default
    // The handler of every host without one of its own (initially: print to stderr). Including
    // voice_host_gtest.h sets it to fail the running test.
    static void setDefaultProblemHandler(ProblemHandler handler);

    struct State;  // internal

private:
    friend class Plugin;
    std::unique_ptr<State> m_state;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
};

}  // namespace voice_host
