#pragma once
// Tokenizer of one request line: a command word and items (bare key or key=value), item groups
// separated by "|". Tokens are offsets into one shared copy of the line; copies of a parser and its
// item views share that copy.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin_interface.h"
#include "string_ref.h"

class ParameterParser {
public:
    struct Param {
        uint32_t keyOffset;    // from the start of the copied text
        uint32_t keyLength;    // 0 for a token that begins with "="
        uint32_t valueOffset;  // 0: the token has no "="
        uint32_t valueLength;  // 0 for a token that ends in "="
    };

    struct MultiParamData {
        uint32_t offset;      // text offset of the group's first token
        uint32_t length;      // chars up to the end of the group's last token
        uint32_t firstParam;  // index of the group's first parameter in the line
        uint32_t paramCount;
    };

    ParameterParser() = default;

    // Tokenizes one line. A length of 0 means the text runs to its NUL; a null text is the empty
    // line. false only when the line holds a NUL char; the parser then holds nothing.
    bool parse(const char* text, uint32_t length = 0);
    // The line is exactly `line.length` chars; no terminator is looked for.
    bool parse(StringRef line);
    void clear();

    // Number of parameters in this view (the command word included in a whole-line view).
    uint32_t paramCount() const { return m_count; }
    // Item groups of a whole-line view (0 in an item view).
    uint32_t groupCount() const;
    // A view narrowed to one item group; lookups in it see only that group's parameters.
    // An index out of range gives an empty parser.
    ParameterParser groupView(uint32_t group) const;

    // Result of the last value lookup or conversion: 0, ERR_PARAM_NOT_FOUND or
    // ERR_PARAM_CONVERT.
    uint32_t getError() const { return m_error; }
    void clearError() { m_error = 0; }

    // View index of the parameter with this key (byte-equal), searching from `cursor` to the end
    // and then from the start; a hit moves the cursor behind it. -1 when absent.
    int findParam(StringRef key, uint32_t& cursor) const;
    int findParam(StringRef key) const;
    bool hasParam(StringRef key) const;

    // Unescaped text of the whole token at a view index ("key" or "key=value").
    std::string getParamText(uint32_t index) const;
    // Unescaped value at a view index; empty without "=" or with an empty value.
    std::string getValueAt(uint32_t index);
    // Raw (still escaped) key and value at a view index; the value is null without "=".
    StringRef getKeyAt(uint32_t index) const;
    StringRef getRawValueAt(uint32_t index) const;

    // Unescaped value of a key; empty with ERR_PARAM_NOT_FOUND when missing.
    std::string getString(StringRef key, uint32_t& cursor);
    std::string getString(StringRef key);
    // Raw value of a key, pointing into the shared text. Missing: ERR_PARAM_NOT_FOUND and an empty,
    // non-null view; no value: error 0 and a null view.
    StringRef getStringRef(StringRef key, uint32_t& cursor);
    StringRef getStringRef(StringRef key);

    // Typed values: 0 with ERR_PARAM_NOT_FOUND when missing, 0 with
    // ERR_PARAM_CONVERT when empty or not convertible.
    uint16_t getUInt16(StringRef key, uint32_t& cursor);
    uint16_t getUInt16(StringRef key);
    int32_t getInt32(StringRef key, uint32_t& cursor);
    int32_t getInt32(StringRef key);
    uint64_t getUInt64(StringRef key, uint32_t& cursor);
    uint64_t getUInt64(StringRef key);
    // Real numbers: leading number of the value (sign, fraction, exponent, nan and inf forms);
    // chars behind it are ignored.
    float getFloat(StringRef key, uint32_t& cursor);
    float getFloat(StringRef key);
    // Read as a double and passed through single precision.
    double getDouble(StringRef key, uint32_t& cursor);
    double getDouble(StringRef key);

    // The line after trimming (a view's own span in an item view).
    StringRef line() const;

private:
    bool tokenize();
    const Param* paramAt(uint32_t index) const;

    std::shared_ptr<char[]> m_text;
    std::size_t m_textCapacity = 0;  // chars m_text holds room for
    std::shared_ptr<std::vector<Param>> m_params;
    uint32_t m_start = 0;
    uint32_t m_length = 0;
    uint32_t m_first = 0;
    uint32_t m_count = 0;
    std::shared_ptr<std::vector<MultiParamData>> m_groups;
    uint32_t m_error = 0;
};
