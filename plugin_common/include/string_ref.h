#pragma once
// Non-owning view of a run of chars. The text need not be NUL-terminated and may be null.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

struct StringRef {
    const char* data = nullptr;
    uint32_t length = 0;

    StringRef() = default;
    StringRef(const char* text, uint32_t len) : data(text), length(len) {}
    // A NUL-terminated text; null gives a null view of length 0.
    StringRef(const char* text) : data(text), length(text ? checkedLength(std::strlen(text)) : 0) {}
    StringRef(const std::string& text) : data(text.data()), length(checkedLength(text.size())) {}

    bool isNull() const { return data == nullptr; }
    bool empty() const { return length == 0; }
    const char* begin() const { return data; }
    const char* end() const { return data ? data + length : data; }
    char operator[](uint32_t i) const { return data[i]; }

    std::string str() const { return data ? std::string(data, length) : std::string(); }

    // Byte-wise, case-sensitive; a null view equals an empty one.
    friend bool operator==(StringRef a, StringRef b) {
        return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
    }
    friend bool operator!=(StringRef a, StringRef b) { return !(a == b); }

private:
    // Lengths are 32-bit throughout the protocol; a longer text must not be cut silently.
    static uint32_t checkedLength(std::size_t n) {
        if (n > UINT32_MAX) throw std::length_error("text longer than 4 GiB");
        return static_cast<uint32_t>(n);
    }
};
