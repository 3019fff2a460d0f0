// The voice client's plug-in interface: the function table the client hands to every plug-in,
// the types of its entries and the export macro. Shared by all three plug-ins.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// On Windows each export gets C linkage, so the symbol carries exactly the written name, such as
// vxmplugin_init, with no C++ name mangling, and __declspec(dllexport) places it in the DLL's
// export table.
#define VXM_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
// Other platforms pair the same C linkage with default visibility, which keeps these symbols
// exported from the shared object even when the build hides symbols by default, so the macro
// behaves the same with or without such a flag.
#define VXM_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// 0 means success; every other value is an error the client can put into words (entry 4).
using HostErrorCode = uint32_t;
// A client id. Event exports receive it in a 32-bit slot; only the low 16 bits count.
using anyID = uint16_t;

// The client's error codes that the plug-ins answer with or act on; the one list of them.
constexpr HostErrorCode ERR_OK = 0;
// Plug-ins compare these values with results from table entries and hand them back to the client,
// so each must equal the client's own number; since the plug-ins name a code only through these
// constants, a change here reaches every plug-in at once.
constexpr HostErrorCode ERR_SERVER_TOO_OLD = 2;
constexpr HostErrorCode ERR_NO_LINE = 3;  // the client's "nothing changed"
constexpr HostErrorCode ERR_LATER = 4;    // answered already, or the answer comes later
// The codes are not contiguous (256, 257, 515, 522, ...), so they are tested by equality, never as
// ranges or as table indexes.
constexpr HostErrorCode ERR_UNKNOWN_COMMAND = 256;
constexpr HostErrorCode ERR_LISTEN_FAILED = 257;
constexpr HostErrorCode ERR_TOO_MANY_CLIENTS = 515;
constexpr HostErrorCode ERR_VERSION_MISMATCH = 522;
constexpr HostErrorCode ERR_SHUTTING_DOWN = 1026;
constexpr HostErrorCode ERR_PARAM_INVALID = 1538;
// ParameterParser::getError holds this value after a lookup of a missing key, and the typed
// getters then return 0, so a caller can tell a missing key from a real 0 only by reading
// getError.
constexpr HostErrorCode ERR_PARAM_NOT_FOUND = 1539;
// ParameterParser leaves this code for a value that is empty or cannot be converted; a missing key
// gives 1539 instead, so the two codes separate "absent" from "present but unusable".
constexpr HostErrorCode ERR_PARAM_CONVERT = 1540;
constexpr HostErrorCode ERR_CLIENT_UNKNOWN = 1792;
constexpr HostErrorCode ERR_NO_QUERY_CONNECTION = 1794;
constexpr HostErrorCode ERR_NOT_AUTHORIZED = 1796;
constexpr HostErrorCode ERR_USE_FAILED = 1799;

// Plain aggregate of three floats, 12 bytes with no padding, that entries 42, 43 and 45 receive by
// pointer; the field order x, y, z and the float type are what the called functions read, so
// neither may change.
struct Vector3 {
    float x;
    float y;
    float z;
};

struct BookmarkList;
// One bookmark entry in the client's layout: on a 64-bit build name takes bytes 0–7, isFolder byte
// 8, seven bytes of padding follow, and content takes bytes 16–23, giving the 24 bytes checked
// below.
struct BookmarkItem {
    const char* name;  // released with releaseHostMemory
    uint8_t isFolder;  // non-zero = folder
    // Only isFolder decides which of the two pointer types content holds, so code must test
    // isFolder before casting; a folder's list nests the same way, so walking the whole tree from
    // entry 202 is a recursion over BookmarkList.
    void* content;     // folder: BookmarkList* (never null); bookmark: const char* uuid
};
// Header followed by items laid out as in C: the int32_t count sits at offset 0, four bytes of
// padding bring items to pointer alignment at offset 8, and items follow back to back, so item i
// starts at 8 + 24 * i bytes; the third item (i = 2) starts at byte 56.
struct BookmarkList {
    int32_t count;           // <= 0 means no items
    // The declared size of one only fixes the layout; the real number of items is count, and
    // sizeof(BookmarkList) says nothing about how many items a list holds.
    BookmarkItem items[1];   // count items follow directly
};
// Both checks hold only where pointers are 8 bytes: on a 32-bit build an item would be 4 + 1 + 3 +
// 4 = 12 bytes and items would sit at offset 4, so these asserts stop such a build at compile time
// rather than let it read the list with the wrong layout.
static_assert(sizeof(BookmarkItem) == 24, "bookmark item layout");
// Changing count's type or the order of the two members moves items off offset 8 and fails this
// check.
static_assert(offsetof(BookmarkList, items) == 8, "bookmark list layout");

// The one function the control plug-in receives outside the table.
using FlushPrivateChannelCreationFn = HostErrorCode (*)(uint64_t sch, uint64_t channelParentID, const char* returnCode);

// Connection status numbers of getConnectionStatus and the connect-status events.
enum ConnectStatus : int32_t {
    // The underlying type is int32_t, the same as the slot getConnectionStatus writes, so a status
    // read there compares with these names exactly and without narrowing; the numbers are the
    // client's and must keep their values.
    STATUS_DISCONNECTED = 0,
    STATUS_CONNECTING = 1,
    STATUS_CONNECTED = 2,
    STATUS_CONNECTION_ESTABLISHING = 3,
    STATUS_CONNECTION_ESTABLISHED = 4,
};

// 210 entries in the client's fixed order; reserved slots keep their place.
struct HostFunctionTable {
    // Fields follow the client's order, not a grouping by topic: the table is read by position, so
    // inserting, deleting or reordering one entry shifts every later entry and calls would reach
    // the wrong function; the offset checks after the struct catch such a shift.
    HostErrorCode (*getClientVersion)(char** result);  // 0
    HostErrorCode (*getClientVersionNumber)(uint64_t* result);  // 1
    // Reserved slots are typed void(void) only to keep a pointer-sized place; that type states
    // nothing about the function stored there, so no code may call through them.
    void (*reserved002)(void);  // 2
    void (*reserved003)(void);  // 3
    HostErrorCode (*lookupErrorMessage)(HostErrorCode code, char** text);  // 4
    // The release entry of the table; BookmarkItem names are marked above as released through it,
    // so memory of that kind goes back here rather than to free or delete.
    void (*releaseHostMemory)(void* pointer);  // 5
    HostErrorCode (*writeLogLine)(const char* message, int32_t level, const char* channel, uint64_t logID);  // 6
    void (*reserved007)(void);  // 7
    void (*reserved008)(void);  // 8
    void (*reserved009)(void);  // 9
    void (*reserved010)(void);  // 10
    void (*reserved011)(void);  // 11
    void (*reserved012)(void);  // 12
    void (*reserved013)(void);  // 13
    void (*reserved014)(void);  // 14
    void (*reserved015)(void);  // 15
    void (*reserved016)(void);  // 16
    void (*reserved017)(void);  // 17
    void (*reserved018)(void);  // 18
    void (*reserved019)(void);  // 19
    void (*reserved020)(void);  // 20
    void (*reserved021)(void);  // 21
    void (*reserved022)(void);  // 22
    void (*reserved023)(void);  // 23
    void (*reserved024)(void);  // 24
    void (*reserved025)(void);  // 25
    void (*reserved026)(void);  // 26
    void (*reserved027)(void);  // 27
    void (*reserved028)(void);  // 28
    void (*reserved029)(void);  // 29
    void (*reserved030)(void);  // 30
    void (*reserved031)(void);  // 31
    void (*reserved032)(void);  // 32
    void (*reserved033)(void);  // 33
    void (*reserved034)(void);  // 34
    void (*reserved035)(void);  // 35
    void (*reserved036)(void);  // 36
    // Most entries take a uint64_t first; entry 183 returns such a value and entry 96 writes an
    // array of them, which is how a plug-in obtains one to pass here.
    HostErrorCode (*getPlaybackConfigValueAsFloat)(uint64_t sch, const char* ident, float* result);  // 37
    HostErrorCode (*setPlaybackConfigValue)(uint64_t sch, const char* ident, const char* value);  // 38
    // anyID is 16 bits here although event exports get client ids in 32-bit slots; keeping the low
    // 16 bits of such a slot gives the value to pass, so 0x00010005 becomes 5.
    HostErrorCode (*setClientVolumeModifier)(uint64_t sch, anyID clientID, float value);  // 39
    void (*reserved040)(void);  // 40
    void (*reserved041)(void);  // 41
    // The three vectors go by const pointer, so the callee only reads them; each must point to a
    // complete Vector3.
    HostErrorCode (*systemset3DListenerAttributes)(uint64_t sch, const Vector3* position, const Vector3* forward, const Vector3* up);  // 42
    HostErrorCode (*set3DWaveAttributes)(uint64_t sch, uint64_t waveHandle, const Vector3* position);  // 43
    HostErrorCode (*systemset3DSettings)(uint64_t sch, float distanceFactor, float rolloffScale);  // 44
    HostErrorCode (*channelSet3DAttributes)(uint64_t sch, anyID clientID, const Vector3* position);  // 45
    void (*reserved046)(void);  // 46
    HostErrorCode (*disconnectfromserver)(uint64_t sch, const char* quitMessage);  // 47
    HostErrorCode (*requestClientMove)(uint64_t sch, anyID clientID, uint64_t newChannelID, const char* password, const char* returnCode);  // 48
    HostErrorCode (*requestClientVariables)(uint64_t sch, anyID clientID, const char* returnCode);  // 49
    HostErrorCode (*requestClientKickFromChannel)(uint64_t sch, anyID clientID, const char* kickReason, const char* returnCode);  // 50
    HostErrorCode (*requestClientKickFromServer)(uint64_t sch, anyID clientID, const char* kickReason, const char* returnCode);  // 51
    HostErrorCode (*requestChannelDelete)(uint64_t sch, uint64_t channelID, int32_t force, const char* returnCode);  // 52
    // channelID, newChannelParentID and newChannelOrder are all uint64_t, so swapping two of them
    // compiles silently; check each call against the parameter names.
    HostErrorCode (*requestChannelMove)(uint64_t sch, uint64_t channelID, uint64_t newChannelParentID, uint64_t newChannelOrder, const char* returnCode);  // 53
    HostErrorCode (*requestSendPrivateTextMsg)(uint64_t sch, const char* message, anyID targetClientID, const char* returnCode);  // 54
    HostErrorCode (*requestSendChannelTextMsg)(uint64_t sch, const char* message, uint64_t targetChannelID, const char* returnCode);  // 55
    HostErrorCode (*requestSendServerTextMsg)(uint64_t sch, const char* message, const char* returnCode);  // 56
    void (*reserved057)(void);  // 57
    HostErrorCode (*requestClientSetWhisperList)(uint64_t sch, anyID clientID, const uint64_t* targetChannelIDArray, const anyID* targetClientIDArray, const char* returnCode);  // 58
    HostErrorCode (*requestChannelSubscribe)(uint64_t sch, const uint64_t* channelIDArray, const char* returnCode);  // 59
    HostErrorCode (*requestChannelSubscribeAll)(uint64_t sch, const char* returnCode);  // 60
    HostErrorCode (*requestChannelUnsubscribe)(uint64_t sch, const uint64_t* channelIDArray, const char* returnCode);  // 61
    HostErrorCode (*requestChannelUnsubscribeAll)(uint64_t sch, const char* returnCode);  // 62
    HostErrorCode (*requestChannelDescription)(uint64_t sch, uint64_t channelID, const char* returnCode);  // 63
    HostErrorCode (*requestMuteClients)(uint64_t sch, const anyID* clientIDArray, const char* returnCode);  // 64
    HostErrorCode (*requestUnmuteClients)(uint64_t sch, const anyID* clientIDArray, const char* returnCode);  // 65
    HostErrorCode (*requestClientPoke)(uint64_t sch, anyID clientID, const char* message, const char* returnCode);  // 66
    HostErrorCode (*requestClientIDs)(uint64_t sch, const char* clientUniqueIdentifier, const char* returnCode);  // 67
    HostErrorCode (*clientChatClosed)(uint64_t sch, const char* clientUniqueIdentifier, anyID clientID, const char* returnCode);  // 68
    HostErrorCode (*clientChatComposing)(uint64_t sch, anyID clientID, const char* returnCode);  // 69
    // duration and targetChannelID are adjacent uint64_t parameters, so swapping them compiles
    // without complaint; the parameter names are the only guard.
    HostErrorCode (*requestServerTemporaryPasswordAdd)(uint64_t sch, const char* password, const char* description, uint64_t duration, uint64_t targetChannelID, const char* targetChannelPW, const char* returnCode);  // 70
    HostErrorCode (*requestServerTemporaryPasswordDel)(uint64_t sch, const char* password, const char* returnCode);  // 71
    HostErrorCode (*requestServerTemporaryPasswordList)(uint64_t sch, const char* returnCode);  // 72
    HostErrorCode (*getClientID)(uint64_t sch, anyID* result);  // 73
    // The flag has the same std::size_t type that entries 176–178 write, so a flag found by name
    // there passes here unchanged; its width follows the platform's size_t, 8 bytes on a 64-bit
    // build.
    HostErrorCode (*getClientSelfVariableAsInt)(uint64_t sch, std::size_t flag, int32_t* result);  // 74
    HostErrorCode (*getClientSelfVariableAsString)(uint64_t sch, std::size_t flag, char** result);  // 75
    HostErrorCode (*setClientSelfVariableAsInt)(uint64_t sch, std::size_t flag, int32_t value);  // 76
    HostErrorCode (*setClientSelfVariableAsString)(uint64_t sch, std::size_t flag, const char* value);  // 77
    HostErrorCode (*flushClientSelfUpdates)(uint64_t sch, const char* returnCode);  // 78
    HostErrorCode (*getClientVariableAsInt)(uint64_t sch, anyID clientID, std::size_t flag, int32_t* result);  // 79
    HostErrorCode (*getClientVariableAsUInt64)(uint64_t sch, anyID clientID, std::size_t flag, uint64_t* result);  // 80
    HostErrorCode (*getClientVariableAsString)(uint64_t sch, anyID clientID, std::size_t flag, char** result);  // 81
    // Only the array pointer comes back; the signature returns no element count alongside it.
    HostErrorCode (*getClientList)(uint64_t sch, anyID** result);  // 82
    HostErrorCode (*getChannelOfClient)(uint64_t sch, anyID clientID, uint64_t* result);  // 83
    HostErrorCode (*getChannelVariableAsInt)(uint64_t sch, uint64_t channelID, std::size_t flag, int32_t* result);  // 84
    HostErrorCode (*getChannelVariableAsUInt64)(uint64_t sch, uint64_t channelID, std::size_t flag, uint64_t* result);  // 85
    HostErrorCode (*getChannelVariableAsString)(uint64_t sch, uint64_t channelID, std::size_t flag, char** result);  // 86
    // The names arrive as an array of C strings typed const char* const*, giving the callee
    // read-only access to both the array and the strings.
    HostErrorCode (*getChannelIDFromChannelNames)(uint64_t sch, const char* const* channelNameArray, uint64_t* result);  // 87
    HostErrorCode (*setChannelVariableAsInt)(uint64_t sch, uint64_t channelID, std::size_t flag, int32_t value);  // 88
    HostErrorCode (*setChannelVariableAsUInt64)(uint64_t sch, uint64_t channelID, std::size_t flag, uint64_t value);  // 89
    HostErrorCode (*setChannelVariableAsString)(uint64_t sch, uint64_t channelID, std::size_t flag, const char* value);  // 90
    HostErrorCode (*flushChannelUpdates)(uint64_t sch, uint64_t channelID, const char* returnCode);  // 91
    // Same signature as FlushPrivateChannelCreationFn, so a pointer to either function fits a
    // variable of that type without a cast.
    HostErrorCode (*flushChannelCreation)(uint64_t sch, uint64_t channelParentID, const char* returnCode);  // 92
    HostErrorCode (*getChannelList)(uint64_t sch, uint64_t** result);  // 93
    HostErrorCode (*getChannelClientList)(uint64_t sch, uint64_t channelID, anyID** result);  // 94
    HostErrorCode (*getParentChannelOfChannel)(uint64_t sch, uint64_t channelID, uint64_t* result);  // 95
    // Takes no leading uint64_t and writes an array of the values that other entries take as their
    // first argument.
    HostErrorCode (*getServerConnectionHandlerList)(uint64_t** result);  // 96
    HostErrorCode (*getServerVariableAsInt)(uint64_t sch, std::size_t flag, int32_t* result);  // 97
    HostErrorCode (*getServerVariableAsUInt64)(uint64_t sch, std::size_t flag, uint64_t* result);  // 98
    HostErrorCode (*getServerVariableAsString)(uint64_t sch, std::size_t flag, char** result);  // 99
    HostErrorCode (*requestServerVariables)(uint64_t sch);  // 100
    // Writes a plain int32_t rather than a ConnectStatus; compare the result with the
    // ConnectStatus names above.
    HostErrorCode (*getConnectionStatus)(uint64_t sch, int32_t* status);  // 101
    HostErrorCode (*getConnectionVariableAsUInt64)(uint64_t sch, anyID clientID, std::size_t flag, uint64_t* result);  // 102
    HostErrorCode (*getConnectionVariableAsDouble)(uint64_t sch, anyID clientID, std::size_t flag, double* result);  // 103
    HostErrorCode (*getConnectionVariableAsString)(uint64_t sch, anyID clientID, std::size_t flag, char** result);  // 104
    void (*reserved105)(void);  // 105
    HostErrorCode (*requestClientDBIDfromUID)(uint64_t sch, const char* clientUniqueIdentifier, const char* returnCode);  // 106
    HostErrorCode (*requestClientNamefromUID)(uint64_t sch, const char* clientUniqueIdentifier, const char* returnCode);  // 107
    HostErrorCode (*requestClientNamefromDBID)(uint64_t sch, uint64_t clientDatabaseID, const char* returnCode);  // 108
    HostErrorCode (*requestClientEditDescription)(uint64_t sch, anyID clientID, const char* clientDescription, const char* returnCode);  // 109
    HostErrorCode (*requestClientSetIsTalker)(uint64_t sch, anyID clientID, int32_t isTalker, const char* returnCode);  // 110
    HostErrorCode (*requestIsTalker)(uint64_t sch, int32_t isTalkerRequest, const char* isTalkerRequestMessage, const char* returnCode);  // 111
    HostErrorCode (*forwardQueryCommand)(uint64_t sch, const char* command, const char* returnCode);  // 112
    void (*reserved113)(void);  // 113
    void (*reserved114)(void);  // 114
    void (*reserved115)(void);  // 115
    void (*reserved116)(void);  // 116
    void (*reserved117)(void);  // 117
    void (*reserved118)(void);  // 118
    void (*reserved119)(void);  // 119
    void (*reserved120)(void);  // 120
    void (*reserved121)(void);  // 121
    void (*reserved122)(void);  // 122
    void (*reserved123)(void);  // 123
    void (*reserved124)(void);  // 124
    void (*reserved125)(void);  // 125
    void (*reserved126)(void);  // 126
    void (*reserved127)(void);  // 127
    void (*reserved128)(void);  // 128
    void (*reserved129)(void);  // 129
    HostErrorCode (*requestMessageAdd)(uint64_t sch, const char* toClientUID, const char* subject, const char* message, const char* returnCode);  // 130
    HostErrorCode (*requestMessageDel)(uint64_t sch, uint64_t messageID, const char* returnCode);  // 131
    HostErrorCode (*requestMessageGet)(uint64_t sch, uint64_t messageID, const char* returnCode);  // 132
    HostErrorCode (*requestMessageList)(uint64_t sch, const char* returnCode);  // 133
    HostErrorCode (*requestMessageUpdateFlag)(uint64_t sch, uint64_t messageID, int32_t flag, const char* returnCode);  // 134
    HostErrorCode (*verifyServerPassword)(uint64_t sch, const char* serverPassword, const char* returnCode);  // 135
    HostErrorCode (*verifyChannelPassword)(uint64_t sch, uint64_t channelID, const char* channelPassword, const char* returnCode);  // 136
    HostErrorCode (*banclient)(uint64_t sch, anyID clientID, uint64_t timeInSeconds, const char* banReason, const char* returnCode);  // 137
    HostErrorCode (*banadd)(uint64_t sch, const char* ipRegExp, const char* nameRegexp, const char* uniqueIdentity, const char* myvxid, uint64_t timeInSeconds, const char* banReason, const char* returnCode);  // 138
    HostErrorCode (*banclientdbid)(uint64_t sch, uint64_t clientDBID, uint64_t timeInSeconds, const char* banReason, const char* returnCode);  // 139
    HostErrorCode (*bandel)(uint64_t sch, uint64_t banID, const char* returnCode);  // 140
    HostErrorCode (*bandelall)(uint64_t sch, const char* returnCode);  // 141
    // start is uint64_t and duration uint32_t; passing them in the wrong order narrows a 64-bit
    // value silently.
    HostErrorCode (*requestBanList)(uint64_t sch, uint64_t start, uint32_t duration, const char* returnCode);  // 142
    HostErrorCode (*requestComplainAdd)(uint64_t sch, uint64_t targetClientDatabaseID, const char* complainReason, const char* returnCode);  // 143
    HostErrorCode (*requestComplainDel)(uint64_t sch, uint64_t targetClientDatabaseID, uint64_t fromClientDatabaseID, const char* returnCode);  // 144
    HostErrorCode (*requestComplainDelAll)(uint64_t sch, uint64_t targetClientDatabaseID, const char* returnCode);  // 145
    HostErrorCode (*requestComplainList)(uint64_t sch, uint64_t targetClientDatabaseID, const char* returnCode);  // 146
    void (*reserved147)(void);  // 147
    void (*reserved148)(void);  // 148
    void (*reserved149)(void);  // 149
    void (*reserved150)(void);  // 150
    void (*reserved151)(void);  // 151
    void (*reserved152)(void);  // 152
    void (*reserved153)(void);  // 153
    void (*reserved154)(void);  // 154
    void (*reserved155)(void);  // 155
    void (*reserved156)(void);  // 156
    void (*reserved157)(void);  // 157
    void (*reserved158)(void);  // 158
    void (*reserved159)(void);  // 159
    void (*reserved160)(void);  // 160
    void (*reserved161)(void);  // 161
    void (*reserved162)(void);  // 162
    void (*reserved163)(void);  // 163
    void (*reserved164)(void);  // 164
    void (*reserved165)(void);  // 165
    void (*reserved166)(void);  // 166
    void (*reserved167)(void);  // 167
    void (*reserved168)(void);  // 168
    void (*reserved169)(void);  // 169
    // permissionIDArray and permissionValueArray run in parallel: arraySize counts both, entry i
    // of one pairs with entry i of the other, and both must hold at least arraySize elements;
    // entry 171 takes only the id array with the same kind of count.
    HostErrorCode (*grantChannelClientPermissions)(uint64_t sch, uint64_t channelID, uint64_t clientDatabaseID, const uint32_t* permissionIDArray, const int32_t* permissionValueArray, int32_t arraySize, const char* returnCode);  // 170
    HostErrorCode (*revokeChannelClientPermissions)(uint64_t sch, uint64_t channelID, uint64_t clientDatabaseID, const uint32_t* permissionIDArray, int32_t arraySize, const char* returnCode);  // 171
    void (*reserved172)(void);  // 172
    HostErrorCode (*privilegeKeyUse)(uint64_t sch, const char* tokenKey, const char* returnCode);  // 173
    void (*reserved174)(void);  // 174
    void (*reserved175)(void);  // 175
    // Turns a property name into a std::size_t flag written through the out pointer; the
    // HostErrorCode, 0 on success, tells whether the flag may be used.
    HostErrorCode (*clientPropertyFlagByName)(const char* name, std::size_t* flag);  // 176
    HostErrorCode (*channelPropertyFlagByName)(const char* name, std::size_t* flag);  // 177
    HostErrorCode (*serverPropertyFlagByName)(const char* name, std::size_t* flag);  // 178
    void (*reserved179)(void);  // 179
    void (*reserved180)(void);  // 180
    // Returns nothing, so no failure can be reported; the caller supplies a buffer of maxLen bytes
    // that receives the text.
    void (*queryConfigFolder)(char* path, std::size_t maxLen);  // 181
    void (*queryPluginFolder)(char* path, std::size_t maxLen, const char* pluginID);  // 182
    // Returns its value directly, with no out pointer and no error code; the result is the kind of
    // uint64_t the other entries take first.
    uint64_t (*getCurrentServerConnectionHandlerID)();  // 183
    void (*reserved184)(void);  // 184
    void (*reserved185)(void);  // 185
    void (*reserved186)(void);  // 186
    void (*reserved187)(void);  // 187
    void (*reserved188)(void);  // 188
    // One maxLen serves both host and password, so each of those buffers must be at least maxLen
    // bytes; the port comes back through a separate uint16_t pointer.
    HostErrorCode (*getServerConnectInfo)(uint64_t sch, char* host, uint16_t* port, char* password, std::size_t maxLen);  // 189
    HostErrorCode (*getChannelConnectInfo)(uint64_t sch, uint64_t channelID, char* path, char* password, std::size_t maxLen);  // 190
    // Returns nothing; the prefix is written into a caller buffer of maxLen bytes, with no error
    // code to check.
    void (*makeReturnCodePrefix)(const char* pluginID, char* buffer, std::size_t maxLen);  // 191
    void (*reserved192)(void);  // 192
    HostErrorCode (*serverBuildNumber)(uint64_t sch, uint64_t* build);  // 193
    void (*reserved194)(void);  // 194
    void (*reserved195)(void);  // 195
    void (*reserved196)(void);  // 196
    void (*reserved197)(void);  // 197
    void (*reserved198)(void);  // 198
    void (*reserved199)(void);  // 199
    void (*reserved200)(void);  // 200
    HostErrorCode (*getClientDisplayName)(uint64_t sch, anyID clientID, char* result, std::size_t maxLen);  // 201
    // Writes the root list; folder items point to nested lists laid out the same way, so the
    // layout checks above cover every level.
    HostErrorCode (*getbookmarklist)(BookmarkList** result);  // 202
    HostErrorCode (*getprofilelist)(int32_t kind, int32_t* defaultIndex, char*** names);  // 203
    // Fifteen parameters, thirteen of them const char* in a fixed order, so a swapped pair of
    // strings compiles silently; the handle is written back through the last pointer.
    HostErrorCode (*guiconnect)(int32_t tab, const char* serverLabel, const char* serverAddress, const char* serverPassword, const char* nickname, const char* channel, const char* channelPassword, const char* captureProfile, const char* playbackProfile, const char* hotkeyProfile, const char* soundProfile, const char* userIdentity, const char* oneTimeKey, const char* phoneticName, uint64_t* scHandlerID);  // 204
    HostErrorCode (*guiconnectbookmark)(int32_t tab, const char* bookmarkuuid, uint64_t* scHandlerID);  // 205
    // Takes the same thirteen strings in the same order as guiconnect, but after a bookmarkuuid
    // string and without tab or the handle out pointer, so argument lists match only from
    // serverLabel onward.
    HostErrorCode (*createbookmark)(const char* bookmarkuuid, const char* serverLabel, const char* serverAddress, const char* serverPassword, const char* nickname, const char* channel, const char* channelPassword, const char* captureProfile, const char* playbackProfile, const char* hotkeyProfile, const char* soundProfile, const char* userIdentity, const char* oneTimeKey, const char* phoneticName);  // 206
    HostErrorCode (*getPermissionIDByName)(uint64_t sch, const char* permissionName, uint32_t* result);  // 207
    HostErrorCode (*getClientNeededPermission)(uint64_t sch, const char* permissionName, int32_t* result);  // 208
    // Returns nothing and takes released as an int32_t flag; its pluginID string is the same kind
    // of argument that entries 182 and 191 take.
    void (*reportHotkeyEvent)(const char* pluginID, const char* keyIdentifier, int32_t released);  // 209
};

// The size check counts every field: on a 64-bit build 210 * 8 = 1680 bytes, so adding or dropping
// any entry, reserved or not, fails here; it also assumes a function pointer is as wide as void*,
// and where that differs the build fails.
static_assert(sizeof(HostFunctionTable) == 210 * sizeof(void*), "the table holds 210 pointers");
// Each offset check pins one named entry to its index times the pointer size, so writeLogLine must
// sit at 6 * 8 = 48 bytes on a 64-bit build; a shift anywhere earlier fails the checks for that
// entry and every later one.
static_assert(offsetof(HostFunctionTable, getClientVersion) == 0 * sizeof(void*), "entry 0");
static_assert(offsetof(HostFunctionTable, getClientVersionNumber) == 1 * sizeof(void*), "entry 1");
static_assert(offsetof(HostFunctionTable, lookupErrorMessage) == 4 * sizeof(void*), "entry 4");
static_assert(offsetof(HostFunctionTable, releaseHostMemory) == 5 * sizeof(void*), "entry 5");
static_assert(offsetof(HostFunctionTable, writeLogLine) == 6 * sizeof(void*), "entry 6");
// With entries 6 and 37 both pinned, exactly thirty reserved slots, 7 through 36, must lie between
// them; the reserved slots have no checks of their own.
static_assert(offsetof(HostFunctionTable, getPlaybackConfigValueAsFloat) == 37 * sizeof(void*), "entry 37");
static_assert(offsetof(HostFunctionTable, setPlaybackConfigValue) == 38 * sizeof(void*), "entry 38");
static_assert(offsetof(HostFunctionTable, setClientVolumeModifier) == 39 * sizeof(void*), "entry 39");
static_assert(offsetof(HostFunctionTable, systemset3DListenerAttributes) == 42 * sizeof(void*), "entry 42");
static_assert(offsetof(HostFunctionTable, set3DWaveAttributes) == 43 * sizeof(void*), "entry 43");
static_assert(offsetof(HostFunctionTable, systemset3DSettings) == 44 * sizeof(void*), "entry 44");
static_assert(offsetof(HostFunctionTable, channelSet3DAttributes) == 45 * sizeof(void*), "entry 45");
static_assert(offsetof(HostFunctionTable, disconnectfromserver) == 47 * sizeof(void*), "entry 47");
static_assert(offsetof(HostFunctionTable, requestClientMove) == 48 * sizeof(void*), "entry 48");
static_assert(offsetof(HostFunctionTable, requestClientVariables) == 49 * sizeof(void*), "entry 49");
static_assert(offsetof(HostFunctionTable, requestClientKickFromChannel) == 50 * sizeof(void*), "entry 50");
static_assert(offsetof(HostFunctionTable, requestClientKickFromServer) == 51 * sizeof(void*), "entry 51");
static_assert(offsetof(HostFunctionTable, requestChannelDelete) == 52 * sizeof(void*), "entry 52");
static_assert(offsetof(HostFunctionTable, requestChannelMove) == 53 * sizeof(void*), "entry 53");
static_assert(offsetof(HostFunctionTable, requestSendPrivateTextMsg) == 54 * sizeof(void*), "entry 54");
static_assert(offsetof(HostFunctionTable, requestSendChannelTextMsg) == 55 * sizeof(void*), "entry 55");
static_assert(offsetof(HostFunctionTable, requestSendServerTextMsg) == 56 * sizeof(void*), "entry 56");
static_assert(offsetof(HostFunctionTable, requestClientSetWhisperList) == 58 * sizeof(void*), "entry 58");
static_assert(offsetof(HostFunctionTable, requestChannelSubscribe) == 59 * sizeof(void*), "entry 59");
static_assert(offsetof(HostFunctionTable, requestChannelSubscribeAll) == 60 * sizeof(void*), "entry 60");
static_assert(offsetof(HostFunctionTable, requestChannelUnsubscribe) == 61 * sizeof(void*), "entry 61");
static_assert(offsetof(HostFunctionTable, requestChannelUnsubscribeAll) == 62 * sizeof(void*), "entry 62");
static_assert(offsetof(HostFunctionTable, requestChannelDescription) == 63 * sizeof(void*), "entry 63");
static_assert(offsetof(HostFunctionTable, requestMuteClients) == 64 * sizeof(void*), "entry 64");
static_assert(offsetof(HostFunctionTable, requestUnmuteClients) == 65 * sizeof(void*), "entry 65");
static_assert(offsetof(HostFunctionTable, requestClientPoke) == 66 * sizeof(void*), "entry 66");
static_assert(offsetof(HostFunctionTable, requestClientIDs) == 67 * sizeof(void*), "entry 67");
static_assert(offsetof(HostFunctionTable, clientChatClosed) == 68 * sizeof(void*), "entry 68");
static_assert(offsetof(HostFunctionTable, clientChatComposing) == 69 * sizeof(void*), "entry 69");
static_assert(offsetof(HostFunctionTable, requestServerTemporaryPasswordAdd) == 70 * sizeof(void*), "entry 70");
static_assert(offsetof(HostFunctionTable, requestServerTemporaryPasswordDel) == 71 * sizeof(void*), "entry 71");
static_assert(offsetof(HostFunctionTable, requestServerTemporaryPasswordList) == 72 * sizeof(void*), "entry 72");
static_assert(offsetof(HostFunctionTable, getClientID) == 73 * sizeof(void*), "entry 73");
static_assert(offsetof(HostFunctionTable, getClientSelfVariableAsInt) == 74 * sizeof(void*), "entry 74");
static_assert(offsetof(HostFunctionTable, getClientSelfVariableAsString) == 75 * sizeof(void*), "entry 75");
static_assert(offsetof(HostFunctionTable, setClientSelfVariableAsInt) == 76 * sizeof(void*), "entry 76");
static_assert(offsetof(HostFunctionTable, setClientSelfVariableAsString) == 77 * sizeof(void*), "entry 77");
static_assert(offsetof(HostFunctionTable, flushClientSelfUpdates) == 78 * sizeof(void*), "entry 78");
static_assert(offsetof(HostFunctionTable, getClientVariableAsInt) == 79 * sizeof(void*), "entry 79");
static_assert(offsetof(HostFunctionTable, getClientVariableAsUInt64) == 80 * sizeof(void*), "entry 80");
static_assert(offsetof(HostFunctionTable, getClientVariableAsString) == 81 * sizeof(void*), "entry 81");
static_assert(offsetof(HostFunctionTable, getClientList) == 82 * sizeof(void*), "entry 82");
static_assert(offsetof(HostFunctionTable, getChannelOfClient) == 83 * sizeof(void*), "entry 83");
static_assert(offsetof(HostFunctionTable, getChannelVariableAsInt) == 84 * sizeof(void*), "entry 84");
static_assert(offsetof(HostFunctionTable, getChannelVariableAsUInt64) == 85 * sizeof(void*), "entry 85");
static_assert(offsetof(HostFunctionTable, getChannelVariableAsString) == 86 * sizeof(void*), "entry 86");
static_assert(offsetof(HostFunctionTable, getChannelIDFromChannelNames) == 87 * sizeof(void*), "entry 87");
static_assert(offsetof(HostFunctionTable, setChannelVariableAsInt) == 88 * sizeof(void*), "entry 88");
static_assert(offsetof(HostFunctionTable, setChannelVariableAsUInt64) == 89 * sizeof(void*), "entry 89");
static_assert(offsetof(HostFunctionTable, setChannelVariableAsString) == 90 * sizeof(void*), "entry 90");
static_assert(offsetof(HostFunctionTable, flushChannelUpdates) == 91 * sizeof(void*), "entry 91");
static_assert(offsetof(HostFunctionTable, flushChannelCreation) == 92 * sizeof(void*), "entry 92");
static_assert(offsetof(HostFunctionTable, getChannelList) == 93 * sizeof(void*), "entry 93");
static_assert(offsetof(HostFunctionTable, getChannelClientList) == 94 * sizeof(void*), "entry 94");
static_assert(offsetof(HostFunctionTable, getParentChannelOfChannel) == 95 * sizeof(void*), "entry 95");
static_assert(offsetof(HostFunctionTable, getServerConnectionHandlerList) == 96 * sizeof(void*), "entry 96");
static_assert(offsetof(HostFunctionTable, getServerVariableAsInt) == 97 * sizeof(void*), "entry 97");
static_assert(offsetof(HostFunctionTable, getServerVariableAsUInt64) == 98 * sizeof(void*), "entry 98");
static_assert(offsetof(HostFunctionTable, getServerVariableAsString) == 99 * sizeof(void*), "entry 99");
static_assert(offsetof(HostFunctionTable, requestServerVariables) == 100 * sizeof(void*), "entry 100");
static_assert(offsetof(HostFunctionTable, getConnectionStatus) == 101 * sizeof(void*), "entry 101");
static_assert(offsetof(HostFunctionTable, getConnectionVariableAsUInt64) == 102 * sizeof(void*), "entry 102");
static_assert(offsetof(HostFunctionTable, getConnectionVariableAsDouble) == 103 * sizeof(void*), "entry 103");
static_assert(offsetof(HostFunctionTable, getConnectionVariableAsString) == 104 * sizeof(void*), "entry 104");
static_assert(offsetof(HostFunctionTable, requestClientDBIDfromUID) == 106 * sizeof(void*), "entry 106");
static_assert(offsetof(HostFunctionTable, requestClientNamefromUID) == 107 * sizeof(void*), "entry 107");
static_assert(offsetof(HostFunctionTable, requestClientNamefromDBID) == 108 * sizeof(void*), "entry 108");
static_assert(offsetof(HostFunctionTable, requestClientEditDescription) == 109 * sizeof(void*), "entry 109");
static_assert(offsetof(HostFunctionTable, requestClientSetIsTalker) == 110 * sizeof(void*), "entry 110");
static_assert(offsetof(HostFunctionTable, requestIsTalker) == 111 * sizeof(void*), "entry 111");
static_assert(offsetof(HostFunctionTable, forwardQueryCommand) == 112 * sizeof(void*), "entry 112");
// Checking entry 130 after entry 112 pins the seventeen reserved slots 113–129 between them.
static_assert(offsetof(HostFunctionTable, requestMessageAdd) == 130 * sizeof(void*), "entry 130");
static_assert(offsetof(HostFunctionTable, requestMessageDel) == 131 * sizeof(void*), "entry 131");
static_assert(offsetof(HostFunctionTable, requestMessageGet) == 132 * sizeof(void*), "entry 132");
static_assert(offsetof(HostFunctionTable, requestMessageList) == 133 * sizeof(void*), "entry 133");
static_assert(offsetof(HostFunctionTable, requestMessageUpdateFlag) == 134 * sizeof(void*), "entry 134");
static_assert(offsetof(HostFunctionTable, verifyServerPassword) == 135 * sizeof(void*), "entry 135");
static_assert(offsetof(HostFunctionTable, verifyChannelPassword) == 136 * sizeof(void*), "entry 136");
static_assert(offsetof(HostFunctionTable, banclient) == 137 * sizeof(void*), "entry 137");
static_assert(offsetof(HostFunctionTable, banadd) == 138 * sizeof(void*), "entry 138");
static_assert(offsetof(HostFunctionTable, banclientdbid) == 139 * sizeof(void*), "entry 139");
static_assert(offsetof(HostFunctionTable, bandel) == 140 * sizeof(void*), "entry 140");
static_assert(offsetof(HostFunctionTable, bandelall) == 141 * sizeof(void*), "entry 141");
static_assert(offsetof(HostFunctionTable, requestBanList) == 142 * sizeof(void*), "entry 142");
static_assert(offsetof(HostFunctionTable, requestComplainAdd) == 143 * sizeof(void*), "entry 143");
static_assert(offsetof(HostFunctionTable, requestComplainDel) == 144 * sizeof(void*), "entry 144");
static_assert(offsetof(HostFunctionTable, requestComplainDelAll) == 145 * sizeof(void*), "entry 145");
static_assert(offsetof(HostFunctionTable, requestComplainList) == 146 * sizeof(void*), "entry 146");
// Checking entry 170 after entry 146 pins the twenty-three reserved slots 147–169 between them.
static_assert(offsetof(HostFunctionTable, grantChannelClientPermissions) == 170 * sizeof(void*), "entry 170");
static_assert(offsetof(HostFunctionTable, revokeChannelClientPermissions) == 171 * sizeof(void*), "entry 171");
static_assert(offsetof(HostFunctionTable, privilegeKeyUse) == 173 * sizeof(void*), "entry 173");
static_assert(offsetof(HostFunctionTable, clientPropertyFlagByName) == 176 * sizeof(void*), "entry 176");
static_assert(offsetof(HostFunctionTable, channelPropertyFlagByName) == 177 * sizeof(void*), "entry 177");
static_assert(offsetof(HostFunctionTable, serverPropertyFlagByName) == 178 * sizeof(void*), "entry 178");
static_assert(offsetof(HostFunctionTable, queryConfigFolder) == 181 * sizeof(void*), "entry 181");
static_assert(offsetof(HostFunctionTable, queryPluginFolder) == 182 * sizeof(void*), "entry 182");
static_assert(offsetof(HostFunctionTable, getCurrentServerConnectionHandlerID) == 183 * sizeof(void*), "entry 183");
static_assert(offsetof(HostFunctionTable, getServerConnectInfo) == 189 * sizeof(void*), "entry 189");
static_assert(offsetof(HostFunctionTable, getChannelConnectInfo) == 190 * sizeof(void*), "entry 190");
static_assert(offsetof(HostFunctionTable, makeReturnCodePrefix) == 191 * sizeof(void*), "entry 191");
static_assert(offsetof(HostFunctionTable, serverBuildNumber) == 193 * sizeof(void*), "entry 193");
static_assert(offsetof(HostFunctionTable, getClientDisplayName) == 201 * sizeof(void*), "entry 201");
static_assert(offsetof(HostFunctionTable, getbookmarklist) == 202 * sizeof(void*), "entry 202");
static_assert(offsetof(HostFunctionTable, getprofilelist) == 203 * sizeof(void*), "entry 203");
static_assert(offsetof(HostFunctionTable, guiconnect) == 204 * sizeof(void*), "entry 204");
static_assert(offsetof(HostFunctionTable, guiconnectbookmark) == 205 * sizeof(void*), "entry 205");
static_assert(offsetof(HostFunctionTable, createbookmark) == 206 * sizeof(void*), "entry 206");
static_assert(offsetof(HostFunctionTable, getPermissionIDByName) == 207 * sizeof(void*), "entry 207");
static_assert(offsetof(HostFunctionTable, getClientNeededPermission) == 208 * sizeof(void*), "entry 208");
// This check on the last entry, at 209, together with the size check above leaves no room for any
// field after it.
static_assert(offsetof(HostFunctionTable, reportHotkeyEvent) == 209 * sizeof(void*), "entry 209");

// Exports every plug-in offers (declared here so definitions are checked against one signature).
VXM_PLUGIN_EXPORT const char* vxmplugin_name(void);
VXM_PLUGIN_EXPORT const char* vxmplugin_version(void);
// Returns a plain int; the value every plug-in reports is kPluginApiVersion below, so a version
// change is made in that one constant.
VXM_PLUGIN_EXPORT int vxmplugin_apiVersion(void);
VXM_PLUGIN_EXPORT const char* vxmplugin_author(void);
VXM_PLUGIN_EXPORT const char* vxmplugin_description(void);
// The table arrives by value: all 210 pointers, 1680 bytes on a 64-bit build, are copied into a
// parameter that ends with the call, so a plug-in must store its own copy before returning and use
// only that copy afterwards.
VXM_PLUGIN_EXPORT void vxmplugin_setFunctionPointers(HostFunctionTable funcs);
// The id arrives as a C string; entries 182, 191 and 209 each take a pluginID string argument.
VXM_PLUGIN_EXPORT void vxmplugin_registerPluginID(const char* id);
VXM_PLUGIN_EXPORT int vxmplugin_init(void);
VXM_PLUGIN_EXPORT void vxmplugin_shutdown(void);

// The interface version every plug-in reports.
constexpr int kPluginApiVersion = 23;
