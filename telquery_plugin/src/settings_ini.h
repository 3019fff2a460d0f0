// The settings file "telquery.ini" without Qt: the same file the Qt build reads and writes. Every
// file reads as QSettings (IniFormat, Qt 5) reads it; the keys are written in the general section
// in Qt's forms (booleans as true and false, texts escaped the way Qt escapes them).
#pragma once

#include <string>

namespace telquery {

// The keys, as bits of StoredSettings::unreadKeys.
enum SettingsKey : unsigned { kOpenRemoteKey = 1, kLoggingEnabledKey = 2, kApiKeyKey = 4 };

struct StoredSettings {
    bool openRemote = false;
    bool loggingEnabled = false;
    std::string apiKey;
    // Keys (SettingsKey bits) whose value Qt reads as a type the store does not convert: read, they
    // give the default; written, their lines stay as they are, so Qt still reads the same value.
    unsigned unreadKeys = 0;
};

enum class FileState { Read, Missing, Unreadable };

// The values in the file at `path` (UTF-8); a missing or unreadable file or a missing key gives
// the defaults. Unreadable: the file is there but gives no text (permissions, an I/O error, held
// by another program past a second of tries, not a regular file), with why in `failure`.
StoredSettings readSettingsFile(const std::string& path, FileState* state = nullptr, std::string* failure = nullptr);

// Writes the three keys into the file and leaves everything else in it as it is (other keys and
// sections, comments, byte-order mark, line ends, the lines of `settings.unreadKeys`). A link at
// `path` is written where it leads, as Qt does. The file is replaced as a whole (see
// file_replace.h); a missing one is created. False when it could not be written, or exists and
// could not be read (it is left untouched then), with why in `failure` (never a value); the
// caller keeps its values in memory either way.
bool writeSettingsFile(const std::string& path, const StoredSettings& settings, std::string* failure = nullptr);

// The file holds the API key: an existing file is made readable by its owner only (0600), also
// one that another program or an older version left open to others. Nothing on Windows, where
// the file lives in the user's own profile folder.
void restrictToOwner(const std::string& path);

}  // namespace telquery
