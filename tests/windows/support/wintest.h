// The little harness every Windows test program shares: a check counts and, when it fails, prints
// "FAILED: <what>" at once (flushed, so a crash later under Wine keeps it); report() prints the
// closing "N passed, N failed" line and gives the exit code.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace wintest {

inline int passed = 0;
inline int failed = 0;

inline void check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAILED: %s\n", what.c_str());
    std::fflush(stdout);
}

// For checks named by their source place and text rather than a description.
inline void checkAt(bool ok, const char* file, int line, const char* text) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAILED %s:%d: %s\n", file, line, text);
    std::fflush(stdout);
}

inline int report() {
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

// The folder this program was started from, with its trailing separator: plug-ins sit there.
inline std::string ownFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string text(path, length);
    const std::size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

}  // namespace wintest
