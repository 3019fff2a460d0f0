#include "dispatch.h"
#include "text.h"

#include <string.h>

namespace rv {

// Decimal text of n at out (room for 11 chars); returns the end, where a NUL was written. Plain
// digits instead of the printf family, which costs more than the rest of a request.
static char* putUnsigned(char* out, unsigned n) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0) *out++ = digits[--count];
    *out = '\0';
    return out;
}

// prefix + n + suffix into out (cap bytes), cut like copyText.
static void joinNumber(char* out, size_t cap, const char* prefix, unsigned n, const char* suffix) {
    char text[kDatagramSize];
    size_t p = strlen(prefix);
    memcpy(text, prefix, p);
    char* end = putUnsigned(text + p, n);
    copyText(end, sizeof text - static_cast<size_t>(end - text), suffix);
    copyText(out, cap, text);
}

// "ADDFRAGLIMIT<n>" for each allowed limit, made once.
struct FragLimitWords {
    char text[6][24];
    FragLimitWords() {
        for (int i = 0; i < 6; ++i)
            joinNumber(text[i], sizeof text[i], "ADDFRAGLIMIT", static_cast<unsigned>(kFragLimits[i]), "");
    }
};

void serverReset(ServerState& st) {
    memset(&st, 0, sizeof st);
    st.nextSlot = 1;
}

// Writes a reply text with its NUL over the start of the buffer.
static void reply(char* buf, const char* text) { copyText(buf, kDatagramSize, text); }

static void fillSlot(ServerState& st, int k, const char* addr, unsigned short port) {
    copyText(st.slots[k].addr, sizeof st.slots[k].addr, addr);
    joinNumber(st.slots[k].port, sizeof st.slots[k].port, "", port, "");
}

static int raiseNext(int n) { return n >= kNextSlotCeiling ? kNextSlotCeiling : n + 1; }

// "PREFIX<d>SUFFIX" with d in lo..hi; returns d or 0.
static int digitWord(const char* buf, const char* prefix, const char* suffix, int lo, int hi) {
    size_t p = strlen(prefix);
    if (strncmp(buf, prefix, p) != 0) return 0;
    int d = buf[p] - '0';
    if (d < lo || d > hi) return 0;
    return strcmp(buf + p + 1, suffix) == 0 ? d : 0;
}

void dispatch(ServerState& st, char* buf, const char* senderAddr, unsigned short senderPort) {
    static const FragLimitWords fragLimitWords;
    char text[kDatagramSize];
    int k;

    // Every row runs, in this order, over the same buffer, and compares the text as the rows before
    // it left it (a matching row writes its reply over the request). The order is load-bearing: a
    // pending map name is taken only after the rows above it have replied, and a map name that is
    // itself a command word goes on through the rows below. Reordering the rows or stopping at the
    // first match would change replies.
    if (strcmp(buf, kPing) == 0) reply(buf, kPingReply);

    if (strcmp(buf, kCleanList) == 0) {
        for (int i = 1; i <= kSlots; ++i) {
            st.slots[i].addr[0] = '\0';
            st.slots[i].port[0] = '\0';
        }
        st.nextSlot = 1;
        reply(buf, kCleanReply);
    }

    if (strcmp(buf, kAddIp) == 0) {
        if (st.nextSlot >= 1 && st.nextSlot <= kSlots) {
            fillSlot(st, st.nextSlot, senderAddr, senderPort);
            st.nextSlot = st.nextSlot == kSlots ? 1 : st.nextSlot + 1;
        } else {
            st.nextSlot = raiseNext(st.nextSlot);
        }
        reply(buf, kAddIpReply);
    }

    if ((k = digitWord(buf, "ADDIP", "", 1, 8)) != 0) {
        fillSlot(st, k, senderAddr, senderPort);
        if (k != kSlots) st.nextSlot = raiseNext(st.nextSlot);
        joinNumber(text, sizeof text, "IP", static_cast<unsigned>(k), " ADICIONADO!\n");
        reply(buf, text);
    }

    if ((k = digitWord(buf, "ADD", "PLAYERSMODE", 2, 8)) != 0) {
        joinNumber(st.playerCount, sizeof st.playerCount, "/p", static_cast<unsigned>(k), " ");
        joinNumber(text, sizeof text, "MODO ", static_cast<unsigned>(k), " JOGADORES ADICIONADO!\n");
        reply(buf, text);
    }

    if (strcmp(buf, kGetNumPlayers) == 0) reply(buf, st.playerCount);

    if (st.mapNamePending) {
        // Cut to what the map name holds.
        copyText(st.mapName, sizeof st.mapName, buf);
        st.mapNamePending = false;
    }

    if (strcmp(buf, kAddMapName) == 0) st.mapNamePending = true;

    if (strcmp(buf, kGetMapName) == 0) reply(buf, st.mapName);

    for (int i = 0; i < 6; ++i) {
        if (strcmp(buf, fragLimitWords.text[i]) == 0)
            joinNumber(st.fragLimit, sizeof st.fragLimit, "/y", static_cast<unsigned>(kFragLimits[i]), " ");
    }

    if (strcmp(buf, kGetFragLimit) == 0) reply(buf, st.fragLimit);

    if (strcmp(buf, kFakeModemOn) == 0) copyText(st.modem, sizeof st.modem, kModemOn);
    if (strcmp(buf, kFakeModemOff) == 0) copyText(st.modem, sizeof st.modem, kModemOff);

    if (strcmp(buf, kGetModem) == 0) reply(buf, st.modem);

    if (strcmp(buf, kAddTdm) == 0) copyText(st.tdm, sizeof st.tdm, kTdmOn);
    if (strcmp(buf, kAddNoTdm) == 0) copyText(st.tdm, sizeof st.tdm, kTdmOff);

    if (strcmp(buf, kAddTdmForts) == 0) copyText(st.tdmForts, sizeof st.tdmForts, kFortsOn);
    if (strcmp(buf, kAddNoTdmForts) == 0) copyText(st.tdmForts, sizeof st.tdmForts, kFortsOff);

    if (strcmp(buf, kGetTdm) == 0) reply(buf, st.tdm);

    if (strcmp(buf, kGetTdmForts) == 0) reply(buf, st.tdmForts);

    if (strcmp(buf, kGetMyIp) == 0) reply(buf, senderAddr);

    if ((k = digitWord(buf, "GETIP", "", 1, 8)) != 0) reply(buf, st.slots[k].addr);

    if ((k = digitWord(buf, "GETPORT", "", 1, 8)) != 0) reply(buf, st.slots[k].port);

    if (strcmp(buf, kGetNumPlayers) == 0) reply(buf, st.playerCount);
}

}  // namespace rv
