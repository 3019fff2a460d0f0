/*
 * Records the order of fsync, fdatasync and rename calls by defining those three C functions in
 * this object, so the program's calls reach them first; each one then passes the call on to the
 * next definition of the same name. Every recording function appends to one vector under one
 * mutex, and only between start() and stop(). fsync and fdatasync also run the action set by
 * atSync, after the call is recorded and before it goes on.
 */
#include "file_call_recorder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_mutex;
bool g_recording = false;
std::vector<std::string> g_calls;
// Atomic, so atSync may change the action while another thread is inside a sync call.
std::atomic<void (*)()> g_atSync{nullptr};

void syncing() {
    if (auto action = g_atSync.load()) action();
}

void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_recording) g_calls.push_back(call);
}

std::string pathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char path[4096];
    // readlink puts no terminator after the path, so the returned length bounds the string; a
    // failure (-1) or an empty result falls back to "fd <n>".
    ssize_t length = ::readlink(link, path, sizeof(path));
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : "fd " + std::to_string(fd);
}

template <typename Function>
Function real(const char* name) {
    // RTLD_NEXT finds the next definition after this object, so the wrappers below reach the real
    // function rather than calling themselves.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace file_call_recorder {

void start() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
    g_recording = true;
}

std::vector<std::string> stop() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_recording = false;
    // Moving the vector out hands the whole record to the caller; start() clears it before the
    // next recording.
    return std::move(g_calls);
}

void atSync(void (*action)()) { g_atSync = action; }

}  // namespace file_call_recorder

extern "C" int fsync(int fd) {
    record("sync " + pathOf(fd));
    syncing();
    // The static is set on the first call only, so the lookup runs once per function.
    static auto next = real<int (*)(int)>("fsync");
    return next(fd);
}

extern "C" int fdatasync(int fd) {
    record("sync " + pathOf(fd));
    syncing();
    static auto next = real<int (*)(int)>("fdatasync");
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) {
    record(std::string("rename ") + from + " " + to);
    static auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}
