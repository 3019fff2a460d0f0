// The Qt-free store as the plug-in uses it where Qt is absent: saving through the plug-in's
// settings part, with the client's log and configuration folder stood in for.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "plugin_interface.h"
#include "plugin_state.h"
#include "settings_ini.h"

namespace fs = std::filesystem;

namespace {

std::string g_configFolder;  // with its trailing separator, as the client gives it
std::vector<std::string> g_logLines;

void configFolder(char* path, size_t maxLen) { std::snprintf(path, maxLen, "%s", g_configFolder.c_str()); }

HostErrorCode writeLogLine(const char* message, int32_t, const char*, uint64_t) {
    g_logLines.push_back(message);
    return ERR_OK;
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

// A value the store cannot read is kept through the start-up's load and save: the switch keeps
// its line, the key the plug-in makes in place of an unreadable one is written.
TEST_F(SettingsStoreTest, AValueTheStoreCannotReadKeepsItsLineWhenTheKeyIsRenewed) {
    const std::string path = m_folder + "/telquery.ini";
    const std::string real = R"(@Variant(\0\0\0\x6?\xf0\0\0\0\0\0\0))";
    std::ofstream(path, std::ios::binary) << "[General]\nopen_remote=" + real + "\napi_key=" + real + "\n";
    ASSERT_TRUE(telquery::loadSettings());
    EXPECT_EQ(telquery::apiKey(), "");
    EXPECT_FALSE(telquery::g_openRemote.load());
    telquery::setApiKey(kKey);
    telquery::saveSettings();
    EXPECT_TRUE(g_logLines.empty());
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\nopen_remote=" + real + "\n"), std::string::npos) << text.str();
    EXPECT_EQ(telquery::readSettingsFile(path).apiKey, kKey);
}

}  // namespace
