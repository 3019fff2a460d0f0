// padstick.dll loaded by the stand-in voice client's Windows loader, with this program playing the
// client's window thread: a top-level window of class "raw" and a message pump. Prints
// "N passed, N failed".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "voice_host.h"
#include "wintest.h"

namespace {

using wintest::check;

// The host of the current run, set at the start of run() and cleared at its end; countLog reads
// its recorded calls, so countLog may only be called while run() is under way.
voice_host::VoiceHost* activeHost = nullptr;

// Counts the logged calls whose message equals line exactly, going over every recorded log call
// each time, so the count grows as the plug-in logs more; every call it passes, whatever its
// message, is also checked for level "4" and channel "Gamepad Plugin".
int countLog(const std::string& line) {
    int count = 0;
    for (const voice_host::Call& call : activeHost->calls(voice_host::slot::writeLogLine)) {
        count += call.arg("message") == line;
        check(call.arg("level") == std::string("4") && call.arg("channel") == std::string("Gamepad Plugin"),
              "log level and channel of " + call.arg("message").value_or("<null>"));
    }
    return count;
}

// The client's own procedure: remembers the last probe and answers with a mark.
constexpr UINT kProbeMessage = WM_APP + 7;
// The mark that only clientProc returns, so a probe that gets it back shows the client's own
// procedure still answered, through the subclass or after its removal.
constexpr LRESULT kClientAnswer = 0x5A5A;
UINT lastMessage = 0;
WPARAM lastWParam = 0;
LPARAM lastLParam = 0;
// Counted by clientProc and checked right after each SendMessageA, to show that the subclass
// passes these messages on to the client.
int deviceChangesSeen = 0;
int inputsSeen = 0;

// A probe is recorded and answered with the mark without reaching DefWindowProcA; device-change
// and input messages are counted, then handled by DefWindowProcA like every other message.
LRESULT CALLBACK clientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kProbeMessage) {
        lastMessage = message;
        lastWParam = wParam;
        lastLParam = lParam;
        return kClientAnswer;
    }
    if (message == WM_DEVICECHANGE) ++deviceChangesSeen;
    if (message == WM_INPUT) ++inputsSeen;
    return DefWindowProcA(window, message, wParam, lParam);
}

// How long the start of anything under Wine may take on a busy machine.
constexpr DWORD kStartMs = 120000;

// Dispatches this thread's messages every 5 ms until condition holds and then returns true, or
// returns false once limitMs has passed; the unsigned subtraction stays right even if GetTickCount
// wraps.
template <typename Condition>
bool pumpUntil(Condition condition, DWORD limitMs) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > limitMs) return false;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Sleep(5);
    }
    return true;
}

void run() {
    voice_host::VoiceHost host;
    activeHost = &host;
    // A problem the host reports becomes a failed check and does not end the run.
    host.setProblemHandler([](const std::string& problem) { check(false, "voice host: " + problem); });
    // Only the log, the plug-in folder and the key events are the plug-in's to call.
    for (int slot = 0; slot < voice_host::slot::count; ++slot)
        if (slot != voice_host::slot::writeLogLine && slot != voice_host::slot::queryPluginFolder &&
            slot != voice_host::slot::reportHotkeyEvent)
            host.trapSlot(slot);
    // Gives the plug-in a padstick subfolder holding a usb.ids with one vendor and one product,
    // the name list that start() is checked against.
    CreateDirectoryA((host.pluginFolder() + "padstick").c_str(), nullptr);
    std::ofstream(host.pluginFolder() + "padstick\\usb.ids") << "045e  Microsoft Corp.\n\t028e  Xbox360 Controller\n\n";

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = clientProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "raw";
    check(RegisterClassA(&windowClass) != 0, "register class raw");
    // The window exists before the plug-in loads, so the first rescan can find it by its class.
    HWND window = CreateWindowExA(0, "raw", "client raw input", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    check(window != nullptr, "create the raw window (error " + std::to_string(GetLastError()) + ")");
    // Kept so later checks can tell whether the window is subclassed and whether shutdown puts the
    // procedure back.
    const LONG_PTR clientProcedure = GetWindowLongPtrA(window, GWLP_WNDPROC);

    voice_host::Plugin& plugin = host.load(wintest::ownFolder() + "padstick.dll");
    check(plugin.exports().apiVersion() == 23, "interface version 23");
    check(plugin.start() == 0, "init with the name list");

    // The plug-in's start runs while this thread pumps, for up to kStartMs.
    check(pumpUntil([] { return countLog("Cleared device list") > 0; }, kStartMs), "the first rescan ran");
    check(countLog("Found client raw input wnd proc") == 1, "the window was found");
    check(GetWindowLongPtrA(window, GWLP_WNDPROC) != clientProcedure, "the window is subclassed");
    // Wine's XInput has no capability entry (ordinal 108), so the poll does not start.
    check(countLog("Unable to load xinput1_4.dll, xbox one controller support unavailable") == 1,
          "the XInput message");

    // SendMessageA to a window of the calling thread calls its procedure directly, so this check
    // and the ones below need no pump.
    check(SendMessageA(window, kProbeMessage, 1234, -5678) == kClientAnswer, "the client's answer comes back");
    check(lastMessage == kProbeMessage && lastWParam == 1234 && lastLParam == -5678, "other messages pass unchanged");

    SendMessageA(window, WM_DEVICECHANGE, 7, 0);
    check(countLog("Cleared device list") == 2, "WM_DEVICECHANGE rescans");
    check(deviceChangesSeen == 1, "WM_DEVICECHANGE reaches the client");

    // With no raw input block to read, the read fails and is logged, and the message still reaches
    // the client.
    SendMessageA(window, WM_INPUT, RIM_INPUT, 0x1234);  // no such raw input block
    check(countLog("Failed to get raw input data") == 1, "an unreadable block is logged");
    check(inputsSeen == 1, "WM_INPUT reaches the client");

    // A lookup can come back empty, so each check below tests the function before calling it.
    auto keyPrefix = plugin.function<const char*()>("vxmplugin_keyPrefix");
    auto displayKeyText = plugin.function<const char*(const char*)>("vxmplugin_displayKeyText");
    auto keyDeviceName = plugin.function<const char*(const char*)>("vxmplugin_keyDeviceName");
    check(keyPrefix && std::strcmp(keyPrefix(), "Padstick") == 0, "key prefix");
    check(displayKeyText && std::strcmp(displayKeyText("#3#2B4A8A5#0"), "BUTTON 3") == 0, "display text");
    check(keyDeviceName && std::strcmp(keyDeviceName("#3#2B4A8A5#0"), "Unknown Device") == 0, "unknown device");

    // Shutdown comes before unloadAll, and the two checks between them see the procedure restored
    // and no key events reported.
    plugin.shutdown();
    check(GetWindowLongPtrA(window, GWLP_WNDPROC) == clientProcedure, "shutdown gives the procedure back");
    check(host.calls(voice_host::slot::reportHotkeyEvent).empty(), "no key events without devices");
    host.unloadAll();
    check(SendMessageA(window, kProbeMessage, 1, 2) == kClientAnswer, "the window works after unload");
    check(host.memoryProblems().empty(), "host memory: " + host.memoryProblems());
    DestroyWindow(window);
    // Cleared so that nothing can reach the host once it is destroyed.
    activeHost = nullptr;
}

}  // namespace

// An exception from run() becomes a failed check, so report() still prints the counts and its
// result becomes the exit code.
int main() {
    try {
        run();
    } catch (const std::exception& error) {
        check(false, std::string("exception: ") + error.what());
    }
    return wintest::report();
}
