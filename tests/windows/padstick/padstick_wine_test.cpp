// Loads padstick.dll the way the voice client does and plays the client: a top-level window of
// class "raw" on this thread, a message pump, and a function table that records what the plug-in
// says. Prints "N passed, N failed".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_interface.h"

namespace {

int passed = 0;
int failed = 0;

void check(bool condition, const char* what) {
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what);
    }
}

std::mutex recordMutex;
std::vector<std::string> logLines;
std::string pluginFolderText;

HostErrorCode recordLog(const char* message, int32_t level, const char* channel, uint64_t) {
    std::lock_guard<std::mutex> lock(recordMutex);
    logLines.push_back(std::string(message) + (level == 4 && std::strcmp(channel, "Gamepad Plugin") == 0 ? "" : " [bad level or channel]"));
    return 0;
}

void pluginFolder(char* path, std::size_t maxLen, const char*) {
    std::lock_guard<std::mutex> lock(recordMutex);
    std::snprintf(path, maxLen, "%s", pluginFolderText.c_str());
}

void recordKey(const char*, const char* key, int32_t released) {
    std::lock_guard<std::mutex> lock(recordMutex);
    logLines.push_back(std::string("key ") + key + " " + std::to_string(released));
}

int countLog(const std::string& line) {
    std::lock_guard<std::mutex> lock(recordMutex);
    int count = 0;
    for (const std::string& entry : logLines) count += entry == line;
    return count;
}

// The client's own procedure: remembers the last message of ours and answers with a mark.
constexpr UINT kProbeMessage = WM_APP + 7;
constexpr LRESULT kClientAnswer = 0x5A5A;
UINT lastMessage = 0;
WPARAM lastWParam = 0;
LPARAM lastLParam = 0;
int deviceChangesSeen = 0;
int inputsSeen = 0;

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

void pumpUntil(bool (*condition)(), DWORD limitMs) {
    const DWORD start = GetTickCount();
    while (!condition() && GetTickCount() - start < limitMs) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Sleep(5);
    }
}

std::string folderOfThisProgram() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

template <typename Function>
Function entry(HMODULE module, const char* name) {
    const FARPROC address = GetProcAddress(module, name);
    check(address != nullptr, name);
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

}  // namespace

int main() {
    // The client's plug-in folder, with the name list where the plug-in looks for it.
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "padstick-wine-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount());
    CreateDirectoryA(folder.c_str(), nullptr);
    CreateDirectoryA((folder + "\\padstick").c_str(), nullptr);
    std::ofstream(folder + "\\padstick\\usb.ids") << "045e  Microsoft Corp.\n\t028e  Xbox360 Controller\n\n";
    pluginFolderText = folder;

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = clientProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "raw";
    check(RegisterClassA(&windowClass) != 0, "register class raw");
    const HWND window = CreateWindowExA(0, "raw", "client raw input", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                       nullptr, windowClass.hInstance, nullptr);
    check(window != nullptr, "create the raw window");
    const LONG_PTR clientProcedure = GetWindowLongPtrA(window, GWLP_WNDPROC);

    const HMODULE plugin = LoadLibraryA((folderOfThisProgram() + "padstick.dll").c_str());
    check(plugin != nullptr, "load padstick.dll");
    if (!plugin) {
        std::printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }
    auto setFunctionPointers = entry<void (*)(HostFunctionTable)>(plugin, "vxmplugin_setFunctionPointers");
    auto registerPluginID = entry<void (*)(const char*)>(plugin, "vxmplugin_registerPluginID");
    auto init = entry<int (*)()>(plugin, "vxmplugin_init");
    auto shutdown = entry<void (*)()>(plugin, "vxmplugin_shutdown");
    auto keyPrefix = entry<const char* (*)()>(plugin, "vxmplugin_keyPrefix");
    auto displayKeyText = entry<const char* (*)(const char*)>(plugin, "vxmplugin_displayKeyText");
    auto keyDeviceName = entry<const char* (*)(const char*)>(plugin, "vxmplugin_keyDeviceName");
    auto apiVersion = entry<int (*)()>(plugin, "vxmplugin_apiVersion");

    HostFunctionTable table{};
    table.writeLogLine = recordLog;
    table.queryPluginFolder = pluginFolder;
    table.reportHotkeyEvent = recordKey;
    check(apiVersion() == 23, "interface version 23");
    setFunctionPointers(table);
    registerPluginID("padstick-wine");
    check(init() == 0, "init with the name list");

    pumpUntil([] { return countLog("Cleared device list") > 0; }, 10000);
    check(countLog("Found client raw input wnd proc") == 1, "the window was found");
    check(countLog("Cleared device list") == 1, "the first rescan ran");
    check(GetWindowLongPtrA(window, GWLP_WNDPROC) != clientProcedure, "the window is subclassed");
    // Wine's XInput has no capability entry (ordinal 108), so the poll does not start.
    check(countLog("Unable to load xinput1_4.dll, xbox one controller support unavailable") == 1,
          "the XInput message");

    check(SendMessageA(window, kProbeMessage, 1234, -5678) == kClientAnswer, "the client's answer comes back");
    check(lastMessage == kProbeMessage && lastWParam == 1234 && lastLParam == -5678, "other messages pass unchanged");

    SendMessageA(window, WM_DEVICECHANGE, 7, 0);
    check(countLog("Cleared device list") == 2, "WM_DEVICECHANGE rescans");
    check(deviceChangesSeen == 1, "WM_DEVICECHANGE reaches the client");

    SendMessageA(window, WM_INPUT, RIM_INPUT, 0x1234);  // no such raw input block
    check(countLog("Failed to get raw input data") == 1, "an unreadable block is logged");
    check(inputsSeen == 1, "WM_INPUT reaches the client");

    check(std::strcmp(keyPrefix(), "Padstick") == 0, "key prefix");
    check(std::strcmp(displayKeyText("#3#2B4A8A5#0"), "BUTTON 3") == 0, "display text");
    check(std::strcmp(keyDeviceName("#3#2B4A8A5#0"), "Unknown Device") == 0, "unknown device");

    shutdown();
    check(GetWindowLongPtrA(window, GWLP_WNDPROC) == clientProcedure, "shutdown gives the procedure back");
    check(FreeLibrary(plugin) != FALSE, "unload");
    check(SendMessageA(window, kProbeMessage, 1, 2) == kClientAnswer, "the window works after unload");
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        for (const std::string& line : logLines)
            if (line.find("[bad") != std::string::npos || line.rfind("key ", 0) == 0)
                check(false, ("unexpected: " + line).c_str());
    }

    DestroyWindow(window);
    DeleteFileA((folder + "\\padstick\\usb.ids").c_str());
    RemoveDirectoryA((folder + "\\padstick").c_str());
    RemoveDirectoryA(folder.c_str());
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
