// State of the loaded plug-in, set by its exports: the host's functions, the return-code prefix
// and the one command processor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plugin_interface.h"

namespace control {

class Parser;

const HostFunctionTable& hostFunctions();
void setHostFunctions(const HostFunctionTable& table);
// One line into the host's log, under this plug-in's channel; nothing without a host.
void writeLog(const char* message, int32_t level);

FlushPrivateChannelCreationFn flushPrivateChannelCreationFunction();
void setFlushPrivateChannelCreationFunction(FlushPrivateChannelCreationFn function);

// The host's prefix for this plug-in followed by one blank; empty until the id is registered.
const std::string& returnCodePrefix();
// Takes the host's prefix from a buffer of `size` bytes, up to its first NUL and never beyond.
void setReturnCodePrefix(const char* buffer, std::size_t size);

// The command processor, or null. Exports on host threads take their own reference, so a
// processor being stopped meanwhile is never freed under them.
std::shared_ptr<Parser> currentParser();
void setCurrentParser(std::shared_ptr<Parser> parser);
std::shared_ptr<Parser> takeCurrentParser();

// The return code a request passes to the host: prefix, connection id, and the controller's
// own return code behind a blank when it has one.
std::string makeHostReturnCode(uint32_t connectionID, const std::string& clientReturnCode);

struct ParsedReturnCode {
    bool own = false;
    uint32_t connectionID = 0;
    std::string clientReturnCode;
};
// Recognises a return code made by makeHostReturnCode and takes it apart.
ParsedReturnCode parseReturnCode(const char* returnCode);

// Sends a notification through the current command processor; nothing while there is none.
void broadcastNotification(const std::string& line);

}  // namespace control
