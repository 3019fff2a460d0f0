// XInput pads of the models raw input leaves out: a poll every 10 ms, a model check every 2 s.
#include "padstick.h"

namespace padstick {

PollState pollState;

namespace {

constexpr int kUserIndexes = 4;
constexpr auto kModelCheckInterval = std::chrono::seconds(2);

void reportKey(const std::string& key, int released) {
    if (hostFunctions.reportHotkeyEvent) hostFunctions.reportHotkeyEvent(pluginId ? pluginId : "", key.c_str(), released);
}

// A pad that is gone (or no longer a model pad) lets go of every button it held.
void releasePad(int userIndex) {
    PadState& pad = pollState.pads[userIndex];
    pad.modelPad = false;
    for (unsigned j = 0; j < pad.buttons.size(); ++j) {
        if (!pad.buttons[j]) continue;
        pad.buttons[j] = 0;
        reportKey(keyIdentifier(j + 1, pad.instance, static_cast<unsigned>(userIndex)), 1);
    }
}

void checkModels(std::chrono::steady_clock::time_point now) {
    for (int i = 0; i < kUserIndexes; ++i) {
        uint16_t buttons = 0;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        if (platform().padButtons(i, buttons)) platform().padIds(i, vendorId, productId);
        if (isXInputModel(vendorId, productId))
            pollState.pads[i].modelPad = true;
        else
            releasePad(i);
    }
    pollState.nextModelCheck = now + kModelCheckInterval;
}

void pollPad(int userIndex) {
    PadState& pad = pollState.pads[userIndex];
    uint16_t buttons = 0;
    if (!platform().padButtons(userIndex, buttons)) {
        releasePad(userIndex);
        return;
    }
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    platform().padIds(userIndex, vendorId, productId);
    if (!isXInputModel(vendorId, productId)) {
        releasePad(userIndex);
        return;
    }
    // Until raw input has identified the pad there is no instance text to report with.
    const DeviceRecord record = findDeviceByIds(vendorId, productId);
    if (record.path.empty()) return;
    if (record.instance != pad.instance) {
        // Another pad of the model took this index: the old one's buttons go up first.
        releasePad(userIndex);
        pad.modelPad = true;
        pad.instance = record.instance;
    }
    for (unsigned j = 0; j < pad.buttons.size(); ++j) {
        const uint8_t down = (buttons >> j) & 1u;
        if (down == pad.buttons[j]) continue;
        pad.buttons[j] = down;
        reportKey(keyIdentifier(j + 1, pad.instance, static_cast<unsigned>(userIndex)), down ? 0 : 1);
    }
}

}  // namespace

bool loadXInputLibrary() {
    // The client is asked for its folder only when the system's library is missing.
    const auto pluginFolder = [] {
        char folder[512] = {};
        if (hostFunctions.queryPluginFolder)
            hostFunctions.queryPluginFolder(folder, sizeof folder, pluginId ? pluginId : "");
        folder[sizeof folder - 1] = '\0';
        return std::string(folder);
    };
    if (platform().loadXInput(pluginFolder)) return true;
    logLine("Unable to load xinput1_4.dll, xbox one controller support unavailable");
    return false;
}

void pollXInputOnce() {
    const auto now = platform().now();
    if (now > pollState.nextModelCheck) checkModels(now);
    for (int i = 0; i < kUserIndexes; ++i)
        if (pollState.pads[i].modelPad) pollPad(i);
}

void pollXInput() {
    platform().raiseThreadPriority();
    while (!stopRequested) {
        try {
            pollXInputOnce();
        } catch (...) {
            // A failed pass (out of memory, say) is retried on the next one.
        }
        if (pauseUnlessStopped(std::chrono::milliseconds(10))) break;
    }
}

}  // namespace padstick
