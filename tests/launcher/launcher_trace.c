/* Preloaded into the launcher under test. It records, byte for byte, every text handed to
 * system() without running it, and notes the launcher's key reads, so a test knows when a
 * key it sent has been looked at and may be released.
 *
 * Trace file (LAUNCHER_TRACE), one record per line:
 *   E            readkey() entered (the launcher waits for a key)
 *   R<value>     readkey() returned <value> (decimal)
 *   K            first keypressed() call after a readkey() returned
 *   S<len>:<text> one system() call, <len> bytes of text
 *
 * With LAUNCHER_FAIL_KEYBOARD set, install_keyboard() fails as it does without a usable device.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define VISIBLE __attribute__((visibility("default")))

static int after_read = 1;
static __thread int inside_read;

static void trace(const char* data, size_t len)
{
    const char* path = getenv("LAUNCHER_TRACE");
    if (!path)
        return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    /* One write per record keeps the record whole for a reader polling the file. */
    ssize_t done = write(fd, data, len);
    (void)done;
    close(fd);
}

VISIBLE int system(const char* command)
{
    if (!command)
        return 0;
    size_t len = strlen(command);
    char* record = malloc(len + 32);
    if (!record)
        abort();
    int head = snprintf(record, 32, "S%zu:", len);
    memcpy(record + head, command, len);
    record[head + len] = '\n';
    trace(record, (size_t)head + len + 1);
    free(record);
    return 0;
}

VISIBLE int readkey(void)
{
    static int (*real)(void);
    if (!real)
        *(void**)&real = dlsym(RTLD_NEXT, "readkey");
    trace("E\n", 2);
    inside_read = 1;
    int value = real();
    inside_read = 0;
    char record[32];
    int len = snprintf(record, sizeof record, "R%d\n", value);
    after_read = 1;
    trace(record, (size_t)len);
    return value;
}

VISIBLE int keypressed(void)
{
    static int (*real)(void);
    if (!real)
        *(void**)&real = dlsym(RTLD_NEXT, "keypressed");
    if (after_read && !inside_read) {
        after_read = 0;
        trace("K\n", 2);
    }
    return real();
}

VISIBLE int install_keyboard(void)
{
    static int (*real)(void);
    if (getenv("LAUNCHER_FAIL_KEYBOARD"))
        return -1;
    if (!real)
        *(void**)&real = dlsym(RTLD_NEXT, "install_keyboard");
    return real();
}
