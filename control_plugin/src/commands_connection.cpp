/*
 * Connection-level commands: the protocol version check, the host's bookmark tree and profile
 * lists, opening a connection from typed fields or from a bookmark, saving a bookmark, and reading
 * connect details. Each handler reads its keys from params and calls the matching entry of
 * hostFunctions(). On a host error it returns that code at once, with nothing written. On success
 * it builds a reply that starts with Parser::writeSuccessPrefix and returns what parser.sendReply
 * gives. Host-owned texts and lists are handed back with releaseHostPiece once they have been
 * copied into the reply.
 */
#include <cstring>
#include <string>

#include "command_forms.h"
#include "commands.h"

namespace control {
namespace commands {

using namespace forms;

// The protocol version check; every other command works without it.
HostErrorCode connect(Parser&, ParameterParser& params, Request&) {
    // Any text other than exactly "1" is a mismatch, "1.0" and "2" included.
    return params.getString("version") == "1" ? ERR_OK : ERR_VERSION_MISMATCH;
}

// The version answered is a constant and does not depend on the version given to connect.
HostErrorCode getControlPluginVersion(Parser& parser, ParameterParser& params, Request& request) {
    CommandBuilder builder;
    Parser::writeSuccessPrefix(params, builder);
    builder.addEscaped("result", StringRef("1.3"));
    return parser.sendReply(builder, request);
}

namespace {

// A named constant array, so that TextKey can take it as a template argument.
inline constexpr char kQuitMessage[] = "quitMessage";

// The tab a connect opens in: "tab" absent means the current one; an unknown word (the empty one
// included) is refused.
bool readConnectTab(ParameterParser& params, int32_t& tab) {
    if (!params.hasParam("tab")) {
        tab = 1;
        return true;
    }
    const std::string word = params.getString("tab");
    // Words are compared exactly, so "new" or "current" in lower case are refused below.
    if (word == "NEW") {
        tab = 0;
    } else if (word == "CURRENT") {
        tab = 1;
    } else if (word == "NEW_IF_CURRENT_CONNECTED") {
        tab = 2;
    } else {
        return false;
    }
    return true;
}

// The 13 texts of a connect or a new bookmark, in the order the host takes them.
struct ConnectTexts {
    // Position i here is position i in values and in the host call's argument list, so reordering
    // keys reorders what the host receives.
    static constexpr const char* keys[13] = {"serverLabel",    "serverAddress",   "serverPassword", "nickname",
                                             "channel",        "channelPassword", "captureProfile", "playbackProfile",
                                             "hotkeyProfile",  "soundProfile",    "userIdentity",   "oneTimeKey",
                                             "phoneticName"};
    // Owned copies: the pointers from operator[] stay valid only while this object lives, which is
    // why the callers keep it alive across the host call.
    std::string values[13];

    explicit ConnectTexts(ParameterParser& params) {
        for (int i = 0; i < 13; ++i) values[i] = params.getString(keys[i]);
    }
    const char* operator[](int i) const { return values[i].c_str(); }
};

// Shared answer of the connect commands and of the current-handler look-up: the prefix plus one
// scHandler value.
HostErrorCode answerScHandler(Parser& parser, ParameterParser& params, Request& request, uint64_t id) {
    CommandBuilder builder;
    Parser::writeSuccessPrefix(params, builder);
    builder.addUInt64("scHandler", id);
    return parser.sendReply(builder, request);
}

// Writes the items of one bookmark list and of all its folders, depth first, and gives every name,
// uuid and list back once it has been read. Ids run over the whole tree; p names the enclosing
// folder (0 at the top).
void writeBookmarkTree(int& runningId, BookmarkList* list, CommandBuilder& builder) {
    // A null list writes nothing and releases nothing.
    if (list == nullptr) return;
    // The enclosing folder's id, because runningId was incremented for that folder just before the
    // recursion, or 0 at the top. Example: a top list [folder A holding X, bookmark B] gives A id
    // 1 p 0, X id 2 p 1, B id 3 p 0.
    const int parent = runningId;
    for (int32_t i = 0; i < list->count; ++i) {
        const BookmarkItem& item = list->items[i];
        const int id = ++runningId;
        // Only the first item of the whole tree goes without a separator. The first item inside a
        // folder still needs one, because the folder's own item was written before it.
        if (i != 0 || parent != 0) builder.addSeparator();
        builder.addInt("id", id);
        builder.addInt("p", parent);
        builder.addEscaped("name", hostText(item.name));
        // Released right after being escaped into the builder, so item.name must not be read again
        // below.
        releaseHostPiece(item.name);
        if (item.isFolder) {
            // Nested ids continue from runningId, and the nested list is released at the end of
            // that call.
            writeBookmarkTree(runningId, static_cast<BookmarkList*>(item.content), builder);
        } else {
            builder.addEscaped("uuid", hostText(static_cast<const char*>(item.content)));
            releaseHostPiece(item.content);
        }
    }
    // Only now: the items read above live inside the list.
    releaseHostPiece(list);
}

}  // namespace

HostErrorCode getbookmarklist(Parser& parser, ParameterParser& params, Request& request) {
    BookmarkList* list = nullptr;
    const HostErrorCode code = hostFunctions().getbookmarklist(&list);
    if (code != ERR_OK) return code;
    CommandBuilder builder;
    Parser::writeSuccessPrefix(params, builder);
    int runningId = 0;
    writeBookmarkTree(runningId, list, builder);
    return parser.sendReply(builder, request);
}

HostErrorCode getprofilelist(Parser& parser, ParameterParser& params, Request& request) {
    // A missing type is refused before any word is compared.
    if (!params.hasParam("type")) return ERR_PARAM_INVALID;
    static const char* const kinds[] = {"SOUND_CAPTURE", "SOUND_PLAYBACK", "HOTKEY", "SOUNDPACK", "IDENTITY"};
    const std::string type = params.getString("type");
    int32_t kind = -1;
    // The index into kinds is the kind number the host takes, from SOUND_CAPTURE 0 to IDENTITY 4;
    // no match leaves -1.
    for (int32_t i = 0; i < 5; ++i) {
        if (type == kinds[i]) kind = i;
    }
    if (kind < 0) return ERR_PARAM_INVALID;

    int32_t defaultIndex = -1;
    char** names = nullptr;
    const HostErrorCode code = hostFunctions().getprofilelist(kind, &defaultIndex, &names);
    if (code != ERR_OK) return code;
    CommandBuilder builder;
    Parser::writeSuccessPrefix(params, builder);
    if (names != nullptr) {
        // Each profile has its own "|", the first one too: controllers read two bars after the prefix.
        for (int32_t i = 0; names[i] != nullptr; ++i) {
            builder.addSeparator();
            // Example: names A, B with defaultIndex 1 give A d 0 and B d 1; a defaultIndex of -1
            // marks none.
            builder.addInt("d", i == defaultIndex ? 1 : 0);
            builder.addEscaped("name", StringRef(names[i]));
            releaseHostPiece(names[i]);
        }
        // The array goes back only after every name it points to.
        releaseHostPiece(names);
    }
    return parser.sendReply(builder, request);
}

HostErrorCode guiconnect(Parser& parser, ParameterParser& params, Request& request) {
    int32_t tab = 0;
    // A bad tab is refused before any text is read or the host is called.
    if (!readConnectTab(params, tab)) return ERR_PARAM_INVALID;
    const ConnectTexts t(params);
    uint64_t scHandler = 0;
    // t lives to the end of the function, so every pointer it hands out stays valid throughout the
    // host call.
    const HostErrorCode code = hostFunctions().guiconnect(tab, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8],
                                                          t[9], t[10], t[11], t[12], &scHandler);
    if (code != ERR_OK) return code;
    return answerScHandler(parser, params, request, scHandler);
}

HostErrorCode guiconnectbookmark(Parser& parser, ParameterParser& params, Request& request) {
    int32_t tab = 0;
    if (!readConnectTab(params, tab)) return ERR_PARAM_INVALID;
    const std::string uuid = params.getString("bookmarkuuid");
    if (uuid.empty()) return ERR_PARAM_INVALID;
    uint64_t scHandler = 0;
    const HostErrorCode code = hostFunctions().guiconnectbookmark(tab, uuid.c_str(), &scHandler);
    if (code != ERR_OK) return code;
    return answerScHandler(parser, params, request, scHandler);
}

HostErrorCode createbookmark(Parser&, ParameterParser& params, Request&) {
    const std::string uuid = params.getString("bookmarkuuid");
    if (uuid.empty()) return ERR_PARAM_INVALID;
    const ConnectTexts t(params);
    // No reply is built: the host's code itself is the command's result.
    return hostFunctions().createbookmark(uuid.c_str(), t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9],
                                          t[10], t[11], t[12]);
}

// The answer's key is "scHandler", as for the connect commands; the entry cannot fail.
HostErrorCode getCurrentServerConnectionHandlerID(Parser& parser, ParameterParser& params, Request& request) {
    return answerScHandler(parser, params, request, hostFunctions().getCurrentServerConnectionHandlerID());
}

HostErrorCode getServerConnectInfo(Parser& parser, ParameterParser& params, Request& request) {
    const uint64_t scHandler = params.getUInt64(kScHandler);
    HostBuffer host;
    HostBuffer password;
    uint16_t port = 0;
    // host and password have the same HostBuffer::kSize, passed once as the size of both.
    const HostErrorCode code =
        hostFunctions().getServerConnectInfo(scHandler, host.bytes, &port, password.bytes, HostBuffer::kSize);
    if (code != ERR_OK) return code;
    CommandBuilder builder;
    Parser::writeSuccessPrefix(params, builder);
    builder.addEscaped("host", host.text());
    builder.addUInt16("port", port);
    builder.addEscaped("password", password.text());
    return parser.sendReply(builder, request);
}

HostErrorCode getChannelConnectInfo(Parser& parser, ParameterParser& params, Request& request) {
    const uint64_t channelID = params.getUInt64(kChannelID);
    const uint64_t scHandler = params.getUInt64(kScHandler);
    HostBuffer path;
    HostBuffer password;
    const HostErrorCode code =
        hostFunctions().getChannelConnectInfo(scHandler, channelID, path.bytes, password.bytes, HostBuffer::kSize);
    if (code != ERR_OK) return code;
    CommandBuilder builder;
    Parser::writeSuccessPrefix(params, builder);
    builder.addEscaped("path", path.text());
    builder.addEscaped("password", password.text());
    return parser.sendReply(builder, request);
}

// Rows built from the shapes of command_forms.h: the host entry first, then here the connection
// and the quit message text.
const Handler disconnectfromserver =
    &setter<&HostFunctionTable::disconnectfromserver, ScHandler, TextKey<kQuitMessage>>;
const Handler getServerConnectionHandlerList =
    &idListGetter<&HostFunctionTable::getServerConnectionHandlerList, uint64_t>;
// Getters name their answer item, here an int under kResult, before the keys they read.
const Handler getConnectionStatus = &getter<&HostFunctionTable::getConnectionStatus, IntItem<kResult>, ScHandler>;
const Handler getClientVersion = &getter<&HostFunctionTable::getClientVersion, TextItem<kResult>>;
const Handler getClientVersionNumber = &getter<&HostFunctionTable::getClientVersionNumber, U64Item<kResult>>;

}  // namespace commands
}  // namespace control
