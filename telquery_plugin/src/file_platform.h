// The file seam of the settings store: the few calls a safe save makes, with Win32 behind them on
// Windows and POSIX elsewhere. No logic of the save lives here. Paths are UTF-8; a failed call
// gives the system's text for its error in `error`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telquery_file {

// A file handle wide enough for both platforms.
using FileHandle = intptr_t;

// Busy: another program holds the file for now and lets no one read it (Windows' sharing and lock
// violations: a scanner, a backup, an editor saving); worth trying again soon.
enum class ReadResult { Read, Missing, Busy, Failed };
// The whole file at `path`, links followed. Missing when the path leads to no file: nothing is
// there, or a link there leads nowhere (POSIX also: links that go round). Opened without waiting
// and checked on the open handle: anything but a regular file (a device, a pipe, a folder) fails
// unread.
ReadResult readWhole(const std::string& path, std::string& bytes, std::string& error);

// Where a save to `path` must write: the file a link there leads to, link after link (a relative
// target counts from the link's folder), even when that file does not exist yet; `path` itself
// when it is no link or the links go round.
std::string resolveLinks(const std::string& path);

enum class CreateResult { Created, NameTaken, Failed };
// Creates `path` for writing, and only when nothing of that name exists yet (a file, a folder, a
// link): never through a link. The file carries the mark of a temporary file of this store, which
// no file of the user's carries: POSIX mode 0200 (write only, for its owner), Windows the hidden
// and system attributes. While the handle is open the file counts as in use for removeUnused().
CreateResult createNew(const std::string& path, FileHandle& file, std::string& error);

bool writeAll(FileHandle file, std::string_view bytes, std::string& error);
// Until the bytes are on the disk.
bool flushToDisk(FileHandle file, std::string& error);
bool closeFile(FileHandle file, std::string& error);

enum class MoveResult { Moved, Busy, Failed };
// Puts the file open as `file` (created at `from` by createNew) in the place of `to` in one step,
// replacing a file there; the handle stays open. The file loses its mark and is readable by its
// owner only (POSIX 0600, before the rename; Windows after it). Busy: Windows refused it for
// sharing or access, which another program holding either file for a moment causes.
MoveResult replaceWith(FileHandle file, const std::string& from, const std::string& to, std::string& error);
// Removes the file open as `file` (created at `from` by createNew) and closes the handle.
void discard(FileHandle file, const std::string& from);

// Removes the file at `path` if it carries createNew()'s mark (POSIX: also that it is this user's),
// unless some program has it open as createNew() leaves it (a save under way; on Windows any
// program that has it open). A file without the mark is not opened at all. Never a link, a folder
// or what a link leads to.
void removeUnused(const std::string& path);

}  // namespace telquery_file
