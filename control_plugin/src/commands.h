// Command handlers. Each takes the tokenized line and the request and returns a HostErrorCode
// (ERR_LATER when it has sent its reply itself); command_table.cpp lists them by command word.
#pragma once

#include "parser.h"

namespace control {
namespace commands {

// Connection commands.
HostErrorCode connect(Parser& parser, ParameterParser& params, Request& request);
HostErrorCode getControlPluginVersion(Parser& parser, ParameterParser& params, Request& request);

}  // namespace commands
}  // namespace control
