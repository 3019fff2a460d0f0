/*
 * Carries out the file_stamp.h seam with POSIX calls: openToRead gives a descriptor, and stampOf
 * (from the open file) and stampOfName (from the name, links followed) both fill a FileStamp
 * through stampFrom from a struct stat.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_stamp.h"

namespace telquery_file {

bool openToRead(const std::filesystem::path& path, FileHandle& file) {
    // O_NONBLOCK lets a pipe without a writer open at once instead of waiting; O_CLOEXEC keeps the
    // descriptor from child processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    file = fd;
    return true;
}

namespace {

void stampFrom(const struct stat& status, FileStamp& stamp) {
    stamp.file.volume = static_cast<uint64_t>(status.st_dev);
    stamp.file.index = static_cast<uint64_t>(status.st_ino);
    // For example, 2 s and 5 ns give 2000000005.
    stamp.changed = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    stamp.size = static_cast<uint64_t>(status.st_size);
    stamp.regular = S_ISREG(status.st_mode);
}

}  // namespace

bool stampOf(FileHandle file, FileStamp& stamp) {
    struct stat status {};
    if (::fstat(static_cast<int>(file), &status) != 0) return false;
    stampFrom(status, stamp);
    return true;
}

bool stampOfName(const std::filesystem::path& path, FileStamp& stamp) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    stampFrom(status, stamp);
    return true;
}

int64_t readSome(FileHandle file, char* into, std::size_t size) {
    ssize_t got;
    // A read cut short by a signal is tried again; any other error returns -1.
    while ((got = ::read(static_cast<int>(file), into, size)) < 0 && errno == EINTR) {
    }
    return got;
}

void closeToRead(FileHandle file) { ::close(static_cast<int>(file)); }

}  // namespace telquery_file
