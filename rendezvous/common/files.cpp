/*
 * Reads the first word of a small text file and turns the server file's word into an IPv4 address,
 * printing an error and pausing through the caller's command runner on failure.
 */
#include "files.h"

#include <stdio.h>

#include "net.h"

namespace rv {

WordResult readFirstWord(const char* path, char* out, size_t cap) {
    // The output is cleared first, so callers see an empty word on every failure.
    out[0] = '\0';
    // Binary mode leaves '\r' in the stream, and it counts as white space below.
    FILE* f = fopen(path, "rb");
    if (!f) return kWordNoFile;
    size_t n = 0;
    int c;
    while ((c = fgetc(f)) != EOF && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')) {
    }
    while (c != EOF && !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')) {
        // Characters beyond cap-1 are read but dropped, so a long word is cut rather than split.
        if (n + 1 < cap) out[n++] = static_cast<char>(c);
        c = fgetc(f);
    }
    out[n] = '\0';
    fclose(f);
    return n ? kWordRead : kWordEmpty;
}

bool readServerAddress(char* text, size_t cap, unsigned int* addr, int (*runCommand)(const char*)) {
    WordResult r = readFirstWord(kServerFile, text, cap);
    if (r == kWordNoFile) {
        printf("\nError! opening file %s\n", kServerFile);
        // The flush comes before the pause so the error shows while the program waits.
        fflush(stdout);
        runCommand("pause");
        return false;
    }
    uint32_t a = 0;
    if (r == kWordEmpty || !netParseDotted(text, &a)) {
        // Without a valid address no datagram may go anywhere.
        printf("\nError! %s does not hold a server address in dotted form (like 192.0.2.1)\n", kServerFile);
        fflush(stdout);
        runCommand("pause");
        return false;
    }
    *addr = a;
    return true;
}

}  // namespace rv
