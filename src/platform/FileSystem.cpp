/*
 * Answers questions about paths, lists folders, edits path text and reads files through
 * ReadHandle. The path functions work on the text alone, apart from asking for the working folder
 * or HOME, and leave ".." and symbolic links unresolved. An empty folder means the working folder:
 * deletingLastPathComponent gives it for a bare name, and contentsOfDirectory and
 * appendingPathComponent accept it. lookAtPaths spreads its lookups over threads that share one
 * result vector without a lock, each writing only the slots of its own range. ReadHandle keeps its
 * own position and passes it to fileio, so the descriptor's position plays no part.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <string_view>
#include <system_error>
#include <thread>

namespace fs_services {

bool fileExistsAtPath(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link whose target is gone counts as missing, as does a path that may
  // not be looked up.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Doesn't check the kind: a folder also answers a size, the one the file system reports for it.
std::optional<uint64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

namespace {

// The names a folder lists, but for "." and ".."; the listing is closed.
std::vector<std::string> namesAndClose(DIR* dir) {
  // Names come in the order the folder gives them, which is not sorted.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

// None means the folder could not be opened; an empty list means that it holds nothing.
std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
  if (dir == nullptr) return std::nullopt;
  return namesAndClose(dir);
}

std::optional<std::vector<std::string>> contentsOfOpenDirectory(int folderFd) {
  // fdopendir takes the descriptor it is given: a copy of the caller's.
  const int own = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::nullopt;
  DIR* dir = ::fdopendir(own);
  // On failure fdopendir has not taken the descriptor, so it is still ours to close.
  if (dir == nullptr) {
    ::close(own);
    return std::nullopt;
  }
  // The copy shares the position of the caller's descriptor: from the start.
  ::rewinddir(dir);
  return namesAndClose(dir);
}

std::string expandTilde(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  if (path.size() > 1 && path[1] != '/') return path;  // "~user" is left alone
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return path;
  // substr(1) keeps the slash: with HOME=/data, "~/in" becomes "/data/in" and "~" becomes "/data".
  return std::string(home) + path.substr(1);
}

// Compares device and inode, so hard links and symbolic links to one file match. Two equal paths
// to a missing file do not.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// Looks at paths [begin, end), opening each folder once per run.
void lookAtRange(const std::vector<std::string>& paths, size_t begin, size_t end,
                 std::vector<std::optional<FileIdentity>>& found) {
  std::string folder;
  int folderFd = -1;
  // Tells a folder not tried yet from one that failed to open, so a failure is not tried again for
  // each file in it.
  bool folderOpen = false;
  for (size_t i = begin; i < end; ++i) {
    const std::string& path = paths[i];
    const size_t slash = path.rfind('/');
    // "a/b/c" splits into "a/b" and "c", "/c" into "/" and "c", and "c" alone is looked up in ".".
    // Sorted input suits this best, as only neighbours share an open folder.
    const std::string_view dir = slash == std::string::npos ? std::string_view(".")
                                 : slash == 0               ? std::string_view("/")
                                                            : std::string_view(path).substr(0, slash);
    if (!folderOpen || dir != folder) {
      if (folderFd >= 0) ::close(folderFd);
      folder = std::string(dir);
      folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      folderOpen = true;
    }
    struct stat st {};
    const char* name = slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1;
    // A folder that could not be opened: its files are looked at by path,
    // which says the same for each.
    const int r = *name == '\0' ? -1
                  : folderFd >= 0 ? ::fstatat(folderFd, name, &st, 0)
                                  : ::stat(path.c_str(), &st);
    if (r == 0) {
      found[i] = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                              static_cast<uint32_t>(st.st_mode)};
    }
  }
  if (folderFd >= 0) ::close(folderFd);
}

}  // namespace

std::vector<std::optional<FileIdentity>> lookAtPaths(const std::vector<std::string>& paths) {
  std::vector<std::optional<FileIdentity>> found(paths.size());
  // A thread per few thousand paths, up to a handful: a stat costs a couple
  // of microseconds, a thread tens.
  constexpr size_t kPathsPerThread = 4000;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // For 10000 paths on 4 cores: 10000 / 4000 + 1 = 3 threads. The share below rounds up to 3334,
  // giving ranges from 0, 3334 and 6668, the last cut off at 10000.
  const size_t threads = std::min<size_t>({paths.size() / kPathsPerThread + 1, cores, 8});
  if (threads <= 1) {
    lookAtRange(paths, 0, paths.size(), found);
    return found;
  }
  std::vector<std::thread> workers;
  const size_t share = (paths.size() + threads - 1) / threads;
  for (size_t t = 1; t < threads; ++t) {
    const size_t begin = std::min(paths.size(), t * share);
    const size_t end = std::min(paths.size(), begin + share);
    try {
      // begin and end end with this pass of the loop, so they are copied; paths and found outlive
      // the threads, which are joined before the return.
      workers.emplace_back([&paths, &found, begin, end] { lookAtRange(paths, begin, end, found); });
    } catch (const std::system_error&) {
      lookAtRange(paths, begin, end, found);  // no thread to be had: this one does it
    }
  }
  // The calling thread does the first range itself, so one thread fewer is started.
  lookAtRange(paths, 0, std::min(paths.size(), share), found);
  for (std::thread& w : workers) w.join();
  return found;
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[PATH_MAX];
  // On failure the relative path comes back unchanged; checkedAbsolutePath reports the failure
  // instead.
  if (::getcwd(buf, sizeof buf) == nullptr) return path;
  return appendingPathComponent(buf, path);
}

std::optional<std::string> checkedAbsolutePath(const std::string& path, int* err) {
  std::string full = path;
  if (path.empty() || path[0] != '/') {
    // Any length of working folder, not just what fits in PATH_MAX.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
      // err is written only on failure; on success it keeps the caller's value.
      if (err != nullptr) *err = errno;
      return std::nullopt;
    }
    full = appendingPathComponent(cwd, path);
    std::free(cwd);
  }
  // PATH_MAX counts the ending null character, so a path of exactly that many characters is
  // already too long.
  if (full.size() >= PATH_MAX) {
    if (err != nullptr) *err = ENAMETOOLONG;
    return std::nullopt;
  }
  return full;
}

namespace {
std::string stripTrailingSlashes(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}
}  // namespace

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two hex digits after the sign, which also keeps stoi from throwing: "%2F" becomes "/",
    // while "100%" and "%zz" stay. Decoded text is not looked at again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string lastPathComponent(const std::string& path) {
  const std::string p = stripTrailingSlashes(path);
  if (p == "/") return p;
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// "/a/b/" gives "/a", "/b" gives "/", and "b" gives an empty text.
std::string deletingLastPathComponent(const std::string& path) {
  const std::string p = stripTrailingSlashes(path);
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string deletingPathExtension(const std::string& path) {
  const auto slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = path.rfind('.');
  // A dot in a folder's name or at the start of the file's name begins no extension: "v1.2/take"
  // and ".profile" stay whole, while "shot.0001.dpx" loses only ".dpx".
  if (dot == std::string::npos || dot < start || dot == start) return path;
  return path.substr(0, dot);
}

std::string appendingPathComponent(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // However many "/" the folder ends in ("DIR//" from a folder given as
  // "DIR/" and joined once more), exactly one separates it from the name.
  size_t end = folder.size();
  while (end > 0 && folder[end - 1] == '/') --end;
  // For the root folder end is 0, and the slash added here makes "/name".
  return folder.substr(0, end) + "/" + name;
}

std::string appendingPathExtension(const std::string& path, const std::string& ext) {
  return path + "." + ext;
}

std::optional<ReadHandle> ReadHandle::openForReading(const std::string& path) { return openInFolder(AT_FDCWD, path); }

std::optional<ReadHandle> ReadHandle::openInFolder(int folderFd, const std::string& name) {
  fileio::OpenedFile file = fileio::openForReadingIn(folderFd, name);
  if (!file) return std::nullopt;
  ReadHandle h;
  h.m_fd = std::move(file.fd);
  h.m_stamp = file.stamp;
  return h;
}

// The handle owns a duplicate, so the caller keeps fd and still has to close it.
std::optional<ReadHandle> ReadHandle::duplicateOf(int fd) {
  fileio::OpenedFile file = fileio::duplicateForReading(fd);
  if (!file) return std::nullopt;
  ReadHandle h;
  h.m_fd = std::move(file.fd);
  h.m_stamp = file.stamp;
  return h;
}

int64_t ReadHandle::readInto(void* dst, size_t length) {
  if (!m_fd) return -1;
  size_t got = 0;
  const OSErr err = fileio::readUpTo(m_fd.get(), m_position, dst, length, &got);
  m_position += got;
  // Bytes that arrived before an error are answered as a short count, with the position moved past
  // them; -1 means that nothing was read. The end of the file gives 0.
  return err != noErr && got == 0 ? -1 : static_cast<int64_t>(got);
}

std::vector<uint8_t> ReadHandle::readDataOfLength(size_t length) {
  std::vector<uint8_t> data(length);
  const int64_t n = readInto(data.data(), length);
  // A failure and the end of the file both give an empty vector; readInto tells them apart.
  data.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return data;
}

// Leaves m_position alone, so it can be mixed with readInto. On false, dst may already hold part
// of the data.
bool ReadHandle::readAt(uint64_t offset, void* dst, size_t length) const {
  return m_fd && fileio::readAll(m_fd.get(), offset, dst, length) == noErr;
}

bool ReadHandle::seekToFileOffset(uint64_t offset) {
  // File offsets are signed in the system calls, hence the limit. An offset past the end is
  // accepted, and the next read then gets 0 bytes.
  if (!m_fd || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  m_position = offset;
  return true;
}

void ReadHandle::closeFile() {
  m_fd.reset();
  m_position = 0;
}

}  // namespace fs_services
