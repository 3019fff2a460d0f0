// Each test gets a HOME of its own, so the pipe name (derived from it) never collides with other
// suites running in parallel or with a real user's plug-in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace control_test {

class TestHome {
public:
    TestHome() {
        char pattern[] = "/tmp/ctlhome-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (!dir) throw std::runtime_error("mkdtemp failed");
        m_path = dir;
        const char* old = std::getenv("HOME");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        ::setenv("HOME", m_path.c_str(), 1);
    }
    ~TestHome() {
        if (m_hadOld)
            ::setenv("HOME", m_old.c_str(), 1);
        else
            ::unsetenv("HOME");
        const std::string command = "rm -rf '" + m_path + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", m_path.c_str());
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::string m_old;
    bool m_hadOld = false;
};

// Waits on a condition that other threads change under `mutex`, with a bound.
inline bool waitUntil(std::mutex& mutex, std::condition_variable& cv, const std::function<bool()>& ready,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, timeout, ready);
}

// Polls a condition that has no notification of its own, with a bound.
inline bool pollUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(1000);
    }
    return true;
}

}  // namespace control_test
