#pragma once
// Builds one reply or notification line: a word, then blank-separated items, "|" between groups.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "string_ref.h"

class CommandBuilder {
public:
    static constexpr uint32_t BLOCK_SIZE = 2048;

    CommandBuilder() = default;
    // Starts the line with this word (an empty name writes nothing).
    explicit CommandBuilder(StringRef name);
    ~CommandBuilder() = default;
    CommandBuilder(const CommandBuilder&) = delete;
    CommandBuilder& operator=(const CommandBuilder&) = delete;
    CommandBuilder(CommandBuilder&& other) noexcept;
    CommandBuilder& operator=(CommandBuilder&& other) noexcept;

    // A bare word; a null or empty word writes nothing.
    void addToken(StringRef word);
    // key=value; a null or empty value writes the bare key. The key is never escaped.
    void add(StringRef key, bool escape, const char* value, uint32_t valueLength);
    void add(StringRef key, bool escape, StringRef value) { add(key, escape, value.data, value.length); }
    // Every text value goes out through these.
    void addEscaped(StringRef key, const char* value, uint32_t valueLength) { add(key, true, value, valueLength); }
    void addEscaped(StringRef key, StringRef value) { add(key, true, value.data, value.length); }
    void addUInt64(StringRef key, uint64_t value);
    void addUInt32(StringRef key, uint32_t value);
    void addUInt16(StringRef key, uint16_t value);
    void addInt(StringRef key, int32_t value);
    // Four decimals.
    void addFloat(StringRef key, float value);
    // Appends "|" unconditionally.
    void addSeparator();

    // The line without its trailing "|" chars; the builder is unchanged.
    std::string toString() const;
    void copyTo(std::string& out) const;

    uint32_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // Adds blocks until `n` more chars fit.
    void reserve(uint32_t n);
    // Copies across block boundaries.
    void append(const char* chars, uint32_t count);
    void freeBlocks();

private:
    char charAt(uint32_t i) const { return m_blocks[i / BLOCK_SIZE][i % BLOCK_SIZE]; }
    bool needsBlank() const;

    uint32_t m_size = 0;
    std::vector<std::unique_ptr<char[]>> m_blocks;
};
