// The Qt-free settings store on Windows files: a save creates or replaces telquery.ini whatever
// lies under other names beside it, keeps what else the file holds, leaves no temporary file, and
// a failed save leaves the file as it was and says why in one log line without the key. Prints
// "N passed, N failed".
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin_interface.h"
#include "plugin_state.h"
#include "settings_ini.h"
#include "wintest.h"

namespace fs = std::filesystem;

namespace {

std::string g_configFolder;
std::vector<std::string> g_logLines;

void configFolder(char* path, size_t maxLen) { std::snprintf(path, maxLen, "%s", g_configFolder.c_str()); }

HostErrorCode writeLogLine(const char* message, int32_t, const char*, uint64_t) {
    g_logLines.push_back(message);
    return ERR_OK;
}

std::string textOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().u8string());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string all;
    for (const std::string& name : names) all += name + " ";
    return all;
}

bool sameSettings(const telquery::StoredSettings& a, const telquery::StoredSettings& b) {
    return a.openRemote == b.openRemote && a.loggingEnabled == b.loggingEnabled && a.apiKey == b.apiKey;
}

// A fresh folder of its own for each case.
fs::path freshFolder(const fs::path& root, const char* name) {
    fs::path folder = root / name;
    fs::create_directories(folder);
    return folder;
}

}  // namespace

int main() {
    const fs::path root =
        fs::temp_directory_path() / ("telquery_settings_wintest_" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root);
    const telquery::StoredSettings written{true, false, "new \xC3\xA4 key"};

    {  // a new file, and nothing else beside it
        fs::path folder = freshFolder(root, "new");
        std::string path = (folder / "telquery.ini").u8string();
        wintest::check(telquery::writeSettingsFile(path, written), "a new file is written");
        wintest::check(sameSettings(telquery::readSettingsFile(path), written), "the new file reads back");
        wintest::check(namesIn(folder) == std::vector<std::string>{"telquery.ini"},
                       "only telquery.ini in the folder: " + joined(namesIn(folder)));
    }
    {  // an existing file is replaced; what else it holds stays
        fs::path folder = freshFolder(root, "existing");
        std::ofstream(folder / "telquery.ini", std::ios::binary) << "; mine\r\n[General]\r\napi_key=old\r\nother=1\r\n";
        std::string path = (folder / "telquery.ini").u8string();
        wintest::check(telquery::writeSettingsFile(path, written), "an existing file is replaced");
        std::string text = textOf(path);
        wintest::check(text.find("; mine\r\n") == 0 && text.find("other=1\r\n") != std::string::npos &&
                           text.find("old") == std::string::npos,
                       "the rest of the file stays, the old key goes: " + text);
        wintest::check(sameSettings(telquery::readSettingsFile(path), written), "the replaced file reads back");
        wintest::check(namesIn(folder).size() == 1, "no temporary file left: " + joined(namesIn(folder)));
    }
    {  // a folder under the name a temporary file once had
        fs::path folder = freshFolder(root, "folder_in_the_way");
        fs::create_directory(folder / "telquery.ini.new");
        std::string path = (folder / "telquery.ini").u8string();
        wintest::check(telquery::writeSettingsFile(path, written), "saved beside a folder named telquery.ini.new");
        wintest::check(sameSettings(telquery::readSettingsFile(path), written), "that file reads back");
    }
    // Held open by another program: one that lets no one else read the file, so it cannot be read,
    // and one that lets it be read but not replaced, so the save fails once its temporary file is
    // written. Either way the file stays as it was and nothing is left beside it.
    const struct {
        const char* what;
        DWORD access, sharing;
        const char* failure;
    } held[] = {{"unreadable", GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_DELETE, "cannot read it: "},
                {"not replaceable", GENERIC_READ, FILE_SHARE_READ, "cannot put the new file in place: "}};
    for (const auto& c : held) {
        fs::path folder = freshFolder(root, c.what);
        const std::string text = "; mine\r\n[General]\r\napi_key=old\r\nother=1\r\n";
        std::ofstream(folder / "telquery.ini", std::ios::binary) << text;
        const std::string path = (folder / "telquery.ini").u8string();
        HANDLE holder = CreateFileW((folder / "telquery.ini").c_str(), c.access, c.sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        wintest::check(holder != INVALID_HANDLE_VALUE, std::string("hold the file: ") + c.what);
        std::string failure;
        const bool saved = telquery::writeSettingsFile(path, written, &failure);
        CloseHandle(holder);
        wintest::check(!saved && failure.rfind(c.failure, 0) == 0,
                       std::string("a save over a file held ") + c.what + " fails so: " + failure);
        wintest::check(textOf(path) == text, std::string("the file held ") + c.what + " stays: " + textOf(path));
        wintest::check(namesIn(folder).size() == 1, std::string("nothing left beside it: ") + joined(namesIn(folder)));
    }
    {  // a failed save: the reason, nothing left beside it, one log line without the key
        fs::path folder = freshFolder(root, "failing");
        fs::create_directory(folder / "telquery.ini");
        std::string failure;
        wintest::check(
            !telquery::writeSettingsFile((folder / "telquery.ini").u8string(), written, &failure) && !failure.empty(),
            "a save over a folder fails with a reason");
        wintest::check(namesIn(folder).size() == 1, "nothing left beside the folder: " + joined(namesIn(folder)));

        HostFunctionTable table{};
        table.queryConfigFolder = &configFolder;
        table.writeLogLine = &writeLogLine;
        telquery::setHost(table);
        g_configFolder = folder.u8string() + "\\";
        const char key[] = "SECR-ETKE-YSEC-RETK-EYSE-CRET";
        telquery::setApiKey(key);
        telquery::saveSettings();
        wintest::check(g_logLines.size() == 1, "one log line for the failed save");
        const std::string line = g_logLines.empty() ? std::string() : g_logLines.front();
        wintest::check(line.find("telquery.ini: ") != std::string::npos, "the line names the file: " + line);
        wintest::check(line.find(key) == std::string::npos, "the line holds no key: " + line);
        telquery::setHost(HostFunctionTable{});
    }

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return wintest::report();
}
