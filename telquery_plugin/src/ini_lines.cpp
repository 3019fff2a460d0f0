#include "ini_lines.h"

#include <optional>

namespace telquery {

namespace {

const std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
bool isSpace(char c) { return isBlank(c) || isLineEnd(c) || c == '\v' || c == '\f'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The number of a key escape: its two or four characters read as Qt reads them, as a C string (a
// NUL ends it) holding a C integer in base 16 (blanks around it, a sign, a "0x" before the
// digits), cut to 16 bits.
std::optional<unsigned> escapeNumber(std::string_view digits) {
    digits = digits.substr(0, digits.find('\0'));
    size_t i = 0;
    while (i < digits.size() && isSpace(digits[i])) ++i;
    bool negative = i < digits.size() && digits[i] == '-';
    if (i < digits.size() && (digits[i] == '-' || digits[i] == '+')) ++i;
    if (digits.substr(i, 2) == "0x" || digits.substr(i, 2) == "0X")
        if (i + 2 < digits.size() && hexValue(digits[i + 2]) >= 0) i += 2;
    const size_t firstDigit = i;
    unsigned code = 0;
    for (; i < digits.size() && hexValue(digits[i]) >= 0; ++i)
        code = code * 16 + static_cast<unsigned>(hexValue(digits[i]));
    if (i == firstDigit) return std::nullopt;
    while (i < digits.size() && isSpace(digits[i])) ++i;
    if (i < digits.size()) return std::nullopt;
    return (negative ? 0u - code : code) & 0xFFFF;
}

// Qt's key escapes: %XX and %UXXXX name a character, a backslash stands for '/'. Keys that need
// more than Latin-1 cannot be one of the plug-in's, so such characters are kept as '?'.
std::string unescapeKey(std::string_view raw) {
    std::string key;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%') {
            size_t first = i + 1;
            size_t count = 2;
            if (first < raw.size() && raw[first] == 'U') {
                ++first;
                count = 4;
            }
            std::optional<unsigned> code =
                first + count <= raw.size() ? escapeNumber(raw.substr(first, count)) : std::nullopt;
            if (code) {
                key += *code < 0x100 ? static_cast<char>(*code) : '?';
                i = first + count - 1;
                continue;
            }
        }
        key += raw[i] == '\\' ? '/' : raw[i];
    }
    return key;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool isGeneralName(std::string_view name) {
    const std::string_view general = "general";
    if (name.size() != general.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if ((name[i] >= 'A' && name[i] <= 'Z' ? name[i] - 'A' + 'a' : name[i]) != general[i]) return false;
    return true;
}

// One logical line from `start` (its first non-blank byte): where its content ends (before a
// comment or line end), where the first unquoted "=" is, and where the next line may start.
struct Scan {
    size_t contentEnd = 0;
    size_t equals = std::string_view::npos;
    size_t next = 0;
    bool openQuote = false;   // the text ended inside quotes
    bool openEscape = false;  // the text ended right after a backslash
};

// Past the line end at `at` ("\r\n" counts as one), if there is one.
size_t pastLineEnd(std::string_view text, size_t at) {
    if (at >= text.size()) return at;
    return text.compare(at, 2, "\r\n") == 0 ? at + 2 : at + 1;
}

Scan scanLine(std::string_view text, size_t start) {
    Scan scan;
    bool quoted = false;
    size_t i = start;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\') {
            if (++i >= text.size()) {
                scan.openEscape = true;
                break;
            }
            char escaped = text[i++];
            if (isLineEnd(escaped) && i < text.size() && isLineEnd(text[i]) && text[i] != escaped)
                ++i;  // the backslash joins this line to the next
        } else if (c == '"') {
            quoted = !quoted;
            ++i;
        } else if (quoted) {
            ++i;
        } else if (c == '=' && scan.equals == std::string_view::npos) {
            scan.equals = i++;
        } else if (c == ';' || isLineEnd(c)) {
            scan.contentEnd = i;
            while (i < text.size() && !isLineEnd(text[i])) ++i;  // a comment runs to the line end
            scan.next = pastLineEnd(text, i);
            return scan;
        } else {
            ++i;
        }
    }
    scan.contentEnd = scan.next = text.size();
    scan.openQuote = quoted;
    return scan;
}

// A file's first line may hold a section behind the byte-order mark; Qt keeps the mark in a key.
bool isSection(std::string_view text, size_t start) {
    if (start == 0 && hasUtf8Mark(text))
        for (start = kUtf8Mark.size(); start < text.size() && isBlank(text[start]);) ++start;
    return start < text.size() && text[start] == '[';
}

std::string_view sectionName(std::string_view content) {
    content.remove_prefix(content.find('[') + 1);
    return trimmed(content.substr(0, content.find(']')));
}

}  // namespace

bool hasUtf8Mark(std::string_view text) { return text.substr(0, kUtf8Mark.size()) == kUtf8Mark; }

std::vector<IniLine> splitIniLines(std::string_view text) {
    std::vector<IniLine> lines;
    bool general = true;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = at;
        while (start < text.size() && (isBlank(text[start]) || isLineEnd(text[start]))) ++start;
        if (start == text.size()) break;
        Scan scan = scanLine(text, start);
        IniLine line;
        line.begin = start;
        while (line.begin > at && isBlank(text[line.begin - 1])) --line.begin;
        line.end = scan.next;
        line.inGeneralSection = general;
        std::string_view content = text.substr(start, scan.contentEnd - start);
        if (isSection(text, start)) {
            line.kind = IniLine::Kind::Section;
            general = isGeneralName(sectionName(content));
            line.inGeneralSection = general;
        } else if (scan.equals < scan.contentEnd) {
            line.kind = IniLine::Kind::Entry;
            std::string_view key = content.substr(0, scan.equals - start);
            while (!key.empty() && isBlank(key.back())) key.remove_suffix(1);
            line.key = unescapeKey(key);
            line.value = content.substr(scan.equals - start + 1);
        }
        lines.push_back(std::move(line));
        at = scan.next;
    }
    return lines;
}

std::string finishLastLine(std::string_view text, std::string_view lineEnd) {
    std::string whole(text);
    // A line end may be taken up by a backslash (even one before a line end already there), so
    // add until the line is over; each round settles one of backslash, quote, line end.
    for (int round = 0; round < 3; ++round) {
        std::vector<IniLine> lines = splitIniLines(whole);
        if (lines.empty() || lines.back().end < whole.size()) break;
        Scan last = scanLine(whole, lines.back().begin);
        if (last.contentEnd < whole.size()) break;
        if (last.openQuote && !last.openEscape) whole += '"';
        whole += lineEnd;
    }
    if (!whole.empty() && !isLineEnd(whole.back())) whole += lineEnd;
    return whole.substr(text.size());
}

}  // namespace telquery
