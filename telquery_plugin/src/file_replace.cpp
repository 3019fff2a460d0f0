#include "file_replace.h"

#include <exception>
#include <filesystem>
#include <random>
#include <system_error>

#include "file_platform.h"
#include "file_retry.h"

namespace telquery {

namespace {

using telquery_file::CreateResult;
using telquery_file::FileHandle;
using telquery_file::MoveResult;

// Taken names are skipped; this many in a row means something else is wrong.
const int kNameAttempts = 100;

// A temporary file is named "<file>.<8 of kLetters>.tmp".
const char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const size_t kRandomLength = 8;
const char kTemporaryEnd[] = ".tmp";

std::string randomSuffix(std::random_device& random) {
    std::uniform_int_distribution<size_t> pick(0, sizeof(kLetters) - 2);
    std::string suffix = ".";
    for (size_t i = 0; i < kRandomLength; ++i) suffix += kLetters[pick(random)];
    return suffix + kTemporaryEnd;
}

bool isTemporaryName(const std::string& name, const std::string& fileName) {
    const size_t end = sizeof(kTemporaryEnd) - 1;
    if (name.size() != fileName.size() + 1 + kRandomLength + end || name.compare(0, fileName.size(), fileName) != 0 ||
        name[fileName.size()] != '.' || name.compare(name.size() - end, end, kTemporaryEnd) != 0)
        return false;
    return name.find_first_not_of(kLetters, fileName.size() + 1) == name.size() - end;
}

// Temporary files that a save cut short (a crash, a killed process) left beside `target`: they
// hold a key. The name alone is no proof (a user may call a backup so): removeUnused() takes only
// a file with the mark a save gives it, and a save under way elsewhere keeps its own.
void removeLeftovers(const std::string& target) {
    namespace fs = std::filesystem;
    const fs::path path = fs::u8path(target);
    const std::string fileName = path.filename().u8string();
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        try {
            const std::string name = entry->path().filename().u8string();
            if (isTemporaryName(name, fileName)) telquery_file::removeUnused(entry->path().u8string());
        } catch (const std::exception&) {  // a name that is no valid text is none of ours
        }
    }
}

// A fresh file next to `target`: created new, so a file, folder or link someone left under a
// name is never written through or truncated; an unpredictable name, so no one can hold it first.
bool createTemporaryBeside(const std::string& target, std::string& temporary, FileHandle& file, std::string& error) {
    std::random_device random;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temporary = target + randomSuffix(random);
        switch (telquery_file::createNew(temporary, file, error)) {
            case CreateResult::Created:
                return true;
            case CreateResult::Failed:
                return false;
            case CreateResult::NameTaken:
                break;
        }
    }
    error = "every name tried was taken";
    return false;
}

bool writeAndReplace(const std::string& path, std::string_view contents, std::string& failure) {
    const std::string target = telquery_file::resolveLinks(path);
    removeLeftovers(target);
    std::string temporary;
    FileHandle file = 0;
    std::string error;
    if (!createTemporaryBeside(target, temporary, file, error)) {
        failure = "cannot create a temporary file beside it: " + error;
        return false;
    }
    const char* step = nullptr;
    if (!telquery_file::writeAll(file, contents, error))
        step = "cannot write the temporary file";
    else if (!telquery_file::flushToDisk(file, error))
        step = "cannot flush the temporary file to disk";
    // Renamed while still open, then closed: the bytes are on the disk already.
    if (!step && retryWhileBusy(MoveResult::Busy, [&] {
                     return telquery_file::replaceWith(file, temporary, target, error);
                 }) != MoveResult::Moved)
        step = "cannot put the new file in place";
    if (!step) {
        std::string closeError;
        telquery_file::closeFile(file, closeError);
        return true;
    }
    telquery_file::discard(file, temporary);
    failure = std::string(step) + ": " + error;
    return false;
}

}  // namespace

bool replaceFileContents(const std::string& path, std::string_view contents, std::string& failure) {
    try {
        return writeAndReplace(path, contents, failure);
    } catch (const std::exception& e) {  // no random source, or out of memory
        failure = e.what();
        return false;
    }
}

}  // namespace telquery
