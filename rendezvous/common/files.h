// Reading the small text files of the game side.
#pragma once

#include <stddef.h>

namespace rv {

const char kServerFile[] = "gcgnatserver.txt";

enum WordResult { kWordRead, kWordEmpty, kWordNoFile };

// Reads the first white-space-delimited word of `path` into out (at most cap-1 characters; a
// longer word is cut).
WordResult readFirstWord(const char* path, char* out, size_t cap);

// Reads the server's address from the server-address file. On failure prints the message,
// hands "pause" to the command processor and returns false; the caller ends with 255.
// `runCommand` is the command processor (system() in the programs).
bool readServerAddress(char* text, size_t cap, unsigned int* addr, int (*runCommand)(const char*));

}  // namespace rv
