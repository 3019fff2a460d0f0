// The rendezvous server's state and its dispatch chain.
#pragma once

#include "protocol.h"

namespace rv {

const int kSlots = 8;
// The next-slot number stops here: every value above 8 behaves the same until "CLEANLIST".
const int kNextSlotCeiling = 9;

struct Slot {
    char addr[16];
    char port[6];
};

struct ServerState {
    Slot slots[kSlots + 1];  // 1 to 8; index 0 unused
    int nextSlot;
    char playerCount[kSettingTextMax + 1];
    char fragLimit[kSettingTextMax + 1];
    char modem[kSettingTextMax + 1];
    char tdm[kSettingTextMax + 1];
    char tdmForts[kSettingTextMax + 1];
    char mapName[kSettingTextMax + 1];
    bool mapNamePending;
};

void serverReset(ServerState& st);

// Runs every row of the command table over buf (kDatagramSize bytes holding a NUL-terminated
// request). Afterwards buf is the reply. senderAddr is dotted decimal, senderPort in host order.
void dispatch(ServerState& st, char* buf, const char* senderAddr, unsigned short senderPort);

}  // namespace rv
