/*
 * Prints fixed-width console lines into a 256-byte stack buffer, clamping the width to 255 so the
 * terminator fits.
 */
#include "console.h"

#include <stdio.h>
#include <string.h>

namespace rv {

void printPadded(int width, int indent, const char* text) {
    char line[256];
    if (width > 255) width = 255;
    memset(line, ' ', static_cast<size_t>(width));
    line[width] = '\0';
    size_t n = strlen(text);
    // The text is cut to fit within the width; for example, width 79 and indent 25 let at most 54
    // characters through.
    if (indent + static_cast<int>(n) > width) n = static_cast<size_t>(width > indent ? width - indent : 0);
    memcpy(line + indent, text, n);
    printf("\n%s", line);
}

void printFrame(int width, char c) {
    char line[256];
    if (width > 255) width = 255;
    memset(line, c, static_cast<size_t>(width));
    line[width] = '\0';
    printf("\n%s", line);
}

}  // namespace rv
