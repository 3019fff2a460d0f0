// The command processor: one line of an admitted connection becomes one command call and its
// reply. Commands come from a table of rows (command word, handler); the rows of the shipped
// commands are listed in command_table.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "command_builder.h"
#include "parameter_parser.h"
#include "plugin_interface.h"
#include "query.h"
#include "string_ref.h"

namespace control {

// The pipe connection a request came from.
struct Request {
    uint32_t connectionID;
    // Set once the request needs no generic reply from the processor: the handler sent its reply
    // itself (sendReply), or a server request went out and the server answers later. The handler's
    // result alone cannot tell, since a host entry may itself return 4.
    bool answered = false;
};

class Parser;
using CommandHandler = std::function<HostErrorCode(Parser& parser, ParameterParser& params, Request& request)>;

// One row of the command table.
struct CommandRow {
    const char* word;  // compared byte for byte, so case matters
    HostErrorCode (*handler)(Parser& parser, ParameterParser& params, Request& request);
};

// The rows of the shipped commands (command_table.cpp).
const std::vector<CommandRow>& commandTable();

class Parser : public Query {
public:
    using ExtraCommands = std::vector<std::pair<std::string, CommandHandler>>;

    // Fills the table (the shipped rows, then `extra`, which replaces rows of the same word) and
    // starts the pipe server. `error` is 0 when the server runs, ERR_LISTEN_FAILED when it did not.
    explicit Parser(int32_t& error, const ExtraCommands& extra = ExtraCommands());
    ~Parser();

    // I/O thread: one line of an admitted connection.
    void onData(const StringRef& line, uint32_t connectionID);

    // Any thread: the error reply (also the reply for success when a handler returns 0).
    void sendError(uint32_t connectionID, HostErrorCode error, const std::string& extraMessage,
                   int32_t failedPermissionID, const std::string& returnCode);
    // The success prefix for handlers that answer with result items.
    static void writeSuccessPrefix(ParameterParser& params, CommandBuilder& builder);
    // Sends the handler's reply line to the requesting connection, marks the request answered and
    // returns ERR_LATER.
    HostErrorCode sendReply(CommandBuilder& builder, Request& request);
    // Any thread: sends a finished notification line to every admitted connection, provided it
    // has a word, at least one item and a valid "schandlerid".
    void broadcastNotification(const std::string& line);

    bool hasCommand(const std::string& word) const { return m_commands.count(word) != 0; }

private:
    std::map<std::string, CommandHandler> m_commands;  // read-only once the server runs
};

// The host's text for an error code; empty when the host has none.
std::string hostErrorText(HostErrorCode code);

}  // namespace control
