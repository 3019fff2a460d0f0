// kv5cmd's logic: the command line, the nickname, the upload and download of the game settings
// and the game command lines.
#pragma once

#include "exchange.h"

namespace rv {

const char kNameFile[] = "kv5name.txt";
const char kDefaultNick[] = "BRAK";
const int kWordMax = 99;
const int kGameLineMax = 999;
const char kHostLineStart[] = "start gorva.exe -kalihost -lardfixoff /b1 -specmenu /c0 -net gnetlist.txt ";
const char kJoinLineStart[] = "start gorva.exe -kalijoin -lardfixoff /b1 -specmenu /c0 -net gnetlist.txt ";

struct CmdOptions {
    char words[6][kWordMax + 1];
    int players;  // 2 to 8, or 0
    bool host;
    int fragLimit;  // 0 = none
    bool tdm;
    bool modem;
    bool forts;
};

// The first six words by position; a missing word is empty; a longer word is cut.
CmdOptions cmdOptions(int argc, const char* const* argv);

// The nickname goes into a text the command processor parses: characters it treats specially
// would let the file change the command.
bool nicknameAllowed(const char* nick);

// Appends text to a game line, keeping its limit.
void appendToLine(char* line, const char* text);

// Upload of the host's settings; appends to hostLine. False after a socket failure.
bool uploadSettings(Exchange& ex, const CmdOptions& o, char* hostLine);
// Download on a joiner; appends to joinLine. False after a socket failure.
bool downloadSettings(Exchange& ex, char* joinLine);

void printCmdBanner();

}  // namespace rv
