#include <sys/stat.h>

#include "file_stamp.h"

namespace telquery_file {

bool stampOf(const std::filesystem::path& path, FileStamp& stamp) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    stamp.volume = static_cast<uint64_t>(status.st_dev);
    stamp.index = static_cast<uint64_t>(status.st_ino);
    stamp.changed = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    stamp.size = static_cast<uint64_t>(status.st_size);
    stamp.regular = S_ISREG(status.st_mode);
    return true;
}

}  // namespace telquery_file
