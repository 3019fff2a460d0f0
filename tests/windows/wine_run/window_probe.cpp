// Opens one window and says whether it could: "window made", or "no window: error N" with exit
// status 1. A Wine server whose desktop came too late for its first program can open none.
#include <windows.h>

#include <cstdio>

int main() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "probe";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "probe", "probe", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    if (!window) {
        std::printf("no window: error %lu\n", GetLastError());
        return 1;
    }
    std::printf("window made\n");
    DestroyWindow(window);
    return 0;
}
