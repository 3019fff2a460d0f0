// The file seam of the query plug-in's "help": which file a path opens (the same for every name of
// it) and when that file last changed, by a write, a rename or a change of its times, so a text
// read from it can be kept while neither changes. No logic of the command lives here.
#pragma once

#include <cstdint>
#include <filesystem>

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

// False when the path opens nothing that can be looked at.
bool stampOf(const std::filesystem::path& path, FileStamp& stamp);

}  // namespace telquery_file
