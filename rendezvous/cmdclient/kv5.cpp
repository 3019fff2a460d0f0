/*
 * Parses the six positional command-line words into options, checks the nickname, and builds the
 * game's start command by appending switches to a fixed-size line. On a host, uploadSettings sends
 * each setting to the server through exchangeStep and appends the matching switch to the host
 * line. On a joiner, downloadSettings polls the server for each setting and appends only replies
 * that exactly match an expected switch. Both assume a greeted Exchange and a line of
 * kGameLineMax+1 bytes.
 */
#include "kv5.h"

#include <stdio.h>
#include <string.h>

#include "console.h"
#include "text.h"

namespace rv {

CmdOptions cmdOptions(int argc, const char* const* argv) {
    CmdOptions o;
    // Zeroing gives the defaults: no player count, joiner, no frag limit, and tdm, modem and forts
    // all off.
    memset(&o, 0, sizeof o);
    for (int i = 0; i < 6; ++i) {
        // Missing words become empty, so the comparisons below never read past argv.
        const char* w = i + 1 < argc ? argv[i + 1] : "";
        copyText(o.words[i], sizeof o.words[i], w);
    }
    char word[32];
    for (int n = 2; n <= 8; ++n) {
        snprintf(word, sizeof word, "-%dplayers", n);
        // Only "-2players" to "-8players" set a count; any other first word leaves players at 0,
        // which makes main skip the upload.
        if (strcmp(o.words[0], word) == 0) o.players = n;
    }
    if (strcmp(o.words[0], "-join") == 0) o.host = false;
    if (strcmp(o.words[1], "-host") == 0) o.host = true;
    // Each of the six kFragLimits entries is tried; a word matching none leaves fragLimit at 0.
    for (int i = 0; i < 6; ++i) {
        snprintf(word, sizeof word, "-fraglimit%d", kFragLimits[i]);
        if (strcmp(o.words[2], word) == 0) o.fragLimit = kFragLimits[i];
    }
    if (strcmp(o.words[3], "-notdm") == 0) o.tdm = false;
    if (strcmp(o.words[3], "-tdm") == 0) o.tdm = true;
    if (strcmp(o.words[4], "-nomodem") == 0) o.modem = false;
    if (strcmp(o.words[4], "-modem") == 0) o.modem = true;
    if (strcmp(o.words[5], "-notdmforts") == 0) o.forts = false;
    if (strcmp(o.words[5], "-tdmforts") == 0) o.forts = true;
    return o;
}

bool nicknameAllowed(const char* nick) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(nick); *p; ++p) {
        // Control bytes and DEL are refused; bytes from 0x80 up pass.
        if (*p < 0x20 || *p == 0x7f) return false;
        // The NUL terminator is never passed to strchr, because the loop stops at it.
        if (strchr("&|<>^%\"()", *p)) return false;
    }
    return true;
}

void appendToLine(char* line, const char* text) {
    size_t used = strlen(line);
    // A full line is left unchanged.
    if (used >= static_cast<size_t>(kGameLineMax)) return;
    // The capacity is the room up to and including index kGameLineMax; for example, with 990
    // characters used it is 999+1-990 = 10 bytes.
    copyText(line + used, static_cast<size_t>(kGameLineMax) + 1 - used, text);
}

bool uploadSettings(Exchange& ex, const CmdOptions& o, char* hostLine) {
    char text[32];
    // Each setting is a separate request, and every step must succeed, or the rest are not sent.
    if (!exchangeStep(ex, kPing)) return false;
    // For example, 4 players sends "ADD4PLAYERSMODE" and appends " /p4".
    snprintf(text, sizeof text, "ADD%dPLAYERSMODE", o.players);
    if (!exchangeStep(ex, text)) return false;
    snprintf(text, sizeof text, " /p%d", o.players);
    appendToLine(hostLine, text);
    if (o.fragLimit) {
        snprintf(text, sizeof text, "ADDFRAGLIMIT%d", o.fragLimit);
        if (!exchangeStep(ex, text)) return false;
        snprintf(text, sizeof text, " /y%d", o.fragLimit);
        appendToLine(hostLine, text);
    }
    if (!exchangeStep(ex, o.tdm ? kAddTdm : kAddNoTdm)) return false;
    if (o.tdm) appendToLine(hostLine, " -team");
    // The modem setting goes only to the server; it adds no switch to the host line.
    if (!exchangeStep(ex, o.modem ? kFakeModemOn : kFakeModemOff)) return false;
    if (!exchangeStep(ex, o.forts ? kAddTdmForts : kAddNoTdmForts)) return false;
    if (o.forts) appendToLine(hostLine, " -teamforts");
    return true;
}

static bool pollNotEmpty(Exchange& ex, const char* request) {
    do {
        // There is no retry limit; it repeats the request until the reply is non-empty.
        if (!exchangeStep(ex, request)) return false;
    } while (ex.recvBuf[0] == '\0');
    return true;
}

bool downloadSettings(Exchange& ex, char* joinLine) {
    if (!exchangeStep(ex, kPing)) return false;

    if (!pollNotEmpty(ex, kGetNumPlayers)) return false;
    for (int n = 2; n <= 8; ++n) {
        char text[8];
        snprintf(text, sizeof text, "/p%d ", n);
        // Only an exact "/p2 " to "/p8 " reply is appended, so unexpected server text never
        // reaches the command line.
        if (strcmp(ex.recvBuf, text) == 0) appendToLine(joinLine, ex.recvBuf);
    }

    if (!pollNotEmpty(ex, kGetTdm)) return false;
    // Any reply other than kTdmOn, including an off answer, appends nothing.
    if (strcmp(ex.recvBuf, kTdmOn) == 0) appendToLine(joinLine, " -team ");

    if (!pollNotEmpty(ex, kGetTdmForts)) return false;
    if (strcmp(ex.recvBuf, kFortsOn) == 0) appendToLine(joinLine, " -teamforts ");

    if (!pollNotEmpty(ex, kGetFragLimit)) return false;
    for (int i = 0; i < 6; ++i) {
        char text[8];
        snprintf(text, sizeof text, "/y%d ", kFragLimits[i]);
        // As with the player count, the reply is appended verbatim only when it equals one of the
        // six "/y<limit> " forms.
        if (strcmp(ex.recvBuf, text) == 0) appendToLine(joinLine, ex.recvBuf);
    }
    return true;
}

void printCmdBanner() {
    printFrame(79, '*');
    printPadded(79, 25, "KV5 COMMAND LINE CLIENT 0.25");
    printPadded(79, 25, "by the Gorva kit developers");
    printFrame(79, '*');
}

}  // namespace rv
