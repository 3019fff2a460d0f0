/* Preloaded into a program under test: appends every text handed to system() to the file named
   by KIT_SYSTEM_LOG (one text per line, byte for byte), then runs it as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((visibility("default"))) int system(const char* text) {
  const char* path = getenv("KIT_SYSTEM_LOG");
  if (path && text) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd >= 0) {
      size_t n = strlen(text);
      if (write(fd, text, n) != (ssize_t)n || write(fd, "\n", 1) != 1) {
        /* nothing more to do: the test sees the short record */
      }
      close(fd);
    }
  }
  int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "system");
  return real ? real(text) : -1;
}
