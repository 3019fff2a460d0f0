// The command table: one row per command word. New commands are added here, row by row.
#include "commands.h"

namespace control {

const std::vector<CommandRow>& commandTable() {
    static const std::vector<CommandRow> rows = {
        // Connection.
        {"connect", &commands::connect},
        {"getControlPluginVersion", &commands::getControlPluginVersion},

        // Answered while the line is handled.

        // Requests to the server, answered later.
    };
    return rows;
}

}  // namespace control
