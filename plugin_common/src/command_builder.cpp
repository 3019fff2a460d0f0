/*
 * Builds one command line in a list of fixed-size heap blocks: the name and each key=value or bare
 * key are joined by single blanks, and addSeparator puts a '|' that is followed by no blank. Every
 * write goes first through reserve, which grows the block list and rejects a total beyond 32 bits
 * before anything is copied, then through append, which fills the blocks across their boundaries.
 * copyTo and toString read the blocks back into one string, leaving out trailing separators.
 */
#include "command_builder.h"

#include <cstring>
#include <stdexcept>

#include "escaping.h"
#include "number_conversion.h"

CommandBuilder::CommandBuilder(StringRef name) { addToken(name); }

// The moved-from builder is left empty with no blocks, so it can still be used or destroyed.
CommandBuilder::CommandBuilder(CommandBuilder&& other) noexcept
    : m_size(other.m_size), m_blocks(std::move(other.m_blocks)) {
    other.m_size = 0;
    other.m_blocks.clear();
}

CommandBuilder& CommandBuilder::operator=(CommandBuilder&& other) noexcept {
    if (this != &other) {
        m_blocks = std::move(other.m_blocks);
        m_size = other.m_size;
        other.m_size = 0;
        other.m_blocks.clear();
    }
    return *this;
}

// A blank goes between tokens but not at the start or right after a separator: "cmd" plus "x"
// gives "cmd x", while "cmd|" plus "x" gives "cmd|x".
bool CommandBuilder::needsBlank() const { return m_size > 0 && charAt(m_size - 1) != '|'; }

void CommandBuilder::addToken(StringRef word) {
    if (!word.data || word.length == 0) return;
    bool blank = needsBlank();
    reserve(word.length + (blank ? 1 : 0));
    if (blank) append(" ", 1);
    append(word.data, word.length);
}

void CommandBuilder::add(StringRef key, bool escape, const char* value, uint32_t valueLength) {
    // A missing or empty value writes the key as a bare token.
    if (!value || valueLength == 0) {
        addToken(key);
        return;
    }
    std::string scratch;
    StringRef v(value, valueLength);
    // Escaping keeps blanks and '|' out of the value, so a parser splitting on them sees one
    // token; scratch holds the escaped copy and must outlive v.
    if (escape) v = escapeValue(v, scratch);
    bool blank = needsBlank();
    // Summed in 64 bits and reserved before the first append, so an oversized pair throws with the
    // line unchanged.
    uint64_t total = uint64_t(blank ? 1 : 0) + key.length + 1 + v.length;
    if (total > UINT32_MAX) throw std::length_error("line too long");
    reserve(static_cast<uint32_t>(total));
    if (blank) append(" ", 1);
    append(key.data, key.length);
    append("=", 1);
    append(v.data, v.length);
}

// Numbers are written unescaped; floats get four decimals, so 1.5f becomes 1.5000.
void CommandBuilder::addUInt64(StringRef key, uint64_t value) { add(key, false, StringRef(numberToString(value))); }
void CommandBuilder::addUInt32(StringRef key, uint32_t value) { add(key, false, StringRef(numberToString(value))); }
void CommandBuilder::addUInt16(StringRef key, uint16_t value) { add(key, false, StringRef(numberToString(value))); }
void CommandBuilder::addInt(StringRef key, int32_t value) { add(key, false, StringRef(numberToString(value))); }
void CommandBuilder::addFloat(StringRef key, float value) { add(key, false, StringRef(numberToString(value))); }

void CommandBuilder::addSeparator() {
    reserve(1);
    append("|", 1);
}

void CommandBuilder::copyTo(std::string& out) const {
    // n becomes the length without trailing separators, so "a|b||" is copied as "a|b".
    uint32_t n = m_size;
    while (n > 0 && charAt(n - 1) == '|') --n;
    out.clear();
    out.reserve(n);
    for (uint32_t done = 0; done < n;) {
        // done is a position in the whole line; it splits into a block index and an offset, and
        // each chunk runs to the block end or to the last char, whichever comes first.
        uint32_t inBlock = done % BLOCK_SIZE;
        uint32_t chunk = BLOCK_SIZE - inBlock;
        if (chunk > n - done) chunk = n - done;
        out.append(m_blocks[done / BLOCK_SIZE].get() + inBlock, chunk);
        done += chunk;
    }
}

std::string CommandBuilder::toString() const {
    std::string out;
    copyTo(out);
    return out;
}

void CommandBuilder::reserve(uint32_t n) {
    // need is formed in 64 bits so m_size + n cannot wrap before the check; blocks are then added
    // until their total reaches it.
    uint64_t need = uint64_t(m_size) + n;
    if (need > UINT32_MAX) throw std::length_error("line too long");
    while (uint64_t(m_blocks.size()) * BLOCK_SIZE < need) m_blocks.emplace_back(new char[BLOCK_SIZE]);
}

void CommandBuilder::append(const char* chars, uint32_t count) {
    if (count == 0) return;
    reserve(count);
    uint32_t done = 0;
    while (done < count) {
        // Writing continues at m_size, filling the rest of the current block before moving on;
        // reserve has already created every block this needs.
        uint32_t inBlock = m_size % BLOCK_SIZE;
        uint32_t chunk = BLOCK_SIZE - inBlock;
        if (chunk > count - done) chunk = count - done;
        std::memcpy(m_blocks[m_size / BLOCK_SIZE].get() + inBlock, chars + done, chunk);
        done += chunk;
        m_size += chunk;
    }
}

// Releases the block memory itself, not just the contents, and empties the line.
void CommandBuilder::freeBlocks() {
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_size = 0;
}
