// The settings file "telquery.ini" in the client's configuration folder, through Qt's INI format.
#include <QFile>
#include <QSettings>
#include <QString>
#include <cstring>
#include <memory>
#include <string>

#include "plugin_state.h"
#include "settings_ini.h"
#include "telquery_options_dialog.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Texts handed to Qt are built at run time (no QStringLiteral): Qt's settings cache outlives an
// unloaded plug-in, and a literal's static data would go with the library.

QString settingsPath() {
    char folder[1024] = {0};
    if (telquery::host().queryConfigFolder)
        telquery::host().queryConfigFolder(folder, sizeof(folder));
    size_t length = strnlen(folder, sizeof(folder));
    return QString::fromUtf8(folder, static_cast<int>(length)) + QString::fromLatin1("telquery.ini");
}

bool loadSettings() {
    QString path = settingsPath();
    const std::string native = path.toUtf8().toStdString();
    telquery::restrictToOwner(native);
    // Read once as the Qt-free store reads it first: that waits out another program's short hold,
    // and refuses what is no regular file (a device may never end, a pipe may never be written)
    // before Qt reads it.
    telquery::FileState state = telquery::FileState::Read;
    std::string why;
    telquery::readSettingsFile(native, &state, &why);
    std::unique_ptr<QSettings> settings;
    if (state != telquery::FileState::Unreadable) {
        settings.reset(new QSettings(path, QSettings::IniFormat));
        if (settings->status() == QSettings::AccessError) {
            state = telquery::FileState::Unreadable;
            why = "Qt cannot read it";
        }
    }
    if (state == telquery::FileState::Unreadable) {
        telquery::g_openRemote = false;
        telquery::g_loggingEnabled = false;
        telquery::setApiKey(std::string());
        telquery::logUnreadableSettings(native, why);
        return false;
    }
    telquery::g_openRemote = settings->value(QString::fromLatin1("open_remote"), false).toBool();
    telquery::g_loggingEnabled = settings->value(QString::fromLatin1("logging_enabled"), false).toBool();
    telquery::setApiKey(settings->value(QString::fromLatin1("api_key"), QString()).toString().toUtf8().toStdString());
    return true;
}

void saveSettings() {
    QString path = settingsPath();
#if !defined(_WIN32)
    // The file holds the API key: only its owner may read it. Create it that way before Qt writes
    // (Qt keeps an existing file's permissions), and tighten an older file; never wait on a pipe
    // or touch what is no regular file.
    QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) ::fchmod(fd, 0600);
        ::close(fd);
    }
#endif
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QString::fromLatin1("open_remote"), telquery::g_openRemote.load());
        settings.setValue(QString::fromLatin1("logging_enabled"), telquery::g_loggingEnabled.load());
        settings.setValue(QString::fromLatin1("api_key"), QString::fromUtf8(telquery::apiKey().c_str()));
        settings.sync();
    }
    telquery::restrictToOwner(path.toUtf8().toStdString());
}

void destroyDialog() { delete TelqueryOptionsDialog::instance(); }

// Installed when the library is loaded, before any export can run.
struct BackendInstaller {
    BackendInstaller() {
        telquery::SettingsBackend backend;
        backend.load = &loadSettings;
        backend.save = &saveSettings;
        backend.destroyDialog = &destroyDialog;
        telquery::setSettingsBackend(backend);
    }
} g_installer;

}  // namespace
