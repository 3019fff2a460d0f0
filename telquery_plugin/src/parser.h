// The command processor of the query plug-in: tokenizes every line of a query connection, lets
// only authenticated connections past a few commands, runs the handler from the command table and
// ends each request with its final "error" line; keeps each connection's state and registrations
// and delivers notifications and late server answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "file_stamp.h"
#include "parameter_parser.h"
#include "plugin_interface.h"
#include "query.h"
#include "thread_spawn.h"

struct ClientState {
    uint64_t selectedHandlerID = 0;
    // Server connection (0: every one) -> event words ("any": every event).
    std::map<uint64_t, std::set<std::string>> registrations;
};

class Parser : public SCBody {
public:
    using CommandHandler = HostErrorCode (Parser::*)(ParameterParser& request, QueryPacket& packet);
    struct CommandRow {
        const char* word;
        CommandHandler handler;
    };

    // listenResult: 0, or 257 when the listener could not be opened.
    explicit Parser(unsigned& listenResult);
    ~Parser() override;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    void onPacket(QueryPacket* packet) override;
    void sendError(uint32_t clientId, uint32_t errorCode, const std::string& extraMessage, uint32_t failedPermissionId);
    void broadcastNotification(const std::string& text);
    void clearAuthenticatedClients();
    // Replaces the API key and makes every connection authenticate again, as one step.
    void replaceApiKey(const std::string& key);

    static std::string hostErrorText(uint32_t code);
    std::string requestReturnCode(uint32_t clientId) const;

    // For handlers (called with m_Lock held).
    bool isAuthenticated(uint32_t clientId) const;
    ClientState* findClientState(uint32_t clientId);
    void packetSend(uint32_t clientId, const std::string& text);
    // A line built for the purpose is handed on without a copy.
    void packetSend(uint32_t clientId, std::string&& text);

    Query& query() { return m_Query; }

    // The "received:" log line with the values of secret items masked.
    static std::string maskSecrets(const std::string& line);

    // Whether a line with this command word needs an authenticated connection. Only a few words of
    // the command table are open; a word not in the table goes to the server and is never open.
    static bool needsAuthentication(const std::string& word, bool inTable);

private:
    void addCommands(const CommandRow* rows, size_t count);
    void tickThread();
    // Marks the packet answered (no final line from the processor) and returns ERR_LATER.
    static HostErrorCode answered(QueryPacket& packet) {
        packet.answered = true;
        return ERR_LATER;
    }
    void handlePacket(QueryPacket& packet);

    // Commands of the frame. A handler runs only after onPacket's authentication gate let the line
    // through (see needsAuthentication), so handlers do not check the key themselves.
    HostErrorCode cmdQuit(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdConnectionLost(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdConnectionEstablished(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdClientNotifyRegister(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdClientNotifyUnregister(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdAuth(ParameterParser& request, QueryPacket& packet);
    // Words not in the table.
    HostErrorCode forwardCommand(ParameterParser& request, QueryPacket& packet);

    // Selection, help and list commands (commands_selection.cpp).
    void addSelectionCommands();
    HostErrorCode cmdUse(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdWhoami(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdCurrentSchandlerId(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdConnect(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdDisconnect(ParameterParser& request, QueryPacket& packet);
    // help_command.cpp
    HostErrorCode cmdHelp(ParameterParser& request, QueryPacket& packet);
    // The answer text of the help file at this path (null when it may not be shown), read anew
    // when the file changed: "help" runs under m_Lock, and reading the file for every request
    // keeps every other connection waiting longer.
    const std::string* helpTextOf(const std::filesystem::path& path);
    struct HelpText {
        int64_t changed = 0;  // the file's change time and size when it was read
        uint64_t size = 0;
        bool settled = false;  // read long enough after that change to be kept for the next request
        std::string text;
    };
    // commands_lists.cpp
    HostErrorCode cmdClientList(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdChannelClientList(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdChannelList(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdServerConnectionHandlerList(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdServerConnectInfo(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdChannelConnectInfo(ParameterParser& request, QueryPacket& packet);
    HostErrorCode sendClientGroups(ParameterParser& request, QueryPacket& packet, uint64_t sch, const anyID* clients);

    // Variable, mute and password commands (commands_variables.cpp).
    void addVariableCommands();
    HostErrorCode cmdClientVariable(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdChannelVariable(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdServerVariable(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdClientUpdate(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdClientMute(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdClientUnmute(ParameterParser& request, QueryPacket& packet);
    HostErrorCode muteClients(ParameterParser& request, QueryPacket& packet, bool mute);
    // Password hash and checks (commands_passwords.cpp).
    HostErrorCode cmdHashPassword(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdVerifyServerPassword(ParameterParser& request, QueryPacket& packet);
    HostErrorCode cmdVerifyChannelPassword(ParameterParser& request, QueryPacket& packet);
    // The request words whose answer comes as a notification (forwarding.cpp).
    void addForwardingTable();
    // Whether the client's registrations would deliver this event of this server connection to it.
    static bool registeredFor(const ClientState& state, uint64_t connection, const std::string& event);
    // The server build of a connection; a failed look-up counts as 0 (too old for everything).
    static uint64_t serverBuild(uint64_t connection);

    Query m_Query;
    std::atomic<bool> m_TickStop{false};
    std::unique_ptr<telquery_helpers::ThreadSpawn<Parser>> m_TickThread;
    std::map<uint32_t, ClientState> m_ClientStates;
    std::map<std::string, std::string> m_NotifyForCommand;
    std::map<std::string, CommandHandler> m_Commands;
    std::unordered_map<uint32_t, bool> m_Authenticated;
    // Help file (volume and file id) -> its answer text. Keyed by the file, not by the name asked
    // for, since on Windows every letter case of a topic opens the same file; the texts hold at
    // most a few MiB together (help_command.cpp).
    std::map<telquery_file::FileId, HelpText> m_HelpTexts;
    std::size_t m_HelpTextBytes = 0;
    mutable std::recursive_mutex m_Lock;
};
