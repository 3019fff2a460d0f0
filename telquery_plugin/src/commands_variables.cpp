// Client, channel and server variables, muting and the password checks.
#include "parser.h"

void Parser::addVariableCommands() {}
