// A child process that inherits every inheritable handle of the program that started it and does
// nothing else: it ends when that program ends (its process id is the one argument), when it is
// killed, or after 60 s at most.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    HANDLE parent = nullptr;
    if (argc > 1) parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)));
    if (parent) {
        WaitForSingleObject(parent, 60000);
        CloseHandle(parent);
    } else {
        Sleep(60000);
    }
    return 0;
}
