// The Qt-free store as the plug-in uses it where Qt is absent: saving through the plug-in's
// settings part, with the client's log and configuration folder stood in for.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "networking.h"
#include "plugin_interface.h"
#include "plugin_state.h"
#include "settings_ini.h"

namespace fs = std::filesystem;

namespace {

std::string g_configFolder;  // with its trailing separator, as the client gives it
std::mutex g_logMutex;       // a started plug-in's threads may log too
std::vector<std::string> g_logLines;

void configFolder(char* path, size_t maxLen) { std::snprintf(path, maxLen, "%s", g_configFolder.c_str()); }

HostErrorCode writeLogLine(const char* message, int32_t, const char*, uint64_t) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logLines.push_back(message);
    return ERR_OK;
}

std::string textOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The plug-in started as the client starts it and shut down again, listening on a port of the
// system's choice; what it logged about its settings (not where it listened).
std::vector<std::string> startAndShutDown() {
    telquery_helpers::setListenPort(0);
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_logLines.clear();
    }
    EXPECT_EQ(vxmplugin_init(), 0) << "the plug-in starts";
    vxmplugin_shutdown();
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::vector<std::string> lines;
    for (const std::string& line : g_logLines)
        if (line.rfind("listening on ", 0) != 0) lines.push_back(line);
    return lines;
}

// The three keys set as the Qt build sets them, with values of any type.
void writeWithQt(const std::string& path, const QVariant& apiKey, const QVariant& switches) {
    QSettings qt(QString::fromStdString(path), QSettings::IniFormat);
    qt.setValue("api_key", apiKey);
    qt.setValue("open_remote", switches);
    qt.setValue("logging_enabled", switches);
    qt.sync();
    ASSERT_EQ(qt.status(), QSettings::NoError);
}

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/settings_store_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        g_configFolder = m_folder + "/";
        g_logLines.clear();
        HostFunctionTable table{};
        table.queryConfigFolder = &configFolder;
        table.writeLogLine = &writeLogLine;
        telquery::setHost(table);
    }
    void TearDown() override {
        telquery::setHost(HostFunctionTable{});
        fs::remove_all(m_folder);
    }

    std::string m_folder;
};

const char kKey[] = "SECR-ETKE-YSEC-RETK-EYSE-CRET";

TEST_F(SettingsStoreTest, AFailedSaveIsLoggedOnceWithTheFileAndWhyButNotTheKey) {
    std::string path = m_folder + "/telquery.ini";
    fs::create_directory(path);  // nothing can take its place
    telquery::setApiKey(kKey);
    telquery::saveSettings();
    ASSERT_EQ(g_logLines.size(), 1u) << "one line for one failed save";
    const std::string& line = g_logLines.front();
    EXPECT_NE(line.find(path + ": "), std::string::npos) << line;
    EXPECT_GT(line.size(), line.find(path + ": ") + path.size() + 2) << "a reason follows: " << line;
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;

    fs::remove(path);
    telquery::saveSettings();
    EXPECT_EQ(g_logLines.size(), 1u) << "a save that works logs nothing";
    EXPECT_EQ(telquery::readSettingsFile(path).apiKey, kKey);
}

// A file the plug-in's account cannot read (here one it made write-only) is not replaced: the new
// one would hold only the three keys, and all else the user kept in it would be lost. Run by an
// account that permissions bind, since root reads every file.
TEST_F(SettingsStoreTest, AFileThatCannotBeReadIsLeftAsItIsAndTheSaveLoggedOnce) {
    const std::string path = m_folder + "/telquery.ini";
    const std::string text = "; mine\n[General]\napi_key=old\nother=1\n";
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(m_folder.c_str(), child_process::kNobody, child_process::kNobody), 0);
    }
    const std::string report = child_process::run(
        [&] {
            std::ofstream(path, std::ios::binary) << text;
            if (::chmod(path.c_str(), 0200) != 0) return std::string("child: no chmod");
            if (std::ifstream(path)) return std::string("child: the file is still readable");
            telquery::setApiKey(kKey);
            telquery::saveSettings();
            std::string lines;
            for (const std::string& line : g_logLines) lines += line + "\n";
            return lines;
        },
        true);
    ASSERT_EQ(report.rfind("child: ", 0), std::string::npos) << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << "one line for one failed save: " << report;
    EXPECT_NE(report.find(path + ": "), std::string::npos) << report;
    EXPECT_NE(report.find(std::strerror(EACCES)), std::string::npos) << "the reason: " << report;
    EXPECT_EQ(report.find(kKey), std::string::npos) << report;

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0200u);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), text) << "the file is left untouched";
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 1) << "nothing left beside it";
}

// A settings file that is there but cannot be read (a pipe, which would also block a reader; a
// file of another account, when the test runs as root) gives no values: the load says so in one
// line with the file, why and what to do, and no save replaces it until a load reads it.
TEST_F(SettingsStoreTest, AFileThatCannotBeReadAtTheLoadIsNeverSavedOver) {
    const std::string path = m_folder + "/telquery.ini";
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(m_folder.c_str(), child_process::kNobody, child_process::kNobody), 0);
    }
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "a pipe" : "a file of another account");
        if (!pipe && !root) continue;  // only root makes a file another account cannot read
        fs::remove(path);
        if (pipe) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            ASSERT_EQ(::chown(path.c_str(), child_process::kNobody, child_process::kNobody), 0);
        } else {
            std::ofstream(path) << "[General]\napi_key=mine\n";
            ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        }
        const std::string report = child_process::run(
            [&] {
                g_logLines.clear();
                telquery::setApiKey("BEFORE");
                const bool read = telquery::loadSettings();
                std::string lines = (read ? "read, key " : "unread, key ") + telquery::apiKey() + "\n";
                telquery::setApiKey(kKey);
                telquery::saveSettings();
                for (const std::string& line : g_logLines) lines += line + "\n";
                return lines;
            },
            true);
        ASSERT_EQ(report.rfind("child: ", 0), std::string::npos) << report;
        EXPECT_EQ(report.rfind("unread, key \n", 0), 0u) << report;
        EXPECT_NE(report.find("\nCannot read the settings file " + path + ": " +
                              (pipe ? std::string("it is not a regular file") : std::strerror(EACCES)) + ". "),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("reload the plug-in.\nThe settings were not saved"), std::string::npos) << report;
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3) << report;
        EXPECT_EQ(report.find(kKey), std::string::npos) << report;
        EXPECT_EQ(fs::status(path).type(), pipe ? fs::file_type::fifo : fs::file_type::regular);
        if (!pipe) {
            std::ifstream in(path);
            std::stringstream kept;
            kept << in.rdbuf();
            EXPECT_EQ(kept.str(), "[General]\napi_key=mine\n");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 1) << "nothing beside it";
    }
    // Once a load reads it, saves go through again.
    fs::remove(path);
    EXPECT_TRUE(telquery::loadSettings());
    telquery::setApiKey(kKey);
    telquery::saveSettings();
    EXPECT_EQ(telquery::readSettingsFile(path).apiKey, kKey);
}

// A switch the store cannot read (a date, which Qt's toBool() takes as false too) keeps its line
// when a start without a key makes one and saves it.
TEST_F(SettingsStoreTest, ASwitchTheStoreCannotReadKeepsItsLineWhenAKeyIsMade) {
    const std::string path = m_folder + "/telquery.ini";
    const std::string date = R"(@Variant(\0\0\0\xe\0%\x8b ))";  // QDate(2024, 5, 17) as Qt writes it
    std::ofstream(path, std::ios::binary) << "[General]\nopen_remote=" + date + "\n";
    EXPECT_EQ(startAndShutDown(), std::vector<std::string>());
    EXPECT_FALSE(telquery::g_openRemote.load());
    const std::string text = textOf(path);
    EXPECT_NE(text.find("\nopen_remote=" + date + "\n"), std::string::npos) << text;
    EXPECT_EQ(telquery::readSettingsFile(path).apiKey.size(), 29u) << text;
}

// Numbers Qt stores in its binary form (its Qt 4.0 stream: long, short, char and their unsigned
// forms, float) read as the Qt build reads them: the key as its text, the switches as its truth.
// A start finds a key, so the file stays byte for byte.
TEST_F(SettingsStoreTest, NumbersQtWroteAreTheKeyAndSwitchesQtReads) {
    const std::string path = m_folder + "/telquery.ini";
    const QVariant numbers[] = {
        QVariant::fromValue(4242L),
        QVariant::fromValue(static_cast<short>(1)),
        QVariant::fromValue(static_cast<unsigned short>(0)),
        QVariant::fromValue(4242UL),
        QVariant::fromValue('A'),
        QVariant::fromValue(static_cast<signed char>(-3)),
        QVariant::fromValue(static_cast<unsigned char>(0xE4)),
        QVariant::fromValue(1.5f),
        QVariant::fromValue(0.1f),
    };
    for (const QVariant& number : numbers) {
        SCOPED_TRACE(number.typeName());
        fs::remove(path);
        writeWithQt(path, number, number);
        const std::string written = textOf(path);
        ASSERT_NE(written.find("@Variant("), std::string::npos) << "Qt's binary form: " << written;

        EXPECT_EQ(startAndShutDown(), std::vector<std::string>());
        EXPECT_EQ(telquery::apiKey(), number.toString().toUtf8().toStdString()) << written;
        EXPECT_EQ(telquery::g_openRemote.load(), number.toBool()) << written;
        EXPECT_EQ(telquery::g_loggingEnabled.load(), number.toBool()) << written;
        EXPECT_EQ(textOf(path), written) << "the file stays as it was";
    }
}

// An API key Qt stored as a type the store does not read (an identifier, an address, a date) is
// never replaced: the plug-in starts without a key, so every client that must authenticate is
// refused, says once what is wrong and what to do (never the value), and saves nothing until a
// start reads the key.
TEST_F(SettingsStoreTest, AnApiKeyOfATypeTheStoreCannotReadIsNeverReplaced) {
    const std::string path = m_folder + "/telquery.ini";
    const QVariant keys[] = {
        QVariant::fromValue(QUuid("{6f1b2c3d-1111-2222-3333-444455556666}")),
        QVariant::fromValue(QUrl("https://example.org/key")),
        QVariant::fromValue(QDate(2024, 5, 17)),
        QVariant::fromValue(QDateTime(QDate(2024, 5, 17), QTime(12, 0))),
    };
    for (const QVariant& key : keys) {
        SCOPED_TRACE(key.typeName());
        fs::remove(path);
        writeWithQt(path, key, true);
        const std::string written = textOf(path);
        const std::string qtReads = key.toString().toUtf8().toStdString();
        ASSERT_FALSE(qtReads.empty());

        const std::vector<std::string> lines = startAndShutDown();
        EXPECT_EQ(telquery::apiKey(), "") << "no key: no client gets in, and none is made";
        EXPECT_TRUE(telquery::g_openRemote.load()) << "the rest of the file is read";
        ASSERT_EQ(lines.size(), 1u) << "one line says what is wrong and what to do";
        EXPECT_EQ(lines[0].rfind("Cannot read the API key in the settings file " + path + ": ", 0), 0u) << lines[0];
        EXPECT_NE(
            lines[0].find("(api_key=<key>), or remove the api_key line to get a new key, then reload the plug-in."),
            std::string::npos)
            << lines[0];
        EXPECT_EQ(lines[0].find(qtReads), std::string::npos) << lines[0];

        telquery::setApiKey(kKey);
        telquery::saveSettings();
        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            ASSERT_FALSE(g_logLines.empty());
            EXPECT_EQ(g_logLines.back().rfind("The settings were not saved: the settings file, or the API key in it, "
                                              "could not be read",
                                              0),
                      0u)
                << g_logLines.back();
        }
        EXPECT_EQ(textOf(path), written) << "the file stays as it was";
        EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 1) << "nothing beside it";
    }
    // Written as plain text, the key is read and saves go through again.
    std::ofstream(path, std::ios::binary) << "[General]\napi_key=" << kKey << "\n";
    EXPECT_EQ(startAndShutDown(), std::vector<std::string>());
    EXPECT_EQ(telquery::apiKey(), kKey);
    telquery::g_loggingEnabled = true;
    telquery::saveSettings();
    EXPECT_TRUE(telquery::readSettingsFile(path).loggingEnabled);
}

}  // namespace
