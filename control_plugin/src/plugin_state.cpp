/*
 * Holds the plug-in's process-wide state in file-scope globals: the host's function table, the
 * flush function, the return-code prefix and the current Parser. makeHostReturnCode builds a
 * return code from the prefix and a connection id, and parseReturnCode later recognises such a
 * code and recovers the id and the controller's own code. Both read the same prefix, so
 * setReturnCodePrefix must run first. The parser pointer is touched only through atomic load,
 * store and exchange, so host threads can take a reference while another thread replaces or takes
 * it.
 */
#include "plugin_state.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "number_conversion.h"
#include "parser.h"

namespace control {

namespace {

HostFunctionTable g_host{};
FlushPrivateChannelCreationFn g_flushPrivateChannelCreation = nullptr;
std::string g_returnCodePrefix;
std::shared_ptr<Parser> g_parser;  // only through the atomic shared-pointer functions

}  // namespace

const HostFunctionTable& hostFunctions() { return g_host; }
void setHostFunctions(const HostFunctionTable& table) { g_host = table; }

void writeLog(const char* message, int32_t level) {
    if (g_host.writeLogLine) g_host.writeLogLine(message, level, "ControlPlugin", 0);
}

FlushPrivateChannelCreationFn flushPrivateChannelCreationFunction() { return g_flushPrivateChannelCreation; }
void setFlushPrivateChannelCreationFunction(FlushPrivateChannelCreationFn function) {
    g_flushPrivateChannelCreation = function;
}

const std::string& returnCodePrefix() { return g_returnCodePrefix; }

// Copies up to the first NUL or `size` bytes, whichever comes first, then always appends one
// blank, even to an empty prefix. For example, a 10-byte buffer holding "ABC\0" gives "ABC ".
void setReturnCodePrefix(const char* buffer, std::size_t size) {
    std::size_t length = 0;
    while (length < size && buffer[length] != '\0') ++length;
    g_returnCodePrefix.assign(buffer, length);
    g_returnCodePrefix.push_back(' ');
}

std::shared_ptr<Parser> currentParser() { return std::atomic_load(&g_parser); }
void setCurrentParser(std::shared_ptr<Parser> parser) { std::atomic_store(&g_parser, std::move(parser)); }
std::shared_ptr<Parser> takeCurrentParser() { return std::atomic_exchange(&g_parser, std::shared_ptr<Parser>()); }

std::string makeHostReturnCode(uint32_t connectionID, const std::string& clientReturnCode) {
    std::string code = g_returnCodePrefix + numberToString(connectionID);
    if (!clientReturnCode.empty()) code.append(" ").append(clientReturnCode);
    return code;
}

ParsedReturnCode parseReturnCode(const char* returnCode) {
    ParsedReturnCode result;
    if (!returnCode) return result;
    const std::string& prefix = g_returnCodePrefix;
    const std::size_t length = std::strlen(returnCode);
    // At least one byte must follow the prefix, so a code that equals the prefix alone, or does
    // not start with it, leaves `own` false.
    if (length <= prefix.size() || std::memcmp(returnCode, prefix.data(), prefix.size()) != 0) return result;

    const char* rest = returnCode + prefix.size();
    const std::size_t restLength = length - prefix.size();
    const char* blank = static_cast<const char*>(std::memchr(rest, ' ', restLength));
    // The number runs up to the first blank, or to the end when there is none. With prefix "P "
    // and code "P 42 xyz", the rest is "42 xyz", numberLength is 2, the id is 42 and
    // clientReturnCode becomes "xyz".
    const std::size_t numberLength = blank ? static_cast<std::size_t>(blank - rest) : restLength;
    // Leading zeros may make the text as long as the host likes; only its length type bounds it.
    if (numberLength == 0 || static_cast<uint64_t>(numberLength) > UINT32_MAX) return result;

    std::error_code error;
    const uint32_t id =
        com::voxmere::strings::parseUInt32(rest, static_cast<uint32_t>(numberLength), error);
    // A text that does not parse as a 32-bit unsigned number is not treated as ours, and the
    // result stays empty.
    if (error) return result;

    result.own = true;
    result.connectionID = id;
    if (blank) result.clientReturnCode.assign(blank + 1, rest + restLength);
    return result;
}

void broadcastNotification(const std::string& line) {
    if (auto parser = currentParser()) parser->broadcastNotification(line);
}

}  // namespace control
