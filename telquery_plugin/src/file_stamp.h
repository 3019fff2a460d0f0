// The file seam of the query plug-in's "help": opens a help file without waiting on it, tells from
// the open file which file it is (the same for every name of it), what it is, how large, and when
// it last changed (by a write, a rename or a change of its times), so a text read from it can be
// kept while neither changes, and reads it. Where the system tells all that by name, it is also
// told without an open. No logic of the command lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <tuple>

#include "file_platform.h"

namespace telquery_file {

// Names one file: POSIX device and inode (`indexHigh` 0); Windows volume serial and 128-bit file
// id (a 64-bit file index is not unique on ReFS), or the 64-bit index where the id is not given.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    uint64_t indexHigh = 0;
    bool operator<(const FileId& other) const {
        return std::tie(volume, index, indexHigh) < std::tie(other.volume, other.index, other.indexHigh);
    }
};

struct FileStamp {
    FileId file;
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
// The same of what `path` names now, links followed, without opening it. False when nothing is
// there, and always on Windows, where a file's id needs a handle.
bool stampOfName(const std::filesystem::path& path, FileStamp& stamp);
// Reads on from where the last read ended: the bytes read, 0 at the end, -1 on an error.
int64_t readSome(FileHandle file, char* into, std::size_t size);
void closeToRead(FileHandle file);

}  // namespace telquery_file
