/*
 * Runs the hosting or joining client's side of the rendezvous exchange and writes what it learns
 * into the network list. peerListArgs reads the role and the player count, and writeListHead puts
 * the interface and mode lines first. runPeerList then asks the server for the own public address,
 * sends the role's opening and registration requests, and reads each slot's address and port into
 * "allow addr:port" lines. poll repeats one request until the reply left in ex.recvBuf meets an
 * Until rule, while steps sends a fixed list once and ignores the replies.
 */
#include "peerlist.h"

#include <stdio.h>
#include <string.h>

#include "console.h"
#include "text.h"

namespace rv {

// Only an exact first word "-2players" to "-8players" sets players, so "-9players" or "-4Players"
// leaves 0; host needs exactly "-host" as the second word.
PeerListArgs peerListArgs(int argc, const char* const* argv) {
    PeerListArgs a;
    a.players = 0;
    a.host = false;
    const char* w1 = argc > 1 ? argv[1] : "";
    const char* w2 = argc > 2 ? argv[2] : "";
    for (int n = 2; n <= 8; ++n) {
        char word[16];
        snprintf(word, sizeof word, "-%dplayers", n);
        if (strcmp(w1, word) == 0) a.players = n;
    }
    a.host = strcmp(w2, "-host") == 0;
    return a;
}

void writeListHead(FILE* list, const char* lanAddr) {
    // Written in binary with explicit CR LF, so the file is the same on every platform.
    fprintf(list, "interface %s:23513\r\n", lanAddr[0] ? lanAddr : "0.0.0.0");
    fprintf(list, "mode peer\r\n");
    fflush(list);
}

void printPeerListBanner() {
    printFrame(79, '*');
    printPadded(79, 25, "GORVA CGNAT CLIENT 0.21");
    printPadded(79, 25, "by the Gorva kit developers");
    printFrame(79, '*');
    printf("\n\n\n");
    printf("\n\n\n");
    printFrame(79, '=');
    printPadded(79, 16, "Ignore the small udp packets error messages.");
    printPadded(79, 3, "Wait 25 sec in games with more than 4 players to connect all 8 players");
    printPadded(79, 27, "USING PORT UDP 23513");
    printFrame(79, '=');
}

enum Until { kNotEmpty, kNotNada, kNeitherNadaNorEmpty };

static bool satisfied(const char* reply, Until u) {
    bool empty = reply[0] == '\0';
    bool nada = strcmp(reply, kNada) == 0;
    switch (u) {
        case kNotEmpty:
            return !empty;
        case kNotNada:
            return !nada;
        default:
            return !empty && !nada;
    }
}

// Each round resends the request; a reply that never meets the rule keeps it looping, and only a
// failed exchangeStep returns false.
static bool poll(Exchange& ex, const char* request, Until until, StepKind kind = kStepNormal) {
    do {
        if (!exchangeStep(ex, request, kind)) return false;
    } while (!satisfied(ex.recvBuf, until));
    return true;
}

static bool steps(Exchange& ex, const char* const* requests, int n) {
    for (int i = 0; i < n; ++i)
        if (!exchangeStep(ex, requests[i])) return false;
    return true;
}

bool runPeerList(Exchange& ex, const PeerListArgs& args, FILE* list) {
    char own[kAddressTextMax + 1];
    if (!poll(ex, kGetMyIp, kNotEmpty)) return false;
    copyText(own, sizeof own, ex.recvBuf);
    printf("MY EXTERNAL IP IS: %s\n", own);
    printf("GAME WITH %d PLAYERS. \n", args.players);

    if (args.host) {
        static const char* const opening[] = {kCleanList, kCleanList, kPing};
        if (!steps(ex, opening, 3)) return false;
        printf("HOSTING GAME WAITING PLAYERS...\n");
    } else {
        printf("CONNECTING TO HOST...");
    }
    fflush(stdout);

    const int n = args.players;
    // A count outside 2..8, such as the 0 of a missing word, ends here with success and leaves
    // only the list head.
    if (n < 2 || n > 8) return true;

    int first, last;
    Until addrUntil, portUntil;
    bool twoStage = false, skipOwn = false;
    StepKind portKind = kStepNormal;
    if (args.host) {
        static const char* const reg[] = {"ADDIP1", kPing, kPing, kPing};
        if (!steps(ex, reg, 4)) return false;
        first = 2;
        last = n;
        addrUntil = portUntil = n <= 4 ? kNeitherNadaNorEmpty : kNotEmpty;
    } else if (n == 2) {
        static const char* const reg[] = {kPing, kPing, "ADDIP2", kPing};
        if (!steps(ex, reg, 4)) return false;
        first = last = 1;
        addrUntil = portUntil = kNeitherNadaNorEmpty;
    } else {
        // Plain ADDIP takes the server's next slot, so the client does not know its number: it
        // reads slots 1 to n and skips any slot whose address equals its own.
        static const char* const reg[] = {kPing, kPing, kAddIp, kPing};
        if (!steps(ex, reg, 4)) return false;
        first = 1;
        last = n;
        twoStage = n <= 4;
        addrUntil = kNotEmpty;
        portUntil = kNotEmpty;
        portKind = kStepPauseFirst;
        skipOwn = true;
    }

    for (int k = first; k <= last; ++k) {
        char request[32];
        char addr[kDatagramSize];
        snprintf(request, sizeof request, "GETIP%d", k);
        // For 3 or 4 players the slot is polled twice: first until the reply is not "NADA" (an
        // empty reply passes), then until it is not empty.
        if (twoStage && !poll(ex, request, kNotNada)) return false;
        if (!poll(ex, request, addrUntil)) return false;
        copyText(addr, sizeof addr, ex.recvBuf);
        if (skipOwn && strcmp(addr, own) == 0) continue;
        fprintf(list, "allow %s:", addr);
        snprintf(request, sizeof request, "GETPORT%d", k);
        if (!poll(ex, request, portUntil, portKind)) return false;
        fprintf(list, "%s\r\n", ex.recvBuf);
        fflush(list);
    }
    return true;
}

}  // namespace rv
