/*
 * Turns each received line into a command call: the constructor builds the word-to-handler map and
 * only then starts the server, onData parses a line, looks up its first token and runs the
 * handler, and a generic error reply goes out unless the handler marked the request answered.
 * Replies and broadcasts go through the Query base's sendTo and broadcast; host error texts are
 * copied out of host memory and released.
 */
#include "parser.h"

#include "number_conversion.h"
#include "plugin_state.h"

namespace control {

Parser::Parser(int32_t& error, const ExtraCommands& extra) {
    // The table is complete before the server starts: no line meets a table being filled.
    for (const CommandRow& row : commandTable()) m_commands[row.word] = row.handler;
    // Assigned after the shipped rows, so an extra entry with the same word replaces the shipped
    // handler.
    for (const auto& row : extra) m_commands[row.first] = row.second;
    setLineCallback([this](const StringRef& line, uint32_t id) { onData(line, id); });
    error = start() ? 0 : static_cast<int32_t>(ERR_LISTEN_FAILED);
}

Parser::~Parser() {
    // After this no completion, line or handler runs any more.
    stop();
}

void Parser::onData(const StringRef& line, uint32_t connectionID) {
    Request request{connectionID};
    ParameterParser params;
    if (!params.parse(line)) {
        // An unparsable line gets an error reply without a returnCode, since none could be read
        // from it.
        sendError(connectionID, ERR_PARAM_INVALID, std::string(), 0, std::string());
        return;
    }
    // An empty line is dropped without any reply.
    if (params.paramCount() == 0) return;

    // A first token with "=" keeps it in the word and so matches no command.
    const std::string word = params.getParamText(0);
    const std::string returnCode = params.getString("returnCode");

    HostErrorCode result = ERR_UNKNOWN_COMMAND;
    auto it = m_commands.find(word);
    if (it != m_commands.end()) result = it->second(*this, params, request);
    // A handler result of 0 therefore produces the success reply through sendError;
    // ERR_UNKNOWN_COMMAND goes out when the word is not in the map.
    if (!request.answered) sendError(connectionID, result, std::string(), 0, returnCode);
}

void Parser::sendError(uint32_t connectionID, HostErrorCode error, const std::string& extraMessage,
                       int32_t failedPermissionID, const std::string& returnCode) {
    CommandBuilder builder("error");
    builder.add("id", false, numberToString(static_cast<uint64_t>(error)));
    builder.addEscaped("msg", hostErrorText(error));
    if (!extraMessage.empty()) builder.addEscaped("extra_msg", extraMessage);
    if (failedPermissionID != 0) builder.add("failed_permid", false, numberToString(failedPermissionID));
    if (!returnCode.empty()) builder.addEscaped("returnCode", returnCode);
    sendTo(builder.toString(), connectionID);
}

void Parser::writeSuccessPrefix(ParameterParser& params, CommandBuilder& builder) {
    const std::string returnCode = params.getString("returnCode");
    builder.add("error", false, StringRef());
    builder.add("id", false, StringRef("0"));
    builder.addEscaped("msg", StringRef("ok"));
    // Unlike sendError, the returnCode item is written even when it is empty.
    builder.addEscaped("returnCode", returnCode);
    builder.addSeparator();
}

HostErrorCode Parser::sendReply(CommandBuilder& builder, Request& request) {
    sendTo(builder.toString(), request.connectionID);
    request.answered = true;
    return ERR_LATER;
}

void Parser::broadcastNotification(const std::string& line) {
    ParameterParser params;
    if (!params.parse(StringRef(line))) return;
    if (params.paramCount() < 2) return;
    params.clearError();
    // The value is read only for the error it may leave; a nonzero error after this read keeps the
    // line from being broadcast.
    params.getUInt64("schandlerid");
    if (params.getError() != 0) return;
    broadcast(line);
}

std::string hostErrorText(HostErrorCode code) {
    const HostFunctionTable& host = hostFunctions();
    if (!host.lookupErrorMessage) return std::string();
    char* text = nullptr;
    if (host.lookupErrorMessage(code, &text) != 0) return std::string();
    std::string copy = text ? std::string(text) : std::string();
    if (text && host.releaseHostMemory) host.releaseHostMemory(text);
    return copy;
}

}  // namespace control
