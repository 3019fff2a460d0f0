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

void loadSettings() {
    std::string path = settingsPath();
    telquery::restrictToOwner(path);
    telquery::StoredSettings stored = telquery::readSettingsFile(path);
    telquery::g_openRemote = stored.openRemote;
    telquery::g_loggingEnabled = stored.loggingEnabled;
    telquery::setApiKey(stored.apiKey);
}

// A failed write is logged (the file and why, never a value); the values in memory stay in force.
void saveSettings() {
    telquery::StoredSettings stored;
    stored.openRemote = telquery::g_openRemote.load();
    stored.loggingEnabled = telquery::g_loggingEnabled.load();
    stored.apiKey = telquery::apiKey();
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
