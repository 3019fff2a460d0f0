#include <windows.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "file_platform.h"

namespace telquery_file {

namespace {

std::wstring wide(const std::string& utf8) { return std::filesystem::u8path(utf8).wstring(); }

std::string lastErrorText() { return std::system_category().message(static_cast<int>(GetLastError())); }

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// Another program holds the file, or a part of it, for now.
bool heldByAnother(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

// The attributes that mark a temporary file of this store. A file of the user's does not carry
// both, and they are what Wine keeps on a Linux file system too.
const DWORD kMark = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool hasMark(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kMark) == kMark &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// The file's attributes without the mark; the others (archive) stay. Times of zero stay as they are.
void unmark(HANDLE file) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic))) return;
    const DWORD attributes = basic.FileAttributes & ~kMark;
    basic = FILE_BASIC_INFO{};
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic));
}

}  // namespace

ReadResult readWhole(const std::string& path, std::string& bytes, std::string& error) {
    bytes.clear();
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return ReadResult::Missing;
        error = lastErrorText();
        return heldByAnother(code) ? ReadResult::Busy : ReadResult::Failed;
    }
    // A device (a link may lead to one) may never end or may wait: only a file on a disk is read.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        error = "it is not a regular file";
        return ReadResult::Failed;
    }
    char piece[16384];
    DWORD got = 0;
    bool ok;
    while ((ok = ReadFile(file, piece, sizeof(piece), &got, nullptr)) && got > 0) bytes.append(piece, got);
    DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok) error = lastErrorText();
    CloseHandle(file);
    if (ok) return ReadResult::Read;
    return heldByAnother(code) ? ReadResult::Busy : ReadResult::Failed;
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

// The file takes the access list of its folder, the user's own profile folder. Shared with no one
// while it is open, so no other program (a scanner) can hold it when it is renamed or removed,
// and with delete access, so both go through this handle. Marked from the start: no moment
// passes in which a crash leaves it unmarked.
CreateResult createNew(const std::string& path, FileHandle& file, std::string& error) {
    HANDLE created = CreateFileW(wide(path).c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                 CREATE_NEW, kMark, nullptr);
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

// Renamed through its handle: the file is never closed under its temporary name, where another
// program could open it and keep it from being renamed or removed. The mark goes only after the
// rename: a crash in between leaves a readable file with odd attributes, which the next save
// replaces, while a leftover unmarked during the rename's tries would never be removed. A file
// that cannot be unmarked is in place all the same.
MoveResult replaceWith(FileHandle file, const std::string&, const std::string& to, std::string& error) {
    const std::wstring target = std::filesystem::absolute(std::filesystem::u8path(to)).wstring();
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFO, FileName), target.c_str(), nameBytes);
    if (SetFileInformationByHandle(handleOf(file), FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
        unmark(handleOf(file));
        return MoveResult::Moved;
    }
    const DWORD code = GetLastError();
    error = lastErrorText();
    return heldByAnother(code) || code == ERROR_ACCESS_DENIED ? MoveResult::Busy : MoveResult::Failed;
}

void discard(FileHandle file, const std::string& from) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool marked =
        SetFileInformationByHandle(handleOf(file), FileDispositionInfo, &disposition, sizeof(disposition));
    CloseHandle(handleOf(file));
    if (!marked) DeleteFileW(wide(from).c_str());
}

// Looked at by name first: a file that is not marked is never opened. Then opened shared with no
// one, the link itself rather than where it leads: a save under way (whose handle shares nothing)
// or any other program that has it open keeps it. Removed through that handle once it shows the
// mark there too.
void removeUnused(const std::string& path) {
    const std::wstring name = wide(path);
    if (!hasMark(GetFileAttributesW(name.c_str()))) return;
    HANDLE file = CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) && hasMark(basic.FileAttributes)) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition));
    }
    CloseHandle(file);
}

}  // namespace telquery_file
