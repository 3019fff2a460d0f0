// Bounded copy into a fixed buffer: at most cap-1 bytes, always NUL-terminated.
#pragma once

#include <stddef.h>
#include <string.h>

namespace rv {

inline void copyText(char* dst, size_t cap, const char* src) {
    if (cap == 0) return;
    size_t n = strlen(src);
    if (n > cap - 1) n = cap - 1;
    memmove(dst, src, n);
    dst[n] = '\0';
}

}  // namespace rv
