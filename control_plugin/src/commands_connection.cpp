#include "commands.h"

namespace control {
namespace commands {

// The protocol version check; every other command works without it.
HostErrorCode connect(Parser&, ParameterParser& params, Request&) {
    return params.getString("version") == "1" ? ERR_OK : ERR_VERSION_MISMATCH;
}

HostErrorCode getControlPluginVersion(Parser& parser, ParameterParser& params, Request& request) {
    CommandBuilder builder;
    Parser::writeSuccessPrefix(params, builder);
    builder.addEscaped("result", StringRef("1.3"));
    return parser.sendReply(builder, request);
}

}  // namespace commands
}  // namespace control
