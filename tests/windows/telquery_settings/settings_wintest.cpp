// The Qt-free settings store on Windows files: a save creates or replaces telquery.ini whatever
// lies under other names beside it, keeps what else the file holds, leaves no temporary file,
// removes those a save cut short left and no file of the user's, and a failed save leaves the file
// as it was and says why in one log line without the key. Prints "N passed, N failed". Started
// with --cut-short-save, it is the child that begins a save and is ended in it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_platform.h"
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

// Another program holding a file for a while, as a scanner, a backup tool or an editor does: it
// opens the file at once (sharing as given) and lets go after `holdMs` on a thread of its own, or,
// without a time, when it goes.
class Holder {
public:
    Holder(const fs::path& path, DWORD sharing, DWORD holdMs = INFINITE) {
        m_file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        m_held = m_file != INVALID_HANDLE_VALUE;
        if (holdMs != INFINITE)
            m_release = std::thread([this, holdMs] {
                Sleep(holdMs);
                release();
            });
    }
    ~Holder() {
        if (m_release.joinable())
            m_release.join();
        else
            release();
    }
    bool held() const { return m_held; }

private:
    void release() {
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }

    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_held = false;
    std::thread m_release;
};

// A scanner: opens every file whose name starts with "telquery.ini" in the folder as soon as it
// sees it, without letting others delete it, and holds it 5 ms.
class Scanner {
public:
    explicit Scanner(const fs::path& folder) : m_thread([this, folder] { scan(folder); }) {}
    ~Scanner() {
        m_stop = true;
        m_thread.join();
    }
    int opened() const { return m_opened; }

private:
    void scan(const fs::path& folder) {
        while (!m_stop) {
            WIN32_FIND_DATAW found;
            HANDLE search = FindFirstFileW((folder / L"telquery.ini*").c_str(), &found);
            if (search == INVALID_HANDLE_VALUE) continue;
            do {
                HANDLE file = CreateFileW((folder / found.cFileName).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
                if (file == INVALID_HANDLE_VALUE) continue;
                ++m_opened;
                Sleep(5);
                CloseHandle(file);
            } while (!m_stop && FindNextFileW(search, &found));
            FindClose(search);
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opened{0};
    std::thread m_thread;
};

void useStore(const fs::path& folder) {
    HostFunctionTable table{};
    table.queryConfigFolder = &configFolder;
    table.writeLogLine = &writeLogLine;
    telquery::setHost(table);
    g_configFolder = folder.u8string() + "\\";
    g_logLines.clear();
}

// Temporary files of the store and files that only share their name.

const DWORD kMark = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool carriesMark(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kMark) == kMark;
}

// A temporary file as a save makes it, through the store's own calls: created, the key written
// and flushed. The handle stays open, as in a save under way.
telquery_file::FileHandle makeTemporary(const fs::path& path, const std::string& key) {
    telquery_file::FileHandle file = 0;
    std::string error;
    const bool made = telquery_file::createNew(path.u8string(), file, error) == telquery_file::CreateResult::Created &&
                      telquery_file::writeAll(file, "[General]\r\napi_key=" + key + "\r\n", error) &&
                      telquery_file::flushToDisk(file, error);
    wintest::check(made, "make a temporary file as a save does: " + path.u8string() + ": " + error);
    return file;
}

void closeTemporary(telquery_file::FileHandle file) {
    std::string error;
    telquery_file::closeFile(file, error);
}

// Temporary files a save left are removed by the next save, unless one is in use; marked files of
// other names stay. The file a save puts in place is not marked, nor is one that replaces a
// marked telquery.ini (left by a save that ended between its rename and the clearing of the mark).
void checkLeftovers(const fs::path& root, const telquery::StoredSettings& written) {
    const fs::path folder = freshFolder(root, "leftovers");
    for (const char* name : {"telquery.ini.0a1b2c3d.tmp", "telquery.ini.zzzzzzzz.tmp", "telquery.ini.20261215",
                             "telquery.ini.ABCDEFGH.tmp", "other.ini.abcdefgh.tmp", "telquery.ini"})
        closeTemporary(makeTemporary(folder / name, "LEAKED"));
    wintest::check(carriesMark(folder / "telquery.ini.0a1b2c3d.tmp"), "a temporary file is hidden and system");
    const telquery_file::FileHandle inUse = makeTemporary(folder / "telquery.ini.held0000.tmp", "IN-USE");
    std::string failure;
    wintest::check(telquery::writeSettingsFile((folder / "telquery.ini").u8string(), written, &failure),
                   "a save beside leftovers and over a marked file: " + failure);
    closeTemporary(inUse);
    std::vector<std::string> names = namesIn(folder);
    std::sort(names.begin(), names.end());
    wintest::check(joined(names) ==
                       "other.ini.abcdefgh.tmp telquery.ini telquery.ini.20261215 "
                       "telquery.ini.ABCDEFGH.tmp telquery.ini.held0000.tmp ",
                   "only the leftovers not in use are gone: " + joined(names));
    const DWORD attributes = GetFileAttributesW((folder / "telquery.ini").c_str());
    wintest::check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & kMark) == 0,
                   "the file in place is neither hidden nor system: " + std::to_string(attributes));
    wintest::check(sameSettings(telquery::readSettingsFile((folder / "telquery.ini").u8string()), written),
                   "the file in place reads back");
}

// Files of the user's that only have the name of a temporary file: saves leave them as they are,
// contents and attributes, also one another program holds open letting others delete it, one
// read-only, and ones that carry one of the two attributes of the mark.
void checkFilesOfTheUsers(const fs::path& root, const telquery::StoredSettings& written) {
    const fs::path folder = freshFolder(root, "users_files");
    const struct {
        const char* name;
        DWORD attributes;
    } files[] = {{"telquery.ini.20240517.tmp", FILE_ATTRIBUTE_NORMAL},
                 {"telquery.ini.backup01.tmp", FILE_ATTRIBUTE_NORMAL},
                 {"telquery.ini.readonly.tmp", FILE_ATTRIBUTE_READONLY},
                 {"telquery.ini.hidden00.tmp", FILE_ATTRIBUTE_HIDDEN},
                 {"telquery.ini.system00.tmp", FILE_ATTRIBUTE_SYSTEM}};
    std::vector<DWORD> before;
    for (const auto& file : files) {
        std::ofstream(folder / file.name, std::ios::binary) << "[General]\r\napi_key=" << file.name << "\r\n";
        wintest::check(SetFileAttributesW((folder / file.name).c_str(), file.attributes),
                       std::string("set the attributes of ") + file.name);
        before.push_back(GetFileAttributesW((folder / file.name).c_str()));
    }
    HANDLE holder = CreateFileW((folder / "telquery.ini.backup01.tmp").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    wintest::check(holder != INVALID_HANDLE_VALUE, "hold a file of the user's open");
    for (int save = 0; save < 3; ++save) {
        std::string failure;
        wintest::check(telquery::writeSettingsFile((folder / "telquery.ini").u8string(), written, &failure),
                       "a save beside files of the user's: " + failure);
    }
    CloseHandle(holder);
    for (size_t i = 0; i < sizeof(files) / sizeof(files[0]); ++i) {
        const fs::path path = folder / files[i].name;
        wintest::check(textOf(path) == std::string("[General]\r\napi_key=") + files[i].name + "\r\n",
                       std::string("a file of the user's stays as it was: ") + files[i].name);
        wintest::check(GetFileAttributesW(path.c_str()) == before[i],
                       std::string("and keeps its attributes: ") + files[i].name);
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// The child's part of checkSaveCutShort: a save's first steps through the store's own calls, then
// it waits, its temporary file open, to be ended.
int cutShortSave(const std::string& path, const std::string& readyEvent) {
    makeTemporary(fs::u8path(path), "CUT-SHORT");
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, readyEvent.c_str());
    if (!ready || !SetEvent(ready)) return 2;
    Sleep(INFINITE);
    return 0;
}

// A save ended by the end of its process between writing its temporary file and putting it in
// place (a child process terminated there) leaves that file with the key; the next save removes
// it.
void checkSaveCutShort(const fs::path& root, const telquery::StoredSettings& written) {
    const fs::path folder = freshFolder(root, "cut_short");
    const std::string old = "[General]\r\napi_key=OLD\r\n";
    std::ofstream(folder / "telquery.ini", std::ios::binary) << old;
    const fs::path temporary = folder / "telquery.ini.c0t5h0rt.tmp";
    const std::string readyEvent = "telquery_settings_wintest_ready_" + std::to_string(GetCurrentProcessId());
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyEvent.c_str());
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(program) + L"\" --cut-short-save \"" + temporary.wstring() + L"\" " +
                           fs::u8path(readyEvent).wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    const bool started =
        CreateProcessW(program, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
    wintest::check(started, "start a child that begins a save");
    if (!started) return;
    const HANDLE waited[] = {ready, child.hProcess};
    const DWORD woken = WaitForMultipleObjects(2, waited, FALSE, 30000);
    wintest::check(woken == WAIT_OBJECT_0, "the child wrote its temporary file within 30 s: " + std::to_string(woken));
    TerminateProcess(child.hProcess, 1);
    wintest::check(WaitForSingleObject(child.hProcess, 30000) == WAIT_OBJECT_0, "the child ended within 30 s");
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    CloseHandle(ready);

    wintest::check(textOf(folder / "telquery.ini") == old, "the file stays as it was");
    wintest::check(carriesMark(temporary) && textOf(temporary).find("CUT-SHORT") != std::string::npos,
                   "the cut-short save left its marked temporary file with the key");
    std::string failure;
    wintest::check(telquery::writeSettingsFile((folder / "telquery.ini").u8string(), written, &failure),
                   "the next save: " + failure);
    wintest::check(namesIn(folder) == std::vector<std::string>{"telquery.ini"},
                   "it removed the temporary file: " + joined(namesIn(folder)));
}

// Numbers as Qt 5 wrote them in its binary form (copied from files it wrote), read as Qt reads
// them: long, short, the characters and their unsigned forms, float. A long beyond 32 bits reads
// cut to Windows' 32-bit long, as Qt stores it there.
void checkNumbersQtWrote(const fs::path& root) {
    const struct {
        const char* line;
        const char* text;
        bool truth;
    } numbers[] = {
        {R"(@Variant(\0\0\0\x82\0\x1))", "1", true},
        {R"(@Variant(\0\0\0\x81\0\0\0\0\0\0\x10\x92))", "4242", true},
        {R"(@Variant(\0\0\0\x81\xff\xff\xff\xff\xff\xff\xff\xff))", "-1", true},
        {R"(@Variant(\0\0\0\x81\0\0\x1\0\0\0\0\0))", "0", false},
        {R"(@Variant(\0\0\0\x84\0\0\0\0\0\0\x10\x92))", "4242", true},
        {R"(@Variant(\0\0\0\x85\xff\xff))", "65535", true},
        {R"(@Variant(\0\0\0\x83\x41))", "A", true},
        {R"(@Variant(\0\0\0\x89\xfd))", "\xC3\xBD", true},
        {R"(@Variant(\0\0\0\x86\xe4))", "\xC3\xA4", true},
        {R"(@Variant(\0\0\0\x87?\xc0\0\0))", "1.5", true},
        {R"ini("@Variant(\0\0\0\x87=\xcc\xcc\xcd)")ini", "0.10000000149011612", false},
        {R"(@Variant(\0\0\0\x88))", "", false},
    };
    const fs::path folder = freshFolder(root, "numbers");
    for (const auto& number : numbers) {
        const fs::path path = folder / "telquery.ini";
        std::ofstream(path, std::ios::binary)
            << "[General]\r\napi_key=" << number.line << "\r\nopen_remote=" << number.line << "\r\n";
        const telquery::StoredSettings read = telquery::readSettingsFile(path.u8string());
        wintest::check(read.apiKey == number.text && read.openRemote == number.truth && read.unreadKeys == 0,
                       std::string("read as Qt reads it: ") + number.line + " gives " + read.apiKey);
    }
    // An API key of a type the store does not read (a date, as Qt writes it) is never replaced.
    const std::string date = "[General]\r\napi_key=@Variant(\\0\\0\\0\\xe\\0%\\x8b )\r\n";
    std::ofstream(folder / "telquery.ini", std::ios::binary) << date;
    useStore(folder);
    telquery::setApiKey("BEFORE");
    const bool loaded = telquery::loadSettings();
    const std::string key = telquery::apiKey();
    telquery::setApiKey("SECR-ETKE-YSEC-RETK-EYSE-CRET");
    telquery::saveSettings();
    telquery::setHost(HostFunctionTable{});
    wintest::check(!loaded && key.empty() && g_logLines.size() == 2 &&
                       g_logLines[0].rfind("Cannot read the API key in the settings file ", 0) == 0 &&
                       g_logLines[1].rfind("The settings were not saved", 0) == 0,
                   "a date as the key: no key, why and what to do, a refused save: " + joined(g_logLines));
    wintest::check(textOf(folder / "telquery.ini") == date, "the file with that key stays as it was");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--cut-short-save") return cutShortSave(argv[2], argv[3]);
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

    // Opened with no sharing for a moment, as a scanner does: the read waits until it is free. Held
    // for longer (here until the load and the save are over): the read fails, the plug-in gets no
    // key, nothing is saved over the file.
    const std::string text = "; mine\r\n[General]\r\napi_key=USER-KEY\r\nopen_remote=true\r\n";
    {
        fs::path folder = freshFolder(root, "held");
        std::ofstream(folder / "telquery.ini", std::ios::binary) << text;
        const std::string path = (folder / "telquery.ini").u8string();
        {
            Holder holder(folder / "telquery.ini", 0, 300);
            wintest::check(holder.held(), "hold the file for 300 ms");
            telquery::FileState state = telquery::FileState::Unreadable;
            const telquery::StoredSettings read = telquery::readSettingsFile(path, &state);
            wintest::check(state == telquery::FileState::Read && read.apiKey == "USER-KEY" && read.openRemote,
                           "a file held 300 ms is read once free: " + read.apiKey);
        }
        useStore(folder);
        {
            Holder holder(folder / "telquery.ini", 0);
            wintest::check(holder.held(), "hold the file");
            telquery::setApiKey("BEFORE");
            const bool loaded = telquery::loadSettings();
            wintest::check(!loaded && telquery::apiKey().empty(), "a file held on gives no key");
            telquery::setApiKey("SECR-ETKE-YSEC-RETK-EYSE-CRET");
            telquery::saveSettings();
        }
        const std::string lines = joined(g_logLines);
        wintest::check(g_logLines.size() == 2 &&
                           g_logLines[0].rfind("Cannot read the settings file " + path + ": ", 0) == 0 &&
                           g_logLines[0].find("reload the plug-in.") != std::string::npos &&
                           g_logLines[1].rfind("The settings were not saved", 0) == 0,
                       "why and what to do, then the refused save: " + lines);
        wintest::check(lines.find("SECR-ETKE") == std::string::npos, "no key in the log: " + lines);
        // Still refused once the file is free again: a save now would put a new key in place of the user's.
        telquery::saveSettings();
        telquery::setHost(HostFunctionTable{});
        wintest::check(textOf(path) == text, "the held file stays: " + textOf(path));
        wintest::check(namesIn(folder).size() == 1, "nothing written beside it: " + joined(namesIn(folder)));
    }
    {  // telquery.ini held for a moment without letting others replace it: the save waits for it
        fs::path folder = freshFolder(root, "replaced_once_free");
        std::ofstream(folder / "telquery.ini", std::ios::binary) << text;
        const std::string path = (folder / "telquery.ini").u8string();
        std::string failure;
        bool saved;
        {
            Holder holder(folder / "telquery.ini", FILE_SHARE_READ | FILE_SHARE_WRITE, 300);
            saved = telquery::writeSettingsFile(path, written, &failure);
        }
        wintest::check(saved, "a file held 300 ms is replaced once free: " + failure);
        wintest::check(sameSettings(telquery::readSettingsFile(path), written), "that file reads back");
        wintest::check(namesIn(folder).size() == 1, "nothing left beside it: " + joined(namesIn(folder)));
    }
    {  // a scanner that opens every file of ours the moment it sees it, sharing no delete
        fs::path folder = freshFolder(root, "scanned");
        const std::string path = (folder / "telquery.ini").u8string();
        int failed = 0;
        std::string failures;
        int scanned = 0;
        {
            Scanner scanner(folder);
            for (int i = 0; i < 200; ++i) {
                telquery::StoredSettings settings = written;
                settings.apiKey = "KEY-" + std::to_string(i);
                std::string failure;
                if (!telquery::writeSettingsFile(path, settings, &failure)) {
                    ++failed;
                    failures += failure + "; ";
                }
            }
            scanned = scanner.opened();
        }
        wintest::check(scanned > 0, "the scanner opened files");
        wintest::check(failed == 0, std::to_string(failed) + " of 200 saves failed beside a scanner: " + failures);
        wintest::check(telquery::readSettingsFile(path).apiKey == "KEY-199", "the last save is in place");
        wintest::check(namesIn(folder).size() == 1, "no temporary file left: " + joined(namesIn(folder)));
    }
    checkNumbersQtWrote(root);
    checkLeftovers(root, written);
    checkFilesOfTheUsers(root, written);
    checkSaveCutShort(root, written);

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return wintest::report();
}
