// cgnatclient: registers this machine with the rendezvous server and writes the other players'
// public addresses into the game's network list "gnetlist.txt".
#include <stdio.h>
#include <stdlib.h>

#include "exchange.h"
#include "files.h"
#include "peerlist.h"

using namespace rv;

// Hands a command line to the system shell; readServerAddress gets it, and it runs "pause" before
// the exit on a list-file error.
static int commandProcessor(const char* text) { return system(text); }

int main(int argc, char** argv) {
    PeerListArgs args = peerListArgs(argc, argv);

    char serverText[kAddressTextMax + 1];
    unsigned int serverAddr = 0;
    if (!readServerAddress(serverText, sizeof serverText, &serverAddr, commandProcessor)) return 255;

    char lan[kAddressTextMax + 1];
    // Any result but kWordRead leaves the LAN address empty, which writeListHead turns into
    // 0.0.0.0.
    if (readFirstWord(kLanFile, lan, sizeof lan) != kWordRead) lan[0] = '\0';

    // Removing and then opening with "wb" starts the list afresh on every run.
    remove(kNetListFile);
    FILE* list = fopen(kNetListFile, "wb");
    if (!list) {
        printf("\nError! creating file %s\n", kNetListFile);
        fflush(stdout);
        commandProcessor("pause");
        return 255;
    }
    writeListHead(list, lan);

    printPeerListBanner();
    bool failedStartup;
    NetSocket s = startupLines(&failedStartup);
    if (s == kNoSocket) {
        fclose(list);
        return 255;
    }
    UdpTransport transport(s, serverPeer(serverAddr));
    // Static storage keeps the Exchange and its buffers off main's stack.
    static Exchange ex;
    ex.io = &transport;
    if (!greetServer(ex)) {
        fclose(list);
        return 255;
    }

    // The exit code is 0 only when every step succeeded, and 255 otherwise; the list is closed on
    // each path after it was opened.
    bool ok = runPeerList(ex, args, list);
    fclose(list);
    return ok ? 0 : 255;
}
