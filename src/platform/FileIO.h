// The one way this system touches a file descriptor: an owner that closes it,
// reads and writes at absolute offsets that go on after interruptions and
// short transfers, the status an errno value stands for, and the one open for
// reading, which never blocks on a FIFO or a device and takes regular files
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Status.h"

namespace fileio {

// Owns a file descriptor; closes it when destroyed, replaced or reset.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Closes the descriptor held (its close status is not looked at) and takes fd.
  void reset(int fd = -1);
  // Closes the descriptor and answers whether close succeeded (errno set when
  // it did not): on some file systems a write's failure shows only there.
  bool close();

 private:
  int m_fd = -1;
};

// The status a failed open, read or write reports for its errno value.
OSErr StatusFromErrno(int err);

// Reads exactly size bytes at offset. noErr; eofErr when the file ends first
// (errno is then left alone: nothing failed); else the errno's status.
OSErr readAll(int fd, uint64_t offset, void* data, size_t size);
// Reads up to size bytes at offset, fewer only at the end of the file;
// *got is the count read. noErr or the errno's status.
OSErr readUpTo(int fd, uint64_t offset, void* data, size_t size, size_t* got);
// Writes all size bytes at offset. noErr or the errno's status (ioErr when
// the system wrote nothing and gave no reason).
OSErr writeAll(int fd, uint64_t offset, const void* data, size_t size);
// fsync(2), tried again when a signal interrupts it. True when the data
// reached the disk; else false with errno set.
bool flushToDisk(int fd);

// Answered by openForReading for a path that names a folder, FIFO, socket or
// device: only regular files (or links to them) are read as files.
// What tells that a file is the one looked at before and unchanged since:
// the same file (device, inode), size, and modification and change times.
// Writing moves both times, and setting the modification time back moves
// the change time, which no one can set.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // st_mtime, seconds since 1970
  int64_t modifiedNanoseconds = 0;
  int64_t changed = 0;  // st_ctime
  int64_t changedNanoseconds = 0;
  uint32_t mode = 0;  // st_mode: its kind and permission bits
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at path, as stat(2) finds it (through a
// symbolic link); none for anything else or when it can't be looked at.
std::optional<FileStamp> stampAtPath(const std::string& path);
// The same for name in the folder open as folderFd (fstatat): no lookup of
// the folder's path, for a loop over the thousands of files in it.
std::optional<FileStamp> stampInFolder(int folderFd, const std::string& name);

struct OpenedFile {
  UniqueFd fd;
  OSErr status = noErr;  // noErr, notAFileErr, or the open's errno status
  int error = 0;         // errno of a failed open or fstat; 0 otherwise
  FileStamp stamp;       // as the open's fstat found the regular file
  uint64_t size() const { return stamp.size; }
  uint64_t device() const { return stamp.device; }
  uint64_t inode() const { return stamp.inode; }
  int64_t modified() const { return stamp.modified; }
  explicit operator bool() const { return status == noErr && fd.valid(); }
};
// Opens without blocking, so that a FIFO or a device can't hold the caller,
// and refuses anything but a regular file. writable opens read-write (O_RDWR)
// under the same checks and then clears O_NONBLOCK; a file opened only for
// reading keeps it, which a regular file's reads ignore.
OpenedFile openForReading(const std::string& path, bool writable = false);
// The same for path relative to the folder open as folderFd (openat): a
// loop over the files of one folder looks up no folder path per file.
OpenedFile openForReadingIn(int folderFd, const std::string& path, bool writable = false);
// The folder at path ("" for the working folder), open for looking up the
// names in it (O_PATH): a loop over thousands of its files resolves no
// folder path per file. Invalid when it can't be opened.
UniqueFd openFolderForLookups(const std::string& path);
// Another descriptor of a file already open (F_DUPFD_CLOEXEC), for a reader
// that must read the very file its caller opened and checks; refused like
// openForReading for anything but a regular file.
OpenedFile duplicateForReading(int fd);
// A short description of what opening path answered, for messages.
std::string describeOpenFailure(const OpenedFile& file);

// An errno value as a message names it: "no space left on device", "permission
// denied" -- lower-case, as it goes in the middle of a sentence.
std::string errnoText(int err);

}  // namespace fileio
