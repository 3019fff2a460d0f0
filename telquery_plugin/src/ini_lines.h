// The lines of an INI file as QSettings (IniFormat, Qt 5) splits them. Nothing in a file makes it
// unreadable: what Qt skips is kept as an "other" line, so a writer can leave it where it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace telquery {

struct IniLine {
    enum class Kind { Section, Entry, Other };
    Kind kind = Kind::Other;
    // The bytes of the line: from the start of its first physical line to past its line end (a
    // quoted value or a backslash before the line end carries a line over several).
    size_t begin = 0;
    size_t end = 0;
    // Entry: its key as Qt names it (escapes resolved), without its section.
    std::string key;
    // The line lies in Qt's general section: before any section or under "[General]" in any case.
    // For a section line: whether it starts the general section.
    bool inGeneralSection = false;
    // Entry: the text after "=", without a comment (a view into the text split).
    std::string_view value;
};

// Qt reads raw bytes of a file that starts with a UTF-8 byte-order mark as UTF-8.
bool hasUtf8Mark(std::string_view text);

std::vector<IniLine> splitIniLines(std::string_view text);

// What to append to `text` so that it ends with a finished line and a following line stands on
// its own without changing what Qt reads before it: a line end, preceded by a closing quote when
// a quoted value runs to the end, and by a line end for a backslash to join (and drop).
std::string finishLastLine(std::string_view text, std::string_view lineEnd);

}  // namespace telquery
