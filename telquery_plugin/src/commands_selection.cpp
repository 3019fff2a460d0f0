// Selecting a server connection, help, connecting, and the client and channel lists.
#include "parser.h"

void Parser::addSelectionCommands() {}
