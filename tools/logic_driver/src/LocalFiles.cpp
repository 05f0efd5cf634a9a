/*
 * Answers file questions through the file system library and POSIX calls, reporting failure in the
 * return value.
 */
#include "tools/logic_driver/src/LocalFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace vesk::logic::local_files
{
namespace fs = std::filesystem;

bool isReadableFile (const std::string& path)
{
    struct stat info {};
    // stat follows links, so a link to a regular file counts, while a folder does not even if
    // readable.
    return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::access (path.c_str(), R_OK) == 0;
}

// None is success, and a folder that already exists counts as that; a text is the reason for
// failure.
std::optional<std::string> createFolders (const std::string& path)
{
    std::error_code error;
    fs::create_directories (path, error);
    if (error)
        return error.message();
    if (! fs::is_directory (path, error))
        return std::string ("it is not a folder");
    return std::nullopt;
}

std::optional<std::vector<std::string>> folderEntries (const std::string& path)
{
    std::error_code error;
    fs::directory_iterator entries (path, error);
    if (error)
        return std::nullopt;
    std::vector<std::string> names;
    // Bare names in no particular order, without "." and "..".
    for (const auto& entry : entries)
        names.push_back (entry.path().filename().string());
    return names;
}

std::optional<std::int64_t> fileSize (const std::string& path)
{
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::int64_t> (info.st_size);
}

std::string resolvedPath (const std::string& path)
{
    std::error_code error;
    // Links are resolved for the part that exists; the missing rest is only tidied as text.
    const auto resolved = fs::weakly_canonical (fs::path (path), error);
    if (error)
        return fs::path (path).lexically_normal().string();
    auto text = resolved.string();
    // Trailing slashes go, but "/" itself stays.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}
} // namespace vesk::logic::local_files
