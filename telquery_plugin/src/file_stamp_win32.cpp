#include <windows.h>

#include "file_stamp.h"

namespace telquery_file {

namespace {

// FILETIME ticks (100 ns since 1601) between 1601 and 1970.
constexpr int64_t kTicksTo1970 = 116444736000000000LL;

}  // namespace

bool stampOf(const std::filesystem::path& path, FileStamp& stamp) {
    // Only the attributes are read; others may write, rename or delete the file meanwhile. A folder
    // does not open without FILE_FLAG_BACKUP_SEMANTICS, so it is refused here.
    HANDLE file =
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    const bool known = ::GetFileInformationByHandle(file, &info) &&
                       ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) &&
                       ::GetFileType(file) == FILE_TYPE_DISK;
    ::CloseHandle(file);
    if (!known) return false;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.changed = basic.ChangeTime.QuadPart ? (basic.ChangeTime.QuadPart - kTicksTo1970) * 100 : 0;
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return true;
}

}  // namespace telquery_file
