// Windows reports a file that another program holds for a moment (a scanner, a backup tool, an
// editor saving) as a sharing or lock violation. A call refused so is tried again for about a
// second, long enough for such a hold, before it counts as failed. On a busy machine the other
// program's moment lasts longer, and so do the pauses between our tries: the tries are counted
// too, so that a starved wait still gives it as many chances.
#pragma once

#include <chrono>
#include <thread>

namespace telquery {

// `attempt` until it gives something other than `busy`, or it has been tried at least 50 times,
// 20 ms apart, for at least a second.
template <typename Result, typename Attempt>
Result retryWhileBusy(Result busy, Attempt attempt) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int tries = 1;; ++tries) {
        const Result result = attempt();
        if (result != busy || (tries >= 50 && std::chrono::steady_clock::now() >= deadline)) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace telquery
