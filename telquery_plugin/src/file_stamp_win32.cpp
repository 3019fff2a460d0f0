#include <windows.h>

#include "file_stamp.h"

namespace telquery_file {

namespace {

// FILETIME ticks (100 ns since 1601) between 1601 and 1970.
constexpr int64_t kTicksTo1970 = 116444736000000000LL;

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

bool openToRead(const std::filesystem::path& path, FileHandle& file) {
    // Others may write, rename or delete the file meanwhile. A folder does not open without
    // FILE_FLAG_BACKUP_SEMANTICS, so it is refused here.
    HANDLE opened = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    file = reinterpret_cast<FileHandle>(opened);
    return true;
}

bool stampOf(FileHandle file, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(handleOf(file), &info) ||
        !::GetFileInformationByHandleEx(handleOf(file), FileBasicInfo, &basic, sizeof(basic)))
        return false;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.changed = basic.ChangeTime.QuadPart ? (basic.ChangeTime.QuadPart - kTicksTo1970) * 100 : 0;
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.regular =
        ::GetFileType(handleOf(file)) == FILE_TYPE_DISK && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return true;
}

int64_t readSome(FileHandle file, char* into, std::size_t size) {
    DWORD got = 0;
    const DWORD wanted = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    return ::ReadFile(handleOf(file), into, wanted, &got, nullptr) ? static_cast<int64_t>(got) : -1;
}

void closeToRead(FileHandle file) { ::CloseHandle(handleOf(file)); }

}  // namespace telquery_file
