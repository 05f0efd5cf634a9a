#pragma once
// The local file system as the platform seam's Files reads it; the Linux
// desktop and the scripted one share it, so tests work on real folders.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::logic::local_files
{
bool isReadableFile (const std::string& path);
std::optional<std::string> createFolders (const std::string& path);
std::optional<std::vector<std::string>> folderEntries (const std::string& path);
std::optional<std::int64_t> fileSize (const std::string& path);
std::string resolvedPath (const std::string& path);
} // namespace vesk::logic::local_files
