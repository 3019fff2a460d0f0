// Stand-in for the game and its helper program under Wine: appends its own name and the command
// line it was started with to calls.log in the working directory.
#include <windows.h>
#include <stdio.h>
#include <string.h>

int main(int, char** argv) {
  const char* name = argv[0];
  for (const char* p = argv[0]; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  FILE* f = fopen("calls.log", "ab");
  if (!f) return 1;
  fprintf(f, "%s|%s\r\n", name, GetCommandLineA());
  FILE* list = fopen("gnetlist.txt", "rb");
  if (list) {
    fprintf(f, "%s read gnetlist.txt\r\n", name);
    fclose(list);
  }
  fclose(f);
  return 0;
}
