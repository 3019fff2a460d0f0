// Replacing a file's contents as a whole: a reader, also after a crash, finds the old file or the
// new one, never a part of one.
#pragma once

#include <string>
#include <string_view>

namespace telquery {

// Writes `contents` to a new file beside the file at `path` (or where a link there leads), under a
// name no one else holds ("<file>.<8 letters or digits>.tmp"), flushes it to disk and puts it in
// that file's place; a place another program holds for a moment is tried for about a second.
// False when that failed, with the step and the system's reason in `failure` (never the
// contents); nothing new is left behind then. Temporary files which an earlier save left (cut
// short by a crash) are removed first: those of that name that carry the mark a save gives them
// (file_platform.h), unless a save under way holds them. A file of the user's that only has such
// a name is left alone.
bool replaceFileContents(const std::string& path, std::string_view contents, std::string& failure);

}  // namespace telquery
