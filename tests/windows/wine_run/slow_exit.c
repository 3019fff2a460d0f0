/* Preloaded into a Wine program by the harness test: every exit() takes 3 s before it goes on, as
 * a process's exit can on a busy machine. Wine's server kills such a process (SIGKILL) once its
 * threads have ended, before the exit is done. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <unistd.h>

void exit(int status) {
    sleep(3);
    ((void (*)(int))dlsym(RTLD_NEXT, "exit"))(status);
    __builtin_unreachable();
}
