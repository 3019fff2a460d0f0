// Records the calls that put a file on the disk and in its place, in the order they are made:
// "sync <path>" for fsync and fdatasync (the path the descriptor names), "rename <from> <to>".
// Linked into a test program, it takes the place of the C library's functions for the whole
// program and passes every call on to them. A test may also have something done at each sync.
#pragma once

#include <string>
#include <vector>

namespace file_call_recorder {

// Starts a fresh record; calls before this are not kept.
void start();
// What was recorded since start(), and stops recording.
std::vector<std::string> stop();

// Runs `action` at every fsync and fdatasync from now on, before the call goes on (null: nothing):
// a child process killed there has cut a save short between writing its file and renaming it.
void atSync(void (*action)());

}  // namespace file_call_recorder
