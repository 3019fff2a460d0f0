#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "file_platform.h"

namespace telquery_file {

namespace {

std::string lastErrorText() { return std::strerror(errno); }

// As many links as the system itself follows in one path.
const int kMaxLinks = 40;

// The mode that marks a temporary file of this store: write only, for its owner. No editor, copy
// or backup leaves a file its owner cannot read, so a file of the user's never carries it.
const mode_t kMarkedMode = 0200;

bool marked(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == kMarkedMode;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string linkText(const std::string& path) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) return std::string();
        if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

ReadResult readWhole(const std::string& path, std::string& bytes, std::string& error) {
    // Not waiting: a pipe opens at once; a device never becomes this process's terminal.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP) return ReadResult::Missing;
        error = lastErrorText();
        return ReadResult::Failed;
    }
    // A device may never end and a pipe may never be written: only a regular file is read.
    struct stat info;
    const bool looked = ::fstat(fd, &info) == 0;
    if (!looked || !S_ISREG(info.st_mode)) {
        error = looked ? "it is not a regular file" : lastErrorText();
        ::close(fd);
        return ReadResult::Failed;
    }
    char piece[16384];
    ssize_t got;
    while ((got = ::read(fd, piece, sizeof(piece))) != 0) {
        if (got > 0)
            bytes.append(piece, static_cast<size_t>(got));
        else if (errno != EINTR)
            break;
    }
    if (got < 0) error = lastErrorText();
    ::close(fd);
    return got == 0 ? ReadResult::Read : ReadResult::Failed;
}

std::string resolveLinks(const std::string& path) {
    std::string at = path;
    for (int links = 0; links < kMaxLinks; ++links) {
        struct stat info;
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
        std::string target = linkText(at);
        if (target.empty()) return at;
        size_t slash = at.rfind('/');
        at = target[0] == '/' || slash == std::string::npos ? target : at.substr(0, slash + 1) + target;
    }
    return path;
}

CreateResult createNew(const std::string& path, FileHandle& file, std::string& error) {
    // No permission at all until it is locked: a save in another process never takes a file just
    // made for a leftover. Then the mark, set whatever the umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0) {
        // Marks the file in use for removeUnused(), as Windows' share mode does there.
        ::flock(fd, LOCK_EX | LOCK_NB);
        ::fchmod(fd, kMarkedMode);
        file = fd;
        return CreateResult::Created;
    }
    if (errno == EEXIST) return CreateResult::NameTaken;
    error = lastErrorText();
    return CreateResult::Failed;
}

bool writeAll(FileHandle file, std::string_view bytes, std::string& error) {
    while (!bytes.empty()) {
        ssize_t written = ::write(static_cast<int>(file), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = written < 0 ? lastErrorText() : "nothing written";
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool flushToDisk(FileHandle file, std::string& error) {
    if (::fsync(static_cast<int>(file)) == 0) return true;
    error = lastErrorText();
    return false;
}

bool closeFile(FileHandle file, std::string& error) {
    if (::close(static_cast<int>(file)) == 0) return true;
    error = lastErrorText();
    return false;
}

MoveResult replaceWith(FileHandle file, const std::string& from, const std::string& to, std::string& error) {
    // Readable by its owner before it takes the place of the settings, not after: a crash in
    // between must not leave a file no one can read. Where modes cannot be set (a FAT file system),
    // a file its owner may read already will do.
    const int fd = static_cast<int>(file);
    if (::fchmod(fd, 0600) != 0) {
        error = lastErrorText();
        struct stat info;
        if (::fstat(fd, &info) != 0 || !(info.st_mode & S_IRUSR)) return MoveResult::Failed;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return MoveResult::Moved;
    error = lastErrorText();
    return MoveResult::Failed;
}

void discard(FileHandle file, const std::string& from) {
    ::unlink(from.c_str());
    ::close(static_cast<int>(file));
}

void removeUnused(const std::string& path) {
    // Looked at before anything opens it: a file that is not marked is never opened, locked or
    // removed.
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0 || !marked(named)) return;
    // For writing, which the owner may do with such a file (reading it would fail); neither
    // truncated nor followed if a link took its place, nor waited on if a pipe did.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened, still;
    // The file looked at, still marked, no save holds it, and still under that name.
    if (::fstat(fd, &opened) == 0 && marked(opened) && sameFile(opened, named) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &still) == 0 && sameFile(still, opened))
        ::unlink(path.c_str());
    ::close(fd);
}

}  // namespace telquery_file
