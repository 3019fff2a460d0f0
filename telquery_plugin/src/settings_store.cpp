// The settings of the plug-in where Qt is absent: "telquery.ini" in the client's configuration
// folder through the Qt-free INI store. There is no options dialog in this build: the configure
// export reports none and does nothing.
#include <cstring>
#include <string>

#include "plugin_interface.h"
#include "plugin_state.h"
#include "settings_ini.h"

namespace {

std::string settingsPath() {
    char folder[1024] = {0};
    if (telquery::host().queryConfigFolder)
        telquery::host().queryConfigFolder(folder, sizeof(folder));
    // The folder text ends with its separator; the file name follows directly.
    return std::string(folder, strnlen(folder, sizeof(folder))) + "telquery.ini";
}

// The settings as the last load read them: keys whose value the store cannot read keep their
// lines on a save while the plug-in holds no own value for them.
telquery::StoredSettings g_loaded;

bool loadSettings() {
    std::string path = settingsPath();
    telquery::restrictToOwner(path);
    telquery::FileState state = telquery::FileState::Read;
    std::string why;
    g_loaded = telquery::readSettingsFile(path, &state, &why);
    telquery::g_openRemote = g_loaded.openRemote;
    telquery::g_loggingEnabled = g_loaded.loggingEnabled;
    telquery::setApiKey(g_loaded.apiKey);
    if (state == telquery::FileState::Unreadable) {
        telquery::logUnreadableSettings(path, why);
        return false;
    }
    // A key the store cannot read is still the user's: a new one in its place would put it out of
    // use for good, so none is made and nothing is saved, as for a file that cannot be read.
    if (g_loaded.unreadKeys & telquery::kApiKeyKey) {
        telquery::logUnreadableApiKey(path);
        return false;
    }
    return true;
}

// A failed write is logged (the file and why, never a value); the values in memory stay in force.
void saveSettings() {
    telquery::StoredSettings stored;
    stored.openRemote = telquery::g_openRemote.load();
    stored.loggingEnabled = telquery::g_loggingEnabled.load();
    stored.apiKey = telquery::apiKey();
    stored.unreadKeys = g_loaded.unreadKeys;
    if (stored.openRemote != g_loaded.openRemote) stored.unreadKeys &= ~telquery::kOpenRemoteKey;
    if (stored.loggingEnabled != g_loaded.loggingEnabled) stored.unreadKeys &= ~telquery::kLoggingEnabledKey;
    if (stored.apiKey != g_loaded.apiKey) stored.unreadKeys &= ~telquery::kApiKeyKey;
    std::string path = settingsPath();
    std::string failure;
    if (!telquery::writeSettingsFile(path, stored, &failure))
        telquery::logLine("Could not save the settings to " + path + ": " + failure, 1);
}

// Installed when the library is loaded, before any export can run.
struct BackendInstaller {
    BackendInstaller() {
        telquery::SettingsBackend backend;
        backend.load = &loadSettings;
        backend.save = &saveSettings;
        telquery::setSettingsBackend(backend);
    }
} g_installer;

}  // namespace

VXM_PLUGIN_EXPORT void vxmplugin_configure(void* handle, void* parentWidget) {
    (void)handle;
    (void)parentWidget;
}
