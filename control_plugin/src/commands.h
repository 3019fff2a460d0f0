// Command handlers. Each takes the tokenized line and the request and returns a HostErrorCode;
// one that answered itself marks the request answered (Parser::sendReply does), and then its
// result is not sent. command_table.cpp lists them by command word.
#pragma once

#include "parser.h"

namespace control {
namespace commands {

// Connection commands.
HostErrorCode connect(Parser& parser, ParameterParser& params, Request& request);
HostErrorCode getControlPluginVersion(Parser& parser, ParameterParser& params, Request& request);

}  // namespace commands
}  // namespace control
