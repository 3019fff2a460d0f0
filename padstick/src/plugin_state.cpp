// Plug-in-wide state shared by every part of the gamepad plug-in, the log and the stop signal.
#include <condition_variable>

#include "padstick.h"

namespace padstick {

HostFunctionTable hostFunctions{};
char* pluginId = nullptr;
std::atomic<bool> stopRequested{false};
DevicePlatform* devicePlatform = nullptr;

DevicePlatform& platform() {
    DevicePlatform* chosen = devicePlatform;
    return chosen ? *chosen : defaultDevicePlatform();
}

namespace {
std::mutex stopMutex;
std::condition_variable stopSignal;

// Lines logged while this thread holds cacheMutex; only the holder touches heldLines.
thread_local bool holdingCache = false;
std::vector<std::string> heldLines;

void writeLog(const std::string& text) {
    if (hostFunctions.writeLogLine) hostFunctions.writeLogLine(text.c_str(), 4, "Gamepad Plugin", 0);
}
}  // namespace

void requestStop() {
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        stopRequested = true;
    }
    stopSignal.notify_all();
}

bool pauseUnlessStopped(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(stopMutex);
    return stopSignal.wait_for(lock, duration, [] { return stopRequested.load(); });
}

void logLine(const std::string& text) {
    if (holdingCache) {
        heldLines.push_back(text);
        return;
    }
    writeLog(text);
}

bool cacheLockHeldHere() { return holdingCache; }

CacheLock::CacheLock() {
    cacheMutex.lock();
    holdingCache = true;
}

CacheLock::~CacheLock() {
    std::vector<std::string> lines;
    lines.swap(heldLines);
    holdingCache = false;
    cacheMutex.unlock();
    for (const std::string& line : lines) writeLog(line);
}

}  // namespace padstick
