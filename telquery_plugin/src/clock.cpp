/*
 * Returns std::time unless a test has pinned a value. pinClock stores the value before raising the
 * flag with release order, so an acquiring reader that sees the flag also reads that value.
 */
#include "clock.h"

#include <atomic>
#include <ctime>

namespace telquery_helpers {
namespace {
std::atomic<bool> g_pinned{false};
std::atomic<int64_t> g_pinnedValue{0};
}  // namespace

int64_t nowSeconds() {
    if (g_pinned.load(std::memory_order_acquire))
        return g_pinnedValue.load(std::memory_order_acquire);
    return static_cast<int64_t>(std::time(nullptr));
}

void pinClock(int64_t seconds) {
    g_pinnedValue.store(seconds, std::memory_order_release);
    g_pinned.store(true, std::memory_order_release);
}

void releaseClock() { g_pinned.store(false, std::memory_order_release); }

}  // namespace telquery_helpers
