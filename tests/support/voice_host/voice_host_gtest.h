// GoogleTest glue for the stand-in voice client: problems the host sees become failures of the
// running test (from any thread).
#pragma once

#include "voice_host.h"

#include <gtest/gtest.h>

namespace voice_host {

inline void reportProblemsToGtest(VoiceHost& host) {
    host.setProblemHandler([](const std::string& problem) { ADD_FAILURE() << "voice host: " << problem; });
}

}  // namespace voice_host
