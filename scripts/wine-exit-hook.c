/* Preloaded into the Wine process that scripts/wine-run starts: when the process whose pid is in
 * KIT_WINE_EXIT_PID exits, it first writes its exit status (decimal) to the file named by
 * KIT_WINE_EXIT_FILE. Other processes (the programs it starts inherit both) write nothing.
 *
 * Wine's server kills a process (SIGKILL) shortly after the last of its threads ended. On a busy
 * machine that can come while the process is still exiting, and its status then reads "killed",
 * whatever the program returned; the file keeps what it returned. A process that never reaches
 * exit() (killed, or crashed in Wine's own code) leaves no file.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void keep_status(int status) {
    const char *pid = getenv("KIT_WINE_EXIT_PID");
    const char *name = getenv("KIT_WINE_EXIT_FILE");
    if (!pid || !name || atol(pid) != (long)getpid()) return;
    int file = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) return;
    char text[16];
    int length = snprintf(text, sizeof(text), "%d\n", status & 0xff);
    if (write(file, text, (size_t)length) != length) {
        /* A status half written is no status: wine-run reads only whole lines of digits. */
    }
    close(file);
}

void exit(int status) {
    keep_status(status);
    ((void (*)(int))dlsym(RTLD_NEXT, "exit"))(status);
    __builtin_unreachable();
}

void _exit(int status) {
    keep_status(status);
    ((void (*)(int))dlsym(RTLD_NEXT, "_exit"))(status);
    __builtin_unreachable();
}
