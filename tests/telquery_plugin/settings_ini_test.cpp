// The Qt-free settings store against Qt's own INI reading and writing: a file written by one is
// read by the other with the same values, in both directions.
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings_ini.h"

namespace fs = std::filesystem;
using telquery::StoredSettings;

namespace {

class SettingsIniTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/settings_ini_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_path = m_folder + "/telquery.ini";
    }
    void TearDown() override { fs::remove_all(m_folder); }

    StoredSettings readWithQt() {
        QSettings qt(QString::fromStdString(m_path), QSettings::IniFormat);
        StoredSettings s;
        s.openRemote = qt.value("open_remote", false).toBool();
        s.loggingEnabled = qt.value("logging_enabled", false).toBool();
        s.apiKey = qt.value("api_key", QString()).toString().toUtf8().toStdString();
        return s;
    }
    void writeWithQt(const StoredSettings& s) {
        QSettings qt(QString::fromStdString(m_path), QSettings::IniFormat);
        qt.setValue("open_remote", s.openRemote);
        qt.setValue("logging_enabled", s.loggingEnabled);
        qt.setValue("api_key", QString::fromUtf8(s.apiKey.c_str()));
        qt.sync();
        ASSERT_EQ(qt.status(), QSettings::NoError);
    }
    void writeText(const std::string& text) { std::ofstream(m_path, std::ios::binary) << text; }
    std::string readText() {
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string m_folder;
    std::string m_path;
};

// Keys a user may have put in the file by hand as well as the generated form.
const std::vector<StoredSettings> kCases = {
    {false, false, "7AC7-8ZZV-NT5M-ZO2G-8DNN-SC9G"},
    {true, false, "own key;with,marks=and \"quotes\" \\ back"},
    {false, true, " leading and trailing blanks "},
    {true, true, "tab\there, line\nfeed"},
    {false, false, ""},
};

TEST_F(SettingsIniTest, QtReadsWhatTheStoreWrites) {
    for (const StoredSettings& c : kCases) {
        SCOPED_TRACE(c.apiKey);
        ASSERT_TRUE(telquery::writeSettingsFile(m_path, c));
        StoredSettings got = readWithQt();
        EXPECT_EQ(got.openRemote, c.openRemote);
        EXPECT_EQ(got.loggingEnabled, c.loggingEnabled);
        EXPECT_EQ(got.apiKey, c.apiKey);
    }
}

TEST_F(SettingsIniTest, StoreReadsWhatQtWrites) {
    for (const StoredSettings& c : kCases) {
        SCOPED_TRACE(c.apiKey);
        fs::remove(m_path);
        writeWithQt(c);
        StoredSettings got = telquery::readSettingsFile(m_path);
        EXPECT_EQ(got.openRemote, c.openRemote);
        EXPECT_EQ(got.loggingEnabled, c.loggingEnabled);
        EXPECT_EQ(got.apiKey, c.apiKey);
    }
}

TEST_F(SettingsIniTest, GeneratedKeyFileHasQtsPlainForm) {
    ASSERT_TRUE(telquery::writeSettingsFile(m_path, kCases[0]));
    EXPECT_EQ(readText(),
              "[General]\nopen_remote=false\nlogging_enabled=false\napi_key=7AC7-8ZZV-NT5M-ZO2G-8DNN-SC9G\n");
    struct stat info {};
    ASSERT_EQ(stat(m_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds the key: owner only";
}

// Stored texts become booleans as Qt converts them; keys in front of any section are general keys.
TEST_F(SettingsIniTest, HandWrittenFilesReadAsQtReadsThem) {
    const std::vector<std::string> files = {
        "[General]\nopen_remote=0\nlogging_enabled=yes\napi_key=abc\n",
        "[General]\nopen_remote=FALSE\nlogging_enabled=1\n",
        "[General]\r\nopen_remote=true\r\nlogging_enabled=\r\napi_key = spaced \r\n",
        "open_remote=true\napi_key=before any section\n[Other]\napi_key=not ours\n",
        "[General]\napi_key=\"quoted\" and not\n; a comment\n",
        "[General]\napi_key=x  \"q\"\t y;z\nlogging_enabled=\"false\"\n",
        "[General]\napi_key=a , b\nopen_remote=true,false\n",
        "[Other]\nopen_remote=true\n",
        "",
    };
    for (const std::string& text : files) {
        SCOPED_TRACE(text);
        writeText(text);
        StoredSettings qt = readWithQt();
        StoredSettings store = telquery::readSettingsFile(m_path);
        EXPECT_EQ(store.openRemote, qt.openRemote);
        EXPECT_EQ(store.loggingEnabled, qt.loggingEnabled);
        EXPECT_EQ(store.apiKey, qt.apiKey);
    }
}

TEST_F(SettingsIniTest, MissingOrUnreadableFileGivesTheDefaults) {
    StoredSettings missing = telquery::readSettingsFile(m_path);
    EXPECT_FALSE(missing.openRemote);
    EXPECT_FALSE(missing.loggingEnabled);
    EXPECT_EQ(missing.apiKey, "");
    writeText("[General]\nopen_remote=true\nopen_remote=true\n[broken\n");
    StoredSettings broken = telquery::readSettingsFile(m_path);
    EXPECT_FALSE(broken.openRemote);
    EXPECT_EQ(broken.apiKey, "");
}

TEST_F(SettingsIniTest, WritingKeepsWhatElseTheFileHolds) {
    writeText("[General]\nother=kept\napi_key=old\n\n[Group]\nvalue=2\n");
    ASSERT_TRUE(telquery::writeSettingsFile(m_path, {true, false, "new"}));
    QSettings qt(QString::fromStdString(m_path), QSettings::IniFormat);
    EXPECT_EQ(qt.value("other").toString(), "kept");
    EXPECT_EQ(qt.value("Group/value").toString(), "2");
    EXPECT_EQ(qt.value("api_key").toString(), "new");
    EXPECT_TRUE(qt.value("open_remote").toBool());
}

TEST_F(SettingsIniTest, AFileOpenToOthersIsMadeOwnerOnlyAndAMissingOneIsNotCreated) {
    telquery::restrictToOwner(m_path);
    EXPECT_FALSE(fs::exists(m_path));
    writeText("[General]\napi_key=secret\n");
    ASSERT_EQ(::chmod(m_path.c_str(), 0644), 0);
    telquery::restrictToOwner(m_path);
    struct stat info {};
    ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(telquery::readSettingsFile(m_path).apiKey, "secret");
}

TEST_F(SettingsIniTest, WriteFailureIsReportedAndLeavesNoFile) {
    std::string inMissingFolder = m_folder + "/no/such/folder/telquery.ini";
    EXPECT_FALSE(telquery::writeSettingsFile(inMissingFolder, kCases[0]));
    EXPECT_FALSE(fs::exists(inMissingFolder));
}

}  // namespace
