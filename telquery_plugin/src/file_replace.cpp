#include "file_replace.h"

#include <exception>
#include <random>

#include "file_platform.h"

namespace telquery {

namespace {

using telquery_file::CreateResult;
using telquery_file::FileHandle;

// Taken names are skipped; this many in a row means something else is wrong.
const int kNameAttempts = 100;

std::string randomSuffix(std::random_device& random) {
    static const char letters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<size_t> pick(0, sizeof(letters) - 2);
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += letters[pick(random)];
    return suffix;
}

// A fresh file next to `target`: created new, so a file, folder or link someone left under a
// name is never written through or truncated; an unpredictable name, so no one can hold it first.
bool createTemporaryBeside(const std::string& target, std::string& temporary, FileHandle& file, std::string& error) {
    std::random_device random;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temporary = target + "." + randomSuffix(random);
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
    std::string closeError;
    if (!telquery_file::closeFile(file, closeError) && !step) {
        step = "cannot close the temporary file";
        error = closeError;
    }
    if (!step && !telquery_file::replaceWith(temporary, target, error)) step = "cannot put the new file in place";
    if (!step) return true;
    telquery_file::removeFile(temporary);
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
