// cgnatclient's logic: the command line, the network list file and the registration and slot
// polls of each case.
#pragma once

#include <stdio.h>

#include "exchange.h"

namespace rv {

const char kNetListFile[] = "gnetlist.txt";
const char kLanFile[] = "netlist.gk";

struct PeerListArgs {
    int players;  // 2 to 8, or 0
    bool host;
};

// Words by position; a missing word counts as an empty word.
PeerListArgs peerListArgs(int argc, const char* const* argv);

// Lines 1 and 2 of the network list. lanAddr empty means no LAN address is known.
void writeListHead(FILE* list, const char* lanAddr);

void printPeerListBanner();

// Own address, the role's opening requests, registration and slot polls. Returns false after a
// socket failure (its message printed).
bool runPeerList(Exchange& ex, const PeerListArgs& args, FILE* list);

}  // namespace rv
