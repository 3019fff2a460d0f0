#include <windows.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "file_platform.h"

namespace telquery_file {

namespace {

std::wstring wide(const std::string& utf8) { return std::filesystem::u8path(utf8).wstring(); }

std::string lastErrorText() { return std::system_category().message(static_cast<int>(GetLastError())); }

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

ReadResult readWhole(const std::string& path, std::string& bytes, std::string& error) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return ReadResult::Missing;
        error = lastErrorText();
        return ReadResult::Failed;
    }
    char piece[16384];
    DWORD got = 0;
    bool ok;
    while ((ok = ReadFile(file, piece, sizeof(piece), &got, nullptr)) && got > 0) bytes.append(piece, got);
    if (!ok) error = lastErrorText();
    CloseHandle(file);
    return ok ? ReadResult::Read : ReadResult::Failed;
}

// Windows resolves every link of a path at once. A link whose target is missing does not open, so
// the path itself is given: the save puts the file in the link's place.
std::string resolveLinks(const std::string& path) {
    const std::wstring name = wide(path);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
    HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return path;
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    CloseHandle(file);
    if (length == 0 || length >= buffer.size()) return path;
    return std::filesystem::path(std::wstring(buffer.data(), length)).u8string();
}

// The file takes the access list of its folder, the user's own profile folder.
CreateResult createNew(const std::string& path, FileHandle& file, std::string& error) {
    HANDLE created =
        CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
        file = reinterpret_cast<FileHandle>(created);
        return CreateResult::Created;
    }
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return CreateResult::NameTaken;
    error = lastErrorText();
    return CreateResult::Failed;
}

bool writeAll(FileHandle file, std::string_view bytes, std::string& error) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handleOf(file), bytes.data(), chunk, &written, nullptr) || written == 0) {
            error = lastErrorText();
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool flushToDisk(FileHandle file, std::string& error) {
    if (FlushFileBuffers(handleOf(file))) return true;
    error = lastErrorText();
    return false;
}

bool closeFile(FileHandle file, std::string& error) {
    if (CloseHandle(handleOf(file))) return true;
    error = lastErrorText();
    return false;
}

bool replaceWith(const std::string& from, const std::string& to, std::string& error) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = lastErrorText();
    return false;
}

void removeFile(const std::string& path) { DeleteFileW(wide(path).c_str()); }

}  // namespace telquery_file
