// The Qt-free store as the plug-in uses it where Qt is absent: saving through the plug-in's
// settings part, with the client's log and configuration folder stood in for.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
