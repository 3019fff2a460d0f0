#include <windows.h>

#include "file_stamp.h"

namespace telquery_file {

namespace {

// FILETIME ticks (100 ns since 1601) between 1601 and 1970.
constexpr int64_t kTicksTo1970 = 116444736000000000LL;

// FileIdInfo and its FILE_ID_INFO: Windows 8 and later (the headers show them only to builds for
// those); an earlier Windows refuses the class and the file index serves.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct FileIdInformation {
    ULONGLONG volumeSerialNumber;
    BYTE fileId[16];
};

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

uint64_t littleEndian64(const BYTE* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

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
    // On ReFS the 64-bit index of two files may be the same; their 128-bit ids differ.
    FileIdInformation id{};
    if (::GetFileInformationByHandleEx(handleOf(file), kFileIdInfo, &id, sizeof(id))) {
        stamp.file.volume = id.volumeSerialNumber;
        stamp.file.index = littleEndian64(id.fileId);
        stamp.file.indexHigh = littleEndian64(id.fileId + 8);
    } else {
        stamp.file.volume = info.dwVolumeSerialNumber;
        stamp.file.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    stamp.changed = basic.ChangeTime.QuadPart ? (basic.ChangeTime.QuadPart - kTicksTo1970) * 100 : 0;
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.regular =
        ::GetFileType(handleOf(file)) == FILE_TYPE_DISK && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return true;
}

bool stampOfName(const std::filesystem::path&, FileStamp&) { return false; }

int64_t readSome(FileHandle file, char* into, std::size_t size) {
    DWORD got = 0;
    const DWORD wanted = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    return ::ReadFile(handleOf(file), into, wanted, &got, nullptr) ? static_cast<int64_t>(got) : -1;
}

void closeToRead(FileHandle file) { ::CloseHandle(handleOf(file)); }

}  // namespace telquery_file
