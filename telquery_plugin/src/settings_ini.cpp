#include "settings_ini.h"

#include <string_view>

#include "file_platform.h"
#include "file_replace.h"
#include "file_retry.h"
#include "ini_lines.h"
#include "ini_values.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace telquery {

namespace {

const char kOpenRemote[] = "open_remote";
const char kLoggingEnabled[] = "logging_enabled";
const char kApiKey[] = "api_key";

// The key's bit, or 0 for a key that is not ours.
unsigned keyBit(const std::string& key) {
    if (key == kOpenRemote) return kOpenRemoteKey;
    if (key == kLoggingEnabled) return kLoggingEnabledKey;
    return key == kApiKey ? static_cast<unsigned>(kApiKeyKey) : 0u;
}

bool isOurs(const IniLine& line) {
    return line.kind == IniLine::Kind::Entry && line.inGeneralSection && keyBit(line.key) != 0;
}

// The file's bytes; a file another program holds for a moment is tried again.
telquery_file::ReadResult readFile(const std::string& path, std::string& text, std::string& why) {
    return retryWhileBusy(telquery_file::ReadResult::Busy, [&] {
        text.clear();
        return telquery_file::readWhole(path, text, why);
    });
}

// New lines end as the file's first line does.
std::string lineEndOf(std::string_view text) {
    size_t at = text.find_first_of("\r\n");
    if (at == std::string_view::npos || text[at] == '\n') return "\n";
    return text.compare(at, 2, "\r\n") == 0 ? "\r\n" : "\r";
}

// Our keys in the order Qt writes a section's keys (sorted), so a new file is the one Qt makes;
// none whose line stays.
std::string settingsLines(const StoredSettings& settings, const std::string& lineEnd) {
    std::string lines;
    auto add = [&](const char* key, const std::string& value) {
        if (!(settings.unreadKeys & keyBit(key))) lines += key + ('=' + value) + lineEnd;
    };
    add(kApiKey, writeIniText(settings.apiKey));
    add(kLoggingEnabled, settings.loggingEnabled ? "true" : "false");
    add(kOpenRemote, settings.openRemote ? "true" : "false");
    return lines;
}

// The file with every line that sets one of our keys taken out and the keys written once, right
// after the first [General] line, or in a [General] section added at the end. Qt takes a key's
// last value, so earlier ones must not stay behind.
std::string withSettings(std::string_view text, const StoredSettings& settings) {
    const std::string lineEnd = lineEndOf(text);
    const std::string lines = settingsLines(settings, lineEnd);
    std::string out;
    size_t copied = 0;
    bool written = false;
    for (const IniLine& line : splitIniLines(text)) {
        if (isOurs(line) && !(settings.unreadKeys & keyBit(line.key))) {
            out.append(text, copied, line.begin - copied);
            copied = line.end;
        } else if (!written && line.kind == IniLine::Kind::Section && line.inGeneralSection) {
            out.append(text, copied, line.end - copied);
            copied = line.end;
            out += finishLastLine(out, lineEnd) + lines;
            written = true;
        }
    }
    out.append(text, copied, std::string_view::npos);
    if (!written) out += finishLastLine(out, lineEnd) + "[General]" + lineEnd + lines;
    // With the first line gone, a byte-order mark further down must not become the file's own.
    if (hasUtf8Mark(out) && !hasUtf8Mark(text)) out.insert(0, lineEnd);
    return out;
}

}  // namespace

StoredSettings readSettingsFile(const std::string& path, FileState* state, std::string* failure) {
    StoredSettings settings;
    std::string text, why;
    const telquery_file::ReadResult read = readFile(path, text, why);
    if (state)
        *state = read == telquery_file::ReadResult::Read      ? FileState::Read
                 : read == telquery_file::ReadResult::Missing ? FileState::Missing
                                                              : FileState::Unreadable;
    if (read != telquery_file::ReadResult::Read) {
        if (failure) *failure = why;
        return settings;
    }
    bool utf8Codec = hasUtf8Mark(text);
    // Qt takes the last value a key is given.
    for (const IniLine& line : splitIniLines(text)) {
        if (!isOurs(line)) continue;
        IniValue value = readIniValue(line.value, utf8Codec);
        const unsigned bit = keyBit(line.key);
        settings.unreadKeys = value.understood ? settings.unreadKeys & ~bit : settings.unreadKeys | bit;
        if (bit == kOpenRemoteKey)
            settings.openRemote = value.truth;
        else if (bit == kLoggingEnabledKey)
            settings.loggingEnabled = value.truth;
        else
            settings.apiKey = value.text;
    }
    return settings;
}

bool writeSettingsFile(const std::string& path, const StoredSettings& settings, std::string* failure) {
    // A file that is there but cannot be read stays as it is, as with Qt: a new one would hold only
    // our keys, and what else the user kept in it would be lost.
    std::string text, why;
    const telquery_file::ReadResult read = readFile(path, text, why);
    if (read == telquery_file::ReadResult::Failed || read == telquery_file::ReadResult::Busy)
        why = "cannot read it: " + why;
    else if (replaceFileContents(path, withSettings(text, settings), why))
        return true;
    if (failure) *failure = why;
    return false;
}

void restrictToOwner(const std::string& path) {
#if defined(_WIN32)
    (void)path;
#else
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) != 0600)
        ::chmod(path.c_str(), 0600);
#endif
}

}  // namespace telquery
