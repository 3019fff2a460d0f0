// Windows reports a file that another program holds for a moment (a scanner, a backup tool, an
// editor saving) as a sharing or lock violation. A call refused so is tried again for about a
// second, long enough for such a hold, before it counts as failed.
#pragma once

#include <chrono>
#include <thread>

namespace telquery {

// `attempt` until it gives something other than `busy`, or about a second has passed.
template <typename Result, typename Attempt>
Result retryWhileBusy(Result busy, Attempt attempt) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const Result result = attempt();
        if (result != busy || std::chrono::steady_clock::now() >= deadline) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace telquery
