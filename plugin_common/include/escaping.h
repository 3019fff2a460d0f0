#pragma once
// Escaping of values in request, reply and notification lines.

#include <cstdint>
#include <string>

#include "string_ref.h"

// The chars that travel as a two-char escape, in table order.
extern const char escapeChars[11];
// Indexed by char code: the two-char escape ("\\s" for blank, ...) or "" for chars sent as they are.
extern const char* const escapeTable[128];
// Indexed by the char that follows a backslash: the char it stands for.
extern const unsigned char unescapeTable[128];

// Index of the first char at or after `from` that needs escaping, or -1.
int findEscapeChar(StringRef text, uint32_t from = 0);

// Escaped form of `text`. When nothing needs escaping the text itself comes back (no copy);
// otherwise the result is built in `scratch`, which must outlive the returned view.
StringRef escapeValue(StringRef text, std::string& scratch);

// Unescaped copy. A lone backslash at the end is dropped, as is a backslash followed by a byte
// of 0x80 or above together with that byte.
std::string unescapeValue(StringRef text);
