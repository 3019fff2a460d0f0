/*
 * Keeps the state that the whole plug-in shares: the client's function table, the plug-in's texts
 * behind one mutex, atomic flags, the processor pointer and the settings backend's function
 * pointers. The text getters return copies taken under g_textMutex, so no caller holds a reference
 * that a concurrent set could change. API keys come from the operating system's secure random
 * source and are compared without stopping at the first difference. loadSettings records whether
 * the last load failed, and saveSettings writes nothing while it did. renewApiKey sends the new
 * key through the processor when one exists, sets it directly otherwise, and then saves.
 */
#include "plugin_state.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "parser.h"

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

namespace telquery {

namespace {
// Value-initialised, so every entry is null until setHost; logLine and hostErrorText check their
// entry before calling it.
HostFunctionTable g_host{};
std::mutex g_textMutex;
std::string g_pluginId;
std::string g_returnCodePrefix;
std::string g_apiKey;
SettingsBackend g_backend;
// The last load found the settings file but could not read it.
std::atomic<bool> g_settingsUnreadable{false};
}  // namespace

std::atomic<Parser*> g_parser{nullptr};
std::atomic<bool> g_openRemote{false};
std::atomic<bool> g_loggingEnabled{false};

HostFunctionTable& host() { return g_host; }
void setHost(const HostFunctionTable& table) { g_host = table; }

void setPluginId(const char* id) {
    std::lock_guard<std::mutex> lock(g_textMutex);
    // A null id is stored as an empty string, since building a std::string from a null pointer is
    // undefined.
    g_pluginId = id ? id : "";
}

std::string pluginId() {
    std::lock_guard<std::mutex> lock(g_textMutex);
    return g_pluginId;
}

void setReturnCodePrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(g_textMutex);
    g_returnCodePrefix = prefix;
}

std::string returnCodePrefix() {
    std::lock_guard<std::mutex> lock(g_textMutex);
    return g_returnCodePrefix;
}

std::string apiKey() {
    std::lock_guard<std::mutex> lock(g_textMutex);
    return g_apiKey;
}

void setApiKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_textMutex);
    g_apiKey = key;
}

void logLine(const std::string& text, int level) {
    if (g_host.writeLogLine)
        g_host.writeLogLine(text.c_str(), level, "Query", 0);
}

// Empty when the client has no lookup entry or the lookup returns non-zero. Otherwise the client's
// text is copied and then handed back to the client's release entry, so the caller only ever owns
// the std::string.
std::string hostErrorText(uint32_t code) {
    if (!g_host.lookupErrorMessage)
        return std::string();
    char* text = nullptr;
    if (g_host.lookupErrorMessage(code, &text) != 0)
        return std::string();
    std::string copy = text ? text : "";
    if (text && g_host.releaseHostMemory)
        g_host.releaseHostMemory(text);
    return copy;
}

// On Windows a single call fills the whole buffer. getrandom may return fewer bytes than asked, so
// the loop runs until length bytes are in place and retries after EINTR. Any other failure throws
// std::runtime_error, which reaches the callers of createApiKey and renewApiKey.
static void secureRandomBytes(unsigned char* buffer, size_t length) {
#if defined(_WIN32)
    if (BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        throw std::runtime_error("no secure random source");
#else
    size_t done = 0;
    while (done < length) {
        ssize_t got = getrandom(buffer + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("no secure random source");
        }
        done += static_cast<size_t>(got);
    }
#endif
}

// Draws 64 random bytes at a time, drops those of 252 and above, and maps each kept byte mod 36 to
// 0-9 and then A-Z. For example, byte 47 gives 47 % 36 = 11, which is 'B'. The result is 24 chars
// plus 5 dashes, 29 in all, which matches the reserve.
std::string createApiKey() {
    std::string key;
    key.reserve(29);
    int drawn = 0;
    unsigned char pool[64];
    while (drawn < 24) {
        secureRandomBytes(pool, sizeof(pool));
        for (unsigned char byte : pool) {
            // 252 = 7 * 36: values above it are thrown away, so every char is equally likely.
            if (byte >= 252)
                continue;
            unsigned v = byte % 36u;
            key += static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10));
            ++drawn;
            // The check for the 24th char comes before the dash, so the key never ends in "-".
            if (drawn == 24)
                break;
            if (drawn % 4 == 0)
                key += '-';
        }
    }
    std::memset(pool, 0, sizeof(pool));
    return key;
}

bool sameKey(const std::string& given, const std::string& expected) {
    // A length mismatch makes diff non-zero before the loop. The loop always runs over expected's
    // full length, reading 0 past the end of given. Example: given "AB", expected "ABC" starts
    // with diff 1, so the result is false.
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return diff == 0;
}

void setSettingsBackend(const SettingsBackend& backend) { g_backend = backend; }

bool hasOptionsDialog() { return g_backend.destroyDialog != nullptr; }

bool loadSettings() {
    // With no load function (the core alone) the load counts as read, so nothing blocks a save.
    const bool read = !g_backend.load || g_backend.load();
    // Overwritten on every load, so a later load that succeeds lets saves happen again.
    g_settingsUnreadable = !read;
    return read;
}

void saveSettings() {
    // While the last load failed, each save attempt logs at level 1 and writes nothing.
    if (g_settingsUnreadable) {
        logLine(
            "The settings were not saved: the settings file, or the API key in it, could not be read when the "
            "plug-in started. Reload the plug-in once it can be read.",
            1);
        return;
    }
    if (g_backend.save)
        g_backend.save();
}

namespace {
// Begins with ". " to end the clause before it and ends with a space before the instructions that
// follow. Both unreadable-settings lines use it.
const char kRunsWithoutKey[] =
    ". The plug-in runs without its API key, so every client that must authenticate is refused, and it leaves the "
    "file as it is. ";
}  // namespace

void logUnreadableSettings(const std::string& path, const std::string& why) {
    logLine("Cannot read the settings file " + path + ": " + why + kRunsWithoutKey +
                "Close the program that holds the file (or let this user read it; it must be a regular file), then "
                "reload the plug-in.",
            1);
}

void logUnreadableApiKey(const std::string& path) {
    logLine("Cannot read the API key in the settings file " + path +
                ": its value is of a type this plug-in does not read" + kRunsWithoutKey +
                "Write the key as plain text (api_key=<key>), or remove the api_key line to get a new key, then "
                "reload the plug-in.",
            1);
}

void destroyOptionsDialog() {
    if (g_backend.destroyDialog)
        g_backend.destroyDialog();
}

void renewApiKey() {
    std::string key = createApiKey();
    // When a processor exists, the key goes through its replaceApiKey; otherwise only the stored
    // key changes. The save afterwards is still skipped while the last load failed.
    Parser* parser = g_parser.load();
    if (parser)
        parser->replaceApiKey(key);
    else
        setApiKey(key);
    saveSettings();
}

}  // namespace telquery
