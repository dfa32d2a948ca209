// Alias records, the data of an 'alis' data reference: a fixed part naming
// the file and its folder, then tagged items (paths, mount point).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Alias records: made from an absolute path; resolved to a path (relative
// levels are worked out from the folder of the movie file that holds them).
std::vector<uint8_t> MakeAliasRecord(const std::string& absolutePath);
// The same for a regular file whose inode and modification time (seconds
// since 1970) the caller's open already found: the file is not looked at.
std::vector<uint8_t> MakeAliasRecordForFile(const std::string& absolutePath, uint64_t inode, int64_t modified);
std::optional<std::string> ResolveAliasRecord(const std::vector<uint8_t>& alias, const std::string& movieFilePath);
// Rewrites an alias record's level fields for a movie stored at movieFilePath.
std::vector<uint8_t> AliasRecordForMovieAt(const std::vector<uint8_t>& alias, const std::string& movieFilePath);

// The level fields (nlvlFrom, nlvlTo) of alias records held by one movie
// stored at movieFilePath, its folder taken apart once for all of them (a
// reference movie holds one record per frame). Not to be shared between
// threads: it keeps its scratch space.
class AliasLevels {
 public:
  explicit AliasLevels(const std::string& movieFilePath);
  AliasLevels(const AliasLevels&) = delete;
  AliasLevels& operator=(const AliasLevels&) = delete;
  // The two fields for the record; none when they stay as they are (no
  // path in it, or a movie path that is not absolute).
  std::optional<std::pair<uint16_t, uint16_t>> of(const std::vector<uint8_t>& alias);
  // Where the two fields lie in a record.
  static constexpr size_t kOffset = 130;

 private:
  std::string m_movieFolder;
  std::vector<std::string_view> m_movieParts;  // views into m_movieFolder
  std::vector<std::string_view> m_targetParts;
};
// The absolute POSIX path an alias record names, without looking at the file
// system (tag 18 with its mount point, else the HFS path of tag 2).
std::optional<std::string> AliasRecordPath(const std::vector<uint8_t>& alias);
