// Stands in for kv5cmd.exe beside the launcher under test: appends the words it was started with,
// one run per line, to "kv5cmd.log" in its working folder, and ends.
#include <cstdio>

int main(int argc, char** argv) {
    std::FILE* log = std::fopen("kv5cmd.log", "ab");
    if (!log)
        return 1;
    for (int i = 1; i < argc; ++i) std::fprintf(log, "%s%s", i > 1 ? " " : "", argv[i]);
    std::fprintf(log, "\n");
    std::fclose(log);
    return 0;
}
