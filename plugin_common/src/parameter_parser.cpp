/*
 * Splits a command line into parameters and answers lookups by key. parse copies the line into an
 * owned NUL-terminated buffer, and tokenize records for each blank- or '|'-separated token the
 * offsets of its key and of the value after its first '='; tokens between '|' separators form
 * groups. Buffer, parameter list and groups sit in shared pointers so groupView can hand out
 * parsers over one group that share the text, and parse reuses them only when nothing else shares
 * them. Getters set m_error, which callers read after each call; a missing key and a failed
 * conversion get different codes.
 */
#include "parameter_parser.h"

#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <boost/spirit/include/qi_numeric.hpp>
#include <boost/spirit/include/qi_parse.hpp>

#include "escaping.h"
#include "number_conversion.h"

namespace {
// Returned for a missing key: empty but not null, so callers can tell it from "key without value".
const char kEmptyText[] = "";
}  // namespace

bool ParameterParser::parse(const char* text, uint32_t length) {
    // A length of 0 means the text is NUL-terminated and is measured here; a null text parses as
    // an empty line.
    if (!text) return parse(StringRef());
    if (length == 0) {
        std::size_t n = std::strlen(text);
        if (n > UINT32_MAX) {
            clear();
            return false;
        }
        length = static_cast<uint32_t>(n);
    }
    return parse(StringRef(text, length));
}

bool ParameterParser::parse(StringRef line) {
    // A parser used for line after line keeps its storage, unless a copy or a view still shares it.
    if (m_groups && m_groups.use_count() == 1)
        m_groups->clear();
    else
        m_groups = std::make_shared<std::vector<MultiParamData>>();
    if (m_params && m_params.use_count() == 1) {
        m_params->clear();
    } else {
        m_params = std::make_shared<std::vector<Param>>();
        m_params->reserve(8);
    }
    // Offsets and counts restart for the new line; m_first and m_start differ from 0 only in group
    // views.
    m_count = m_first = m_start = m_length = 0;
    if (!line.data || line.length == 0) {
        // An empty line drops the buffer, so the parser holds no text and line() returns a null
        // view.
        m_text.reset();
        m_textCapacity = 0;
        return tokenize();
    }
    // One extra char for the terminator; the line itself may not hold the largest length.
    if (line.length == UINT32_MAX) {
        clear();
        return false;
    }
    const std::size_t needed = static_cast<std::size_t>(line.length) + 1;
    // A buffer still shared with a view is replaced, not overwritten, so the view keeps its old
    // text.
    if (!m_text || m_text.use_count() != 1 || m_textCapacity < needed) {
        // Rounded up, so lines of similar length reuse one buffer.
        const std::size_t capacity = needed < 128 ? 128 : needed;
        m_text.reset(new char[capacity]);
        m_textCapacity = capacity;
    }
    std::memcpy(m_text.get(), line.data, line.length);
    // The terminator lies past m_length, outside the range tokenize searches for NUL.
    m_text[line.length] = '\0';
    m_length = line.length;
    return tokenize();
}

// Leaves the parser empty with no shared storage; views made earlier keep their own references.
void ParameterParser::clear() {
    m_text.reset();
    m_textCapacity = 0;
    m_params.reset();
    m_groups.reset();
    m_count = m_first = m_start = m_length = 0;
}

bool ParameterParser::tokenize() {
    if (m_length == 0) return true;
    const char* t = m_text.get();

    // A NUL anywhere makes the line unparsable.
    if (std::memchr(t + m_start, '\0', m_length)) {
        // A NUL makes the whole parse fail and leaves the parser empty, not partly filled.
        clear();
        return false;
    }

    uint32_t lead = 0;
    while (lead < m_length && (t[m_start + lead] == '\r' || t[m_start + lead] == '\n' || t[m_start + lead] == ' ')) ++lead;
    // Leading CR, LF and blanks are dropped; at the end '|' is dropped as well, so "a|b| " keeps
    // "a|b".
    m_start += lead;
    m_length -= lead;
    uint32_t end = m_start + m_length;
    while (end > m_start && (t[end - 1] == '\n' || t[end - 1] == '\r' || t[end - 1] == ' ' || t[end - 1] == '|')) --end;
    m_length = end - m_start;
    if (m_length == 0) return true;

    std::vector<Param>& params = *m_params;
    bool groupOpen = false;
    MultiParamData group{};
    // Each token starts a parameter and, if no group is open, a group; "a=1 b|c" gives parameters
    // a with value 1, b and c, and groups of a and b (offset 0, length 5) and of c (offset 6,
    // length 1).
    uint32_t p = m_start;
    while (p < end) {
        while (p < end && (t[p] == ' ' || t[p] == '|')) ++p;
        if (p >= end) break;
        if (!groupOpen) {
            groupOpen = true;
            group = MultiParamData{p, 0, static_cast<uint32_t>(params.size()), 0};
        }
        // valueOffset stays 0 when the token has no '='; after an '=' it is at least 1, so 0 can
        // mark no value, while "k=" has an offset and length 0.
        Param param{p, 0, 0, 0};
        while (p < end && t[p] != ' ' && t[p] != '|' && t[p] != '=') ++p;
        // The key ends at the first blank, '|' or '=', so any later '=' belongs to the value.
        param.keyLength = p - param.keyOffset;
        if (p < end && t[p] == '=') {
            ++p;
            param.valueOffset = p;
            while (p < end && t[p] != ' ' && t[p] != '|') ++p;
            param.valueLength = p - param.valueOffset;
        }
        params.push_back(param);
        // A '|' right after a parameter closes the group; consecutive '|' never make an empty
        // group, since the skip loop passes them all.
        if (p < end && t[p] == '|') {
            group.length = p - group.offset;
            group.paramCount = static_cast<uint32_t>(params.size()) - group.firstParam;
            m_groups->push_back(group);
            groupOpen = false;
        }
    }
    // After trimming, the last group has no closing '|' and is closed at the line end.
    if (groupOpen && params.size() > group.firstParam) {
        group.length = end - group.offset;
        group.paramCount = static_cast<uint32_t>(params.size()) - group.firstParam;
        m_groups->push_back(group);
    }
    // m_count covers every parameter of the line; m_first stays 0.
    m_count = static_cast<uint32_t>(params.size());
    return true;
}

uint32_t ParameterParser::groupCount() const { return m_groups ? static_cast<uint32_t>(m_groups->size()) : 0; }

ParameterParser ParameterParser::groupView(uint32_t group) const {
    ParameterParser view;
    // An out-of-range index gives an empty parser with no parameters.
    if (group >= groupCount()) return view;
    const MultiParamData& g = (*m_groups)[group];
    // The view shares the text and parameter list but not the groups, so its groupCount is 0;
    // offsets stay absolute in the shared buffer, and m_first selects the group's slice of the
    // list.
    view.m_text = m_text;
    view.m_params = m_params;
    view.m_start = g.offset;
    view.m_length = g.length;
    view.m_first = g.firstParam;
    view.m_count = g.paramCount;
    return view;
}

const ParameterParser::Param* ParameterParser::paramAt(uint32_t index) const {
    // Callers pass indexes below paramCount(); anything else is their error, answered with nothing.
    assert(index < m_count && "parameter index out of range");
    // With assertions off, an out-of-range index is answered with null.
    if (index >= m_count || !m_params) return nullptr;
    return &(*m_params)[m_first + index];
}

int ParameterParser::findParam(StringRef key, uint32_t& cursor) const {
    if (!m_params || m_count == 0) return -1;
    // A cursor past the end is clamped, so the search begins with the wrap-around part.
    uint32_t start = cursor < m_count ? cursor : m_count;
    const char* t = m_text.get();
    auto matches = [&](uint32_t i) {
        const Param& prm = (*m_params)[m_first + i];
        return StringRef(t + prm.keyOffset, prm.keyLength) == key;
    };
    // The search runs from the cursor to the end, then from 0 up to the cursor, and the cursor
    // moves past the match; with keys a, b, a, calls sharing one cursor that starts at 0 return 0,
    // then 2, then 0 again.
    for (uint32_t i = start; i < m_count; ++i) {
        if (matches(i)) {
            cursor = i + 1;
            return static_cast<int>(i);
        }
    }
    for (uint32_t i = 0; i < start; ++i) {
        if (matches(i)) {
            cursor = i + 1;
            return static_cast<int>(i);
        }
    }
    return -1;
}

int ParameterParser::findParam(StringRef key) const {
    uint32_t cursor = 0;
    return findParam(key, cursor);
}

bool ParameterParser::hasParam(StringRef key) const { return findParam(key) >= 0; }

std::string ParameterParser::getParamText(uint32_t index) const {
    const Param* prm = paramAt(index);
    if (!prm) return std::string();
    uint32_t len = prm->keyLength;
    // With a value the text spans key, '=' and value, and the whole span is unescaped as one text.
    if (prm->valueOffset != 0) len += 1 + prm->valueLength;
    return unescapeValue(StringRef(m_text.get() + prm->keyOffset, len));
}

std::string ParameterParser::getValueAt(uint32_t index) {
    const Param* prm = paramAt(index);
    if (!prm) {
        m_error = ERR_PARAM_NOT_FOUND;
        return std::string();
    }
    m_error = 0;
    // A key without a value and a key with an empty value both give an empty string with no error.
    if (prm->valueOffset == 0 || prm->valueLength == 0) return std::string();
    return unescapeValue(StringRef(m_text.get() + prm->valueOffset, prm->valueLength));
}

StringRef ParameterParser::getKeyAt(uint32_t index) const {
    const Param* prm = paramAt(index);
    if (!prm) return StringRef();
    return StringRef(m_text.get() + prm->keyOffset, prm->keyLength);
}

StringRef ParameterParser::getRawValueAt(uint32_t index) const {
    const Param* prm = paramAt(index);
    if (!prm || prm->valueOffset == 0) return StringRef();
    return StringRef(m_text.get() + prm->valueOffset, prm->valueLength);
}

std::string ParameterParser::getString(StringRef key, uint32_t& cursor) {
    int index = findParam(key, cursor);
    if (index < 0) {
        m_error = ERR_PARAM_NOT_FOUND;
        return std::string();
    }
    return getValueAt(static_cast<uint32_t>(index));
}

std::string ParameterParser::getString(StringRef key) {
    uint32_t cursor = 0;
    return getString(key, cursor);
}

StringRef ParameterParser::getStringRef(StringRef key, uint32_t& cursor) {
    int index = findParam(key, cursor);
    if (index < 0) {
        m_error = ERR_PARAM_NOT_FOUND;
        return StringRef(kEmptyText, 0);
    }
    m_error = 0;
    // The raw text is returned without unescaping; the view points into the parser's buffer and is
    // overwritten by the next parse that reuses it.
    const Param& prm = (*m_params)[m_first + static_cast<uint32_t>(index)];
    if (prm.valueOffset == 0 || prm.valueLength == 0) return StringRef();
    return StringRef(m_text.get() + prm.valueOffset, prm.valueLength);
}

StringRef ParameterParser::getStringRef(StringRef key) {
    uint32_t cursor = 0;
    return getStringRef(key, cursor);
}

namespace {
using com::voxmere::strings::parseInt32;
using com::voxmere::strings::parseNegativeInt32;
using com::voxmere::strings::parseUInt16;
using com::voxmere::strings::parseUInt64;

// A present value through an integer parser: an empty value or a failed parse is a conversion
// error and gives 0.
template <typename T>
T convertInteger(StringRef raw, uint32_t& error, T (*parse)(StringRef, std::error_code&)) {
    // This check also lets parseSignedInt32 read the first char without a length test.
    if (raw.length == 0) {
        error = ERR_PARAM_CONVERT;
        return 0;
    }
    std::error_code ec;
    T v = parse(raw, ec);
    if (ec) {
        error = ERR_PARAM_CONVERT;
        return 0;
    }
    return v;
}

// A leading '-' goes to the parser of negative numbers, which reaches the smallest int32.
int32_t parseSignedInt32(StringRef raw, std::error_code& ec) {
    // The minus is stripped and the rest parsed as a magnitude of at most 2147483648.
    return raw.data[0] == '-' ? parseNegativeInt32(raw.data + 1, raw.length - 1, ec) : parseInt32(raw, ec);
}
}  // namespace

// The lookup's error is kept; a found key with an empty or unparsable value sets the conversion
// error and gives 0.
uint16_t ParameterParser::getUInt16(StringRef key, uint32_t& cursor) {
    StringRef raw = getStringRef(key, cursor);
    if (m_error) return 0;
    return convertInteger<uint16_t>(raw, m_error, parseUInt16);
}

int32_t ParameterParser::getInt32(StringRef key, uint32_t& cursor) {
    StringRef raw = getStringRef(key, cursor);
    if (m_error) return 0;
    // A lone minus leaves no digits and is reported as a conversion error.
    if (raw.length == 1 && raw.data[0] == '-') {
        m_error = ERR_PARAM_CONVERT;
        return 0;
    }
    return convertInteger<int32_t>(raw, m_error, parseSignedInt32);
}

uint64_t ParameterParser::getUInt64(StringRef key, uint32_t& cursor) {
    StringRef raw = getStringRef(key, cursor);
    if (m_error) return 0;
    return convertInteger<uint64_t>(raw, m_error, parseUInt64);
}

namespace {
// Leading real number of the raw value; chars behind it are ignored.
template <typename T, typename Parser>
bool parseLeadingReal(StringRef raw, const Parser& parser, T& out) {
    const char* first = raw.data;
    const char* last = raw.data + raw.length;
    return boost::spirit::qi::parse(first, last, parser, out);
}
}  // namespace

float ParameterParser::getFloat(StringRef key, uint32_t& cursor) {
    StringRef raw = getStringRef(key, cursor);
    if (m_error) return 0.0f;
    float v = 0.0f;
    // Only a leading number is needed, so "1.5x" gives 1.5; a value with no leading number, or an
    // empty one, is a conversion error.
    if (raw.length == 0 || !parseLeadingReal(raw, boost::spirit::qi::float_, v)) {
        m_error = ERR_PARAM_CONVERT;
        return 0.0f;
    }
    return v;
}

double ParameterParser::getDouble(StringRef key, uint32_t& cursor) {
    StringRef raw = getStringRef(key, cursor);
    if (m_error) return 0.0;
    double v = 0.0;
    if (raw.length == 0 || !parseLeadingReal(raw, boost::spirit::qi::double_, v)) {
        m_error = ERR_PARAM_CONVERT;
        return 0.0;
    }
    // Rounded to the nearest float as the hardware conversion does, done by hand beyond FLT_MAX where
    // the plain cast is undefined: up to half a float step above FLT_MAX the value still rounds to
    // FLT_MAX (its shortest text "3.4028235e38" is such a value); from there on it is infinite.
    constexpr double kFloatRoundsToInfinity = 0x1.ffffffp+127;  // FLT_MAX + half a step
    if (std::fabs(v) >= kFloatRoundsToInfinity) return std::copysign(HUGE_VAL, v);
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    // Rounds through float, so "0.1" returns 0.100000001490116..., the float nearest to 0.1.
    return static_cast<double>(static_cast<float>(v));
}

// The cursor-less forms start at 0, so they always return the first parameter with the key.
#define KIT_NO_CURSOR(type, name)              \
    type ParameterParser::name(StringRef key) { \
        uint32_t cursor = 0;                    \
        return name(key, cursor);               \
    }
KIT_NO_CURSOR(uint16_t, getUInt16)
KIT_NO_CURSOR(int32_t, getInt32)
KIT_NO_CURSOR(uint64_t, getUInt64)
KIT_NO_CURSOR(float, getFloat)
KIT_NO_CURSOR(double, getDouble)
#undef KIT_NO_CURSOR

StringRef ParameterParser::line() const {
    // For a group view this is the span of its group; a parser that holds no text gives a null
    // view.
    if (!m_text) return StringRef();
    return StringRef(m_text.get() + m_start, m_length);
}
