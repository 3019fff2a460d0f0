// Replacing a file's contents as a whole: a reader, also after a crash, finds the old file or the
// new one, never a part of one.
#pragma once

#include <string>
#include <string_view>

namespace telquery {

// Writes `contents` to a new file beside the file at `path` (or where a link there leads), under a
// name no one else holds, flushes it to disk and puts it in that file's place. False when that
// failed, with the step and the system's reason in `failure` (never the contents); nothing new is
// left behind then.
bool replaceFileContents(const std::string& path, std::string_view contents, std::string& failure);

}  // namespace telquery
