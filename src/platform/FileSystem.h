// File system services: existence and folder tests, folder listing, file
// sizes, a read handle with absolute 64-bit seeks, and the path operations
// the system names files with. Paths are byte strings (UTF-8 where valid).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileIO.h"

namespace fs_services {

bool fileExistsAtPath(const std::string& path);
bool isDirectory(const std::string& path);
// Size of the file the path names, following symbolic links.
std::optional<uint64_t> fileSize(const std::string& path);
// Entry names of a folder in the order the file system lists them, without
// "." and "..". No value when the folder can't be listed.
std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path);
// The same for the folder open as folderFd (which stays open and the caller's):
// for a folder whose path is too long to name.
std::optional<std::vector<std::string>> contentsOfOpenDirectory(int folderFd);
// "~" and "~/..." become the home folder.
std::string expandTilde(const std::string& path);
// True when both paths name the same file (same device and inode).
bool sameFile(const std::string& a, const std::string& b);

// The device and inode of a file found by looking at its path.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t mode = 0;  // st_mode, as the look found it
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// Looks at every path (following links, as stat does) with one fstatat
// against its folder, which is opened once for each run of paths in the
// same folder: a folder of thousands of frames costs no lookup of the
// folder's own path per file. Shared among a few threads where there are
// thousands of paths. Answers, in the paths' order, each file's identity,
// none where nothing could be found at the path.
std::vector<std::optional<FileIdentity>> lookAtPaths(const std::vector<std::string>& paths);
std::string absolutePath(const std::string& path);
// The path made absolute (from the working folder), when that can be done and
// the result is within the system's limit (PATH_MAX); otherwise no value and
// the reason in *err (ENAMETOOLONG, or getcwd's errno).
std::optional<std::string> checkedAbsolutePath(const std::string& path, int* err);

// Path operations, as the system uses them on strings:
// "/a/b/c.dpx" -> "c.dpx"; trailing "/" ignored.
std::string lastPathComponent(const std::string& path);
// "/a/b/c.dpx" -> "/a/b"; "/c" -> "/"; "c" -> "".
std::string deletingLastPathComponent(const std::string& path);
// Removes the last component's extension: from its last "." to its end,
// unless that "." is the component's first character.
std::string deletingPathExtension(const std::string& path);
// One "/" between the two, whether or not (or how many times) the folder
// ends in "/"; "/" and "x" give "/x".
std::string appendingPathComponent(const std::string& folder, const std::string& name);
std::string appendingPathExtension(const std::string& path, const std::string& ext);
// The path text of a file URL with its "%XX" escapes turned back into the
// bytes they stand for; a "%" not followed by two hex digits stays as it is.
std::string percentDecoded(const std::string& text);

// A file open for reading. Reads are absolute-positioned by seek; a read at
// the end of the file answers fewer bytes.
class ReadHandle {
 public:
  // Regular files only: folders, FIFOs and devices are refused (see
  // fileio::openForReading).
  static std::optional<ReadHandle> openForReading(const std::string& path);
  // name in the folder open as folderFd.
  static std::optional<ReadHandle> openInFolder(int folderFd, const std::string& name);
  // The file open as fd, through a descriptor of its own.
  static std::optional<ReadHandle> duplicateOf(int fd);
  bool isOpen() const { return m_fd.valid(); }
  // Reads up to length bytes at the current position; the vector holds what
  // arrived (empty at the end of the file or on an error).
  std::vector<uint8_t> readDataOfLength(size_t length);
  // Reads up to length bytes into dst; answers the count read, or -1.
  int64_t readInto(void* dst, size_t length);
  // Reads exactly length bytes at offset; false when fewer arrive.
  bool readAt(uint64_t offset, void* dst, size_t length) const;
  bool seekToFileOffset(uint64_t offset);
  void closeFile();
  int fd() const { return m_fd.get(); }
  // What the open's fstat answered: no further stat needed.
  uint64_t size() const { return m_stamp.size; }
  uint64_t device() const { return m_stamp.device; }
  uint64_t inode() const { return m_stamp.inode; }
  int64_t modified() const { return m_stamp.modified; }
  const fileio::FileStamp& stamp() const { return m_stamp; }

 private:
  fileio::UniqueFd m_fd;
  uint64_t m_position = 0;
  fileio::FileStamp m_stamp;
};

}  // namespace fs_services
