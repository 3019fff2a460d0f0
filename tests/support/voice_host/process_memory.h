// The test process's own memory as the kernel counts it, for tests that bound what a plug-in
// inside the stand-in client may hold.
#pragma once

#include <fstream>
#include <string>

namespace process_memory {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
inline long statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

inline long residentKb() { return statusKb("VmRSS"); }
inline long peakResidentKb() { return statusKb("VmHWM"); }

// Starts the peak over from the present size.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Sanitizers keep shadow memory and (ASan) a quarantine of freed blocks, both resident: bounds
// are stated for both builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace process_memory
