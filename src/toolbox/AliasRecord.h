// Alias records, the data of an 'alis' data reference: a fixed part naming
// the file and its folder, then tagged items (paths, mount point).
#pragma once

#include <optional>
#include <string>
#include <vector>
#include <cstdint>

// Alias records: made from an absolute path; resolved to a path (relative
// levels are worked out from the folder of the movie file that holds them).
std::vector<uint8_t> MakeAliasRecord(const std::string& absolutePath);
// The same for a regular file whose inode and modification time (seconds
// since 1970) the caller's open already found: the file is not looked at.
std::vector<uint8_t> MakeAliasRecordForFile(const std::string& absolutePath, uint64_t inode, int64_t modified);
std::optional<std::string> ResolveAliasRecord(const std::vector<uint8_t>& alias, const std::string& movieFilePath);
// Rewrites an alias record's level fields for a movie stored at movieFilePath.
std::vector<uint8_t> AliasRecordForMovieAt(const std::vector<uint8_t>& alias, const std::string& movieFilePath);
// The absolute POSIX path an alias record names, without looking at the file
// system (tag 18 with its mount point, else the HFS path of tag 2).
std::optional<std::string> AliasRecordPath(const std::vector<uint8_t>& alias);
