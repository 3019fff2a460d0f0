// kv5cmd: uploads the host's game settings to the rendezvous server or downloads them on a
// joining machine, then starts the game with a matching command line.
#include <stdio.h>
#include <stdlib.h>

#include "exchange.h"
#include "files.h"
#include "kv5.h"
#include "text.h"

using namespace rv;

static int commandProcessor(const char* text) {
    // Flushing first keeps already printed text ahead of the child command's output.
    fflush(stdout);
    return system(text);
}

int main(int argc, char** argv) {
    // The file-supplied nickname is appended to both game lines, which are later run by the
    // command processor; hence the check with nicknameAllowed.
    static char nick[kWordMax + 1] = "BRAK";
    static char hostLine[kGameLineMax + 1];
    static char joinLine[kGameLineMax + 1];
    copyText(hostLine, sizeof hostLine, kHostLineStart);
    copyText(joinLine, sizeof joinLine, kJoinLineStart);

    CmdOptions o = cmdOptions(argc, argv);

    // The exit codes of these helpers are ignored.
    commandProcessor("getlanip.exe");
    commandProcessor("getddnsip.bat");

    char serverText[kAddressTextMax + 1];
    unsigned int serverAddr = 0;
    if (!readServerAddress(serverText, sizeof serverText, &serverAddr, commandProcessor)) return 255;

    // A missing file pauses after its message; an empty file silently falls back to the default
    // nickname.
    WordResult r = readFirstWord(kNameFile, nick, sizeof nick);
    if (r == kWordNoFile) {
        printf("\nError! opening file %s\n", kNameFile);
        commandProcessor("pause");
        copyText(nick, sizeof nick, kDefaultNick);
    } else if (r == kWordEmpty) {
        copyText(nick, sizeof nick, kDefaultNick);
    } else if (!nicknameAllowed(nick)) {
        printf("\nError! the nickname in %s may not hold & | < > ^ %% \" ( ) or control characters; using %s\n",
               kNameFile, kDefaultNick);
        commandProcessor("pause");
        copyText(nick, sizeof nick, kDefaultNick);
    }
    // The name goes in before any setting switches, because the upload and download append after
    // it.
    appendToLine(hostLine, "-name ");
    appendToLine(hostLine, nick);
    appendToLine(hostLine, " ");
    appendToLine(joinLine, "-name ");
    appendToLine(joinLine, nick);
    appendToLine(joinLine, " ");

    printCmdBanner();
    bool failedStartup;
    NetSocket s = startupLines(&failedStartup);
    if (s == kNoSocket) return 255;
    UdpTransport transport(s, serverPeer(serverAddr));
    static Exchange ex;
    // The transport must be set before greetServer, since every step goes through ex.io.
    ex.io = &transport;
    if (!greetServer(ex)) return 255;

    // A host without a valid player count skips the upload and starts with only the base line and
    // name.
    if (o.host && o.players >= 2) {
        if (!uploadSettings(ex, o, hostLine)) return 255;
    } else if (!o.host) {
        if (!downloadSettings(ex, joinLine)) return 255;
    }

    // The socket is closed before the game is started, so the bound port is released first.
    netClose(s);
    netCleanup();
    commandProcessor(o.host ? hostLine : joinLine);
    return 0;
}
