// The file seam of the query plug-in's "help": opens a help file without waiting on it, tells from
// the open file which file it is (the same for every name of it), what it is, how large, and when
// it last changed (by a write, a rename or a change of its times), so a text read from it can be
// kept while neither changes, and reads it. No logic of the command lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "file_platform.h"

namespace telquery_file {

struct FileStamp {
    // Together they name the file: POSIX device and inode; Windows volume serial and file index.
    uint64_t volume = 0;
    uint64_t index = 0;
    // Nanoseconds since 1970: POSIX st_ctim, Windows ChangeTime; 0 where the file system keeps none.
    int64_t changed = 0;
    uint64_t size = 0;
    bool regular = false;
};

// Opens `path` for reading, shared with other readers and writers, links followed. Never waits: a
// pipe without a writer opens at once. False when nothing opens.
bool openToRead(const std::filesystem::path& path, FileHandle& file);
// False when the open file cannot be looked at.
bool stampOf(FileHandle file, FileStamp& stamp);
// Reads on from where the last read ended: the bytes read, 0 at the end, -1 on an error.
int64_t readSome(FileHandle file, char* into, std::size_t size);
void closeToRead(FileHandle file);

}  // namespace telquery_file
