// Scope guards for memory the voice client hands out: a piece is given back with releaseHostMemory
// exactly once, when its guard goes out of scope, on every path out of a handler (early returns and
// exceptions included). A failed entry handed out nothing, so its out-argument is never released.
#pragma once

#include <cstdint>
#include <string>

#include "plugin_interface.h"
#include "plugin_state.h"

namespace telquery {

inline void releaseToHost(void* pointer) {
    if (pointer && host().releaseHostMemory)
        host().releaseHostMemory(pointer);
}

// One text or 0-terminated array handed out through a T** out-argument.
//   HostMemory<char> text;
//   HostErrorCode error = text.accept(host().getX(..., text.receive()));
template <class T>
class HostMemory {
public:
    HostMemory() = default;
    ~HostMemory() { reset(); }
    HostMemory(const HostMemory&) = delete;
    HostMemory& operator=(const HostMemory&) = delete;

    // The out-argument for one entry call (what the guard held before is given back first).
    T** receive() {
        reset();
        return &m_pointer;
    }
    // Takes the entry's result: only a successful call handed something out.
    HostErrorCode accept(HostErrorCode code) {
        if (code != 0)
            m_pointer = nullptr;
        return code;
    }
    T* get() const { return m_pointer; }
    void reset() {
        T* pointer = m_pointer;
        m_pointer = nullptr;
        releaseToHost(pointer);
    }

private:
    T* m_pointer = nullptr;
};

// The profile list of getprofilelist: an array of texts ended by a null pointer; every name and
// then the array itself go back.
class HostNameList {
public:
    HostNameList() = default;
    ~HostNameList() { reset(); }
    HostNameList(const HostNameList&) = delete;
    HostNameList& operator=(const HostNameList&) = delete;

    char*** receive() {
        reset();
        return &m_names;
    }
    HostErrorCode accept(HostErrorCode code) {
        if (code != 0)
            m_names = nullptr;
        return code;
    }
    size_t size() const {
        size_t n = 0;
        while (m_names && m_names[n])
            ++n;
        return n;
    }
    const char* at(size_t index) const { return m_names[index]; }
    void reset() {
        char** names = m_names;
        m_names = nullptr;
        if (!names)
            return;
        for (size_t i = 0; names[i]; ++i)
            releaseToHost(names[i]);
        releaseToHost(names);
    }

private:
    char** m_names = nullptr;
};

// A text the client handed out, as our own copy (null: the empty text).
inline std::string copyHostText(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace telquery
