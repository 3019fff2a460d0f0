#include "ini_values.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "real_numbers.h"
#include "utf16.h"

namespace telquery {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexValue(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Qt's one-letter escapes: the letter and the character it names. Qt writes the first nine; it
// leaves '?' and '\'' as they are but reads their escapes too.
const std::pair<char, char16_t> kNamedEscapes[] = {{'a', u'\a'},  {'b', u'\b'}, {'f', u'\f'}, {'n', u'\n'},
                                                   {'r', u'\r'},  {'t', u'\t'}, {'v', u'\v'}, {'"', u'"'},
                                                   {'\\', u'\\'}, {'?', u'?'},  {'\'', u'\''}};
const size_t kWrittenEscapes = 9;

// The escape whose letter is at raw[at]: appends what it names and returns where the value goes
// on. \x takes all the hex digits that follow and octal all the octal ones, both cut to 16 bits;
// a backslash before a line end joins the lines; an unknown letter is dropped.
size_t unescapeOne(std::string_view raw, size_t at, std::u16string& out) {
    char letter = raw[at++];
    if (letter == 'x') {
        unsigned code = 0;
        size_t start = at;
        for (; at < raw.size() && hexValue(raw[at]) >= 0; ++at) code = (code * 16 + hexValue(raw[at])) & 0xFFFF;
        if (at > start) out += static_cast<char16_t>(code);
    } else if (isOctal(letter)) {
        unsigned code = static_cast<unsigned>(letter - '0');
        for (; at < raw.size() && isOctal(raw[at]); ++at) code = (code * 8 + (raw[at] - '0')) & 0xFFFF;
        out += static_cast<char16_t>(code);
    } else if (letter == '\n' || letter == '\r') {
        if (at < raw.size() && (raw[at] == '\n' || raw[at] == '\r') && raw[at] != letter) ++at;
    } else {
        for (const auto& [name, named] : kNamedEscapes)
            if (name == letter) out += named;
    }
    return at;
}

// The texts of a value before Qt looks for its "@" forms: more than one when an unquoted ','
// makes it a list. Leading blanks go, and trailing ones when the value has no quotes; quotes
// group (keeping blanks, ';' ',' '='), and blanks after a closing quote go. Raw bytes are decoded
// run by run between escapes and quotes.
std::vector<std::u16string> unescape(std::string_view raw, bool utf8Codec) {
    std::vector<std::u16string> items(1);
    size_t i = 0;
    while (i < raw.size() && isBlank(raw[i])) ++i;
    bool quoted = false;
    bool anyQuote = false;
    while (i < raw.size()) {
        char c = raw[i];
        if (c == '\\') {
            if (++i < raw.size()) i = unescapeOne(raw, i, items.back());
        } else if (c == '"') {
            quoted = !quoted;
            anyQuote = true;
            ++i;
            if (!quoted)
                while (i < raw.size() && isBlank(raw[i])) ++i;
        } else if (c == ',' && !quoted) {
            items.emplace_back();
            ++i;
        } else {
            size_t end = i;
            while (end < raw.size() && raw[end] != '\\' && raw[end] != '"' && (quoted || raw[end] != ',')) ++end;
            std::string_view run = raw.substr(i, end - i);
            if (end == raw.size() && !anyQuote)
                while (!run.empty() && isBlank(run.back())) run.remove_suffix(1);
            items.back() += utf8Codec ? utf8ToUtf16(run) : latin1ToUtf16(run);
            i = end;
        }
    }
    return items;
}

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The text between "@Name(" and the final ")", when the value has that form.
bool wrapped(std::u16string_view text, std::u16string_view prefix, std::u16string_view& inner) {
    if (!startsWith(text, prefix) || text.back() != u')') return false;
    inner = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    return true;
}

// The number of arguments Qt finds in a geometry form: it ends one at every blank and every ')',
// the final one included.
size_t geometryArguments(std::u16string_view inner) {
    size_t arguments = 1;
    for (char16_t c : inner) arguments += c == u' ' || c == u')';
    return arguments;
}

// QVariant's conversion of a text to a boolean: false for "", "0" and "false" in any case.
bool truthOf(std::u16string_view text) {
    if (text.empty() || text == u"0") return false;
    std::u16string lower(text);
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return lower != u"false";
}

IniValue textValue(std::u16string_view text) { return {utf16ToUtf8(text), truthOf(text)}; }

// A byte array as QVariant converts it: its text is the UTF-8 of its bytes up to the first NUL,
// its truth that of all of them.
IniValue byteArrayValue(const std::string& bytes) {
    return {utf16ToUtf8(utf8ToUtf16(bytes.substr(0, bytes.find('\0')))), truthOf(latin1ToUtf16(bytes))};
}

// Characters as Qt's toLatin1() gives them: a character beyond Latin-1 becomes '?'.
std::string lowBytes(std::u16string_view text) {
    std::string bytes;
    for (char16_t c : text) bytes += c <= 0xFF ? static_cast<char>(c) : '?';
    return bytes;
}

// Reads Qt's data stream (big-endian) as QDataStream does: a read that runs past the end uses up
// what is left and gives zero, or an empty text.
class StreamReader {
public:
    explicit StreamReader(std::string_view bytes) : m_bytes(bytes) {}

    uint64_t number(size_t size) {
        std::string_view bytes;
        if (!take(size, bytes)) return 0;
        uint64_t value = 0;
        for (char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
        return value;
    }

    bool take(size_t size, std::string_view& bytes) {
        if (m_bytes.size() < size) {
            m_bytes = std::string_view();
            return false;
        }
        bytes = m_bytes.substr(0, size);
        m_bytes.remove_prefix(size);
        return true;
    }

private:
    std::string_view m_bytes;
};

// QDataStream's text and byte array: a 32-bit length in bytes (all ones: none), then the bytes; a
// text's are UTF-16 big-endian, an odd number of them gives an empty text.
const uint32_t kNoData = 0xFFFFFFFF;

std::u16string streamedText(StreamReader& in) {
    const uint32_t size = static_cast<uint32_t>(in.number(4));
    std::string_view bytes;
    if (size == kNoData || size % 2 != 0 || !in.take(size, bytes)) return std::u16string();
    std::u16string text;
    for (size_t i = 0; i < bytes.size(); i += 2)
        text +=
            static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) << 8 | static_cast<unsigned char>(bytes[i + 1]));
    return text;
}

std::string streamedBytes(StreamReader& in) {
    const uint32_t size = static_cast<uint32_t>(in.number(4));
    std::string_view bytes;
    if (size == kNoData || !in.take(size, bytes)) return std::string();
    return std::string(bytes);
}

template <typename Number>
IniValue numberValue(Number value) {
    return {std::to_string(value), value != 0};
}

// A char, signed char or unsigned char: Qt converts it to one Latin-1 character, not a number.
IniValue byteCharacter(uint8_t byte) { return {utf16ToUtf8(std::u16string(1, char16_t{byte})), byte != 0}; }

template <typename Real, typename Bits>
Real realOf(Bits bits) {
    static_assert(sizeof(Real) == sizeof(Bits), "a real number is read as an integer of its size");
    Real value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

template <typename Real>
IniValue realValue(Real value) {
    return {realText(value), realTruth(value)};
}

// The two data streams QSettings reads: "@Variant(...)" is Qt 4.0's (no null flag, a float in 4
// bytes, the types Qt 4 numbered from 128 on numbered 97 higher than Qt 5 does), "@DateTime(...)"
// Qt 5.6's (a null flag after the type number, a float in 8 bytes as a double).
enum class StreamVersion { Qt40, Qt56 };

// A QVariant in Qt's data stream: a 32-bit type number, then the value. Qt streams the
// characters' low bytes and the closing ")" with them, so a value cut short reads that ")". Only
// the types a key can sensibly hold are read: bool, the integers, the real numbers, the
// characters, text and byte array; any other is not understood.
IniValue streamedVariant(std::u16string_view inner, StreamVersion version) {
    const std::string bytes = lowBytes(inner) + ')';
    StreamReader in(bytes);
    uint32_t type = static_cast<uint32_t>(in.number(4));
    if (version == StreamVersion::Qt56)
        in.number(1);  // the null flag, which the conversions pass over
    else if (type >= 128)
        type -= 97;  // as Qt 5 reads a Qt 4.0 stream: long (129) is its 32
    switch (type) {
        case 0:   // no value
        case 39:  // QObject*: Qt streams no value for it and reads none
            return IniValue();
        case 1: {  // bool
            const bool truth = in.number(1) != 0;
            return {truth ? "true" : "false", truth};
        }
        case 2:  // int
            return numberValue(static_cast<int32_t>(static_cast<uint32_t>(in.number(4))));
        case 3:  // uint
            return numberValue(static_cast<uint32_t>(in.number(4)));
        case 4:  // qlonglong
            return numberValue(static_cast<int64_t>(in.number(8)));
        case 5:  // qulonglong
            return numberValue(in.number(8));
        case 6:  // double
            return realValue(realOf<double>(in.number(8)));
        case 7: {  // QChar
            const auto c = static_cast<char16_t>(in.number(2));
            return {utf16ToUtf8(std::u16string(1, c)), c != 0};
        }
        case 10:  // QString
            return textValue(streamedText(in));
        case 12:  // QByteArray
            return byteArrayValue(streamedBytes(in));
        // Streamed as a 64-bit number and cut to the platform's long, as Qt does: 32 bits on
        // Windows.
        case 32:  // long
            return numberValue(static_cast<long>(static_cast<int64_t>(in.number(8))));
        case 35:  // unsigned long
            return numberValue(static_cast<unsigned long>(in.number(8)));
        case 33:  // short
            return numberValue(static_cast<int16_t>(static_cast<uint16_t>(in.number(2))));
        case 36:  // unsigned short
            return numberValue(static_cast<uint16_t>(in.number(2)));
        case 34:  // char
        case 37:  // unsigned char
        case 40:  // signed char
            return byteCharacter(static_cast<uint8_t>(in.number(1)));
        case 38:  // float
            if (version == StreamVersion::Qt56) return realValue(static_cast<float>(realOf<double>(in.number(8))));
            return realValue(realOf<float>(static_cast<uint32_t>(in.number(4))));
        default: {
            IniValue unknown;
            unknown.understood = false;
            return unknown;
        }
    }
}

// Qt's "@" forms. Values Qt stores as geometry (@Rect, @Size, @Point) have no text and no truth
// for the plug-in.
IniValue interpret(std::u16string_view text) {
    if (text.empty() || text.front() != u'@') return textValue(text);
    std::u16string_view inner;
    if (wrapped(text, u"@ByteArray(", inner)) return byteArrayValue(lowBytes(inner));
    if (wrapped(text, u"@String(", inner)) return textValue(inner);
    if (wrapped(text, u"@Variant(", inner)) return streamedVariant(inner, StreamVersion::Qt40);
    if (wrapped(text, u"@DateTime(", inner)) return streamedVariant(inner, StreamVersion::Qt56);
    if (text == u"@Invalid()" || (wrapped(text, u"@Rect(", inner) && geometryArguments(inner) == 4) ||
        (wrapped(text, u"@Size(", inner) && geometryArguments(inner) == 2) ||
        (wrapped(text, u"@Point(", inner) && geometryArguments(inner) == 2))
        return IniValue();
    if (startsWith(text, u"@@")) text.remove_prefix(1);
    return textValue(text);
}

bool isHexDigit(char16_t c) { return hexValue(c) >= 0; }

const std::pair<char, char16_t>* writtenEscape(char16_t c) {
    for (size_t i = 0; i < kWrittenEscapes; ++i)
        if (kNamedEscapes[i].second == c) return &kNamedEscapes[i];
    return nullptr;
}

void appendHexEscape(std::string& out, char16_t unit) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned code = unit; code != 0 || hex.empty(); code >>= 4) hex.insert(hex.begin(), digits[code & 0xF]);
    out += "\\x" + hex;
}

}  // namespace

IniValue readIniValue(std::string_view raw, bool utf8Codec) {
    std::vector<std::u16string> items = unescape(raw, utf8Codec);
    if (items.size() > 1) return IniValue();  // a list of texts: no text, no truth
    return interpret(items.front());
}

// Qt marks a text holding NUL as @String(...) and doubles a leading "@"; it escapes every
// character outside printable ASCII as \x with its UTF-16 unit in hex, and a hex digit that
// follows such an escape (or \0) as \x too, so the reader does not take it into the number. A
// value with ';' ',' '=' or blanks at either end goes in quotes.
std::string writeIniText(std::string_view utf8) {
    std::u16string text = utf8ToUtf16(utf8);
    if (text.find(u'\0') != std::u16string::npos)
        text = u"@String(" + text + u")";
    else if (!text.empty() && text.front() == u'@')
        text.insert(text.begin(), u'@');

    std::string out;
    bool quoted = !text.empty() && (text.front() == u' ' || text.back() == u' ');
    bool escapeHexDigit = false;
    for (char16_t c : text) {
        if (escapeHexDigit && isHexDigit(c)) {
            appendHexEscape(out, c);
            continue;
        }
        escapeHexDigit = false;
        if (c == u'\0') {
            out += "\\0";
            escapeHexDigit = true;
        } else if (const auto* named = writtenEscape(c)) {
            out += '\\';
            out += named->first;
        } else if (c < 0x20 || c >= 0x7F) {
            appendHexEscape(out, c);
            escapeHexDigit = true;
        } else {
            quoted = quoted || c == u';' || c == u',' || c == u'=';
            out += static_cast<char>(c);
        }
    }
    return quoted ? '"' + out + '"' : out;
}

}  // namespace telquery
