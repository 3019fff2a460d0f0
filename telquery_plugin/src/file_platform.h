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

enum class ReadResult { Read, Missing, Failed };
// The whole file at `path`, links followed. Missing when the path leads to no file: nothing is
// there, or a link there leads nowhere (POSIX also: links that go round).
ReadResult readWhole(const std::string& path, std::string& bytes, std::string& error);

// Where a save to `path` must write: the file a link there leads to, link after link (a relative
// target counts from the link's folder), even when that file does not exist yet; `path` itself
// when it is no link or the links go round.
std::string resolveLinks(const std::string& path);

enum class CreateResult { Created, NameTaken, Failed };
// Creates `path` for writing, readable by its owner only, and only when nothing of that name
// exists yet (a file, a folder, a link): never through a link.
CreateResult createNew(const std::string& path, FileHandle& file, std::string& error);

bool writeAll(FileHandle file, std::string_view bytes, std::string& error);
// Until the bytes are on the disk.
bool flushToDisk(FileHandle file, std::string& error);
bool closeFile(FileHandle file, std::string& error);

// Puts `from` in the place of `to` in one step, replacing a file there.
bool replaceWith(const std::string& from, const std::string& to, std::string& error);
void removeFile(const std::string& path);

}  // namespace telquery_file
