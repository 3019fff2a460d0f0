// State the query plug-in keeps for the whole life of the loaded library, and the few host calls
// that every part of it makes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "plugin_interface.h"

class Parser;

namespace telquery {

// The copy of the client's function table (set once, before anything calls the client).
HostFunctionTable& host();
void setHost(const HostFunctionTable& table);

void setPluginId(const char* id);
std::string pluginId();
void setReturnCodePrefix(const std::string& prefix);
std::string returnCodePrefix();

// The one command processor, or null.
extern std::atomic<Parser*> g_parser;

// Settings (loaded and saved by the settings part; plain values here).
extern std::atomic<bool> g_openRemote;
extern std::atomic<bool> g_loggingEnabled;
std::string apiKey();
void setApiKey(const std::string& key);

// Log channel of the plug-in.
void logLine(const std::string& text, int level);
// The client's text for an error code; empty when it has none.
std::string hostErrorText(uint32_t code);

// 29 chars: six groups of four of 0-9 and A-Z joined by "-", from the system's secure source.
std::string createApiKey();
// Equal length and equal bytes; the time taken does not depend on where they differ.
bool sameKey(const std::string& given, const std::string& expected);

// The settings file and the options dialog live outside the core: the Qt part (file and dialog)
// or, where Qt is absent, the Qt-free store (file only). With neither (the core alone) settings
// stay in memory and there is no dialog.
struct SettingsBackend {
    // False: the file is there but could not be read, or its API key could not (the backend logged
    // why, see logUnreadableSettings and logUnreadableApiKey); the key is empty then.
    bool (*load)() = nullptr;
    void (*save)() = nullptr;
    void (*destroyDialog)() = nullptr;  // null: the build has no options dialog
};
void setSettingsBackend(const SettingsBackend& backend);
// Whether this build has an options dialog to show through the configure export.
bool hasOptionsDialog();
// False when the settings file is there but could not be read, or its API key could not. Until a
// later load reads them, nothing is saved: a save would put a new key in place of the user's.
bool loadSettings();
void saveSettings();
// The one log line for a settings file that is there but cannot be read: which file, why, what
// the plug-in does now and what the user must do.
void logUnreadableSettings(const std::string& path, const std::string& why);
// The one log line for an API key the file holds as a value this build cannot read (Qt's binary
// form of a type other than text or a number): which file, what the plug-in does now and what the
// user must do. Never the value.
void logUnreadableApiKey(const std::string& path);
void destroyOptionsDialog();

// Renews the key the way the options dialog does: new key, saved, every query client must
// authenticate again.
void renewApiKey();

}  // namespace telquery
