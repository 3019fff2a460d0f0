// GoogleTest glue for the stand-in voice client. Including this header anywhere in a test program
// makes every problem a host reports (trap, bad release, bad argument) a failure of the running test,
// from any thread, for every host without a handler of its own.
#pragma once

#include "voice_host.h"

#include <gtest/gtest.h>

namespace voice_host {

inline void failRunningTest(const std::string& problem) { ADD_FAILURE() << "voice host: " << problem; }

// Also available per host (e.g. after a test replaced the handler).
inline void reportProblemsToGtest(VoiceHost& host) { host.setProblemHandler(&failRunningTest); }

namespace detail {
inline const bool gtestProblemHandlerInstalled = [] {
    VoiceHost::setDefaultProblemHandler(&failRunningTest);
    return true;
}();
}  // namespace detail

}  // namespace voice_host
