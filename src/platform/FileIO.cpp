/*
 * Wraps the POSIX file calls so that callers see an OSErr and complete transfers. Reads and writes
 * name their offset and leave the descriptor's own position alone, looping until the whole size is
 * done, the file ends or a real error comes. The opening functions pass through keptIfRegularFile,
 * which checks the descriptor rather than the path, so the file examined is the very one read
 * later. An OpenedFile that failed holds no descriptor and keeps the status and errno that
 * describeOpenFailure puts into words.
 */
#include "platform/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace fileio {

void UniqueFd::reset(int fd) {
  // Being given the descriptor already held must not close it, or m_fd would name a closed file.
  if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
  m_fd = fd;
}

bool UniqueFd::close() {
  if (m_fd < 0) return true;
  // Ownership goes first: even when close reports an error, the destructor must not close the
  // number again, as another open may have received it since.
  const int fd = release();
  return ::close(fd) == 0;
}

// Never answers noErr: a value not listed, even 0, becomes ioErr.
OSErr StatusFromErrno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dskFulErr;
    case ENOENT:
    case ENOTDIR:
      return fnfErr;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return wrPermErr;
    case ENOMEM:
      return memFullErr;
    default:
      return ioErr;
  }
}

OSErr readUpTo(int fd, uint64_t offset, void* data, size_t size, size_t* got) {
  auto* p = static_cast<char*>(data);
  size_t done = 0;
  OSErr status = noErr;
  while (done < size) {
    const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      // A signal came before any byte was read; the same piece is asked for again.
      if (errno == EINTR) continue;
      status = StatusFromErrno(errno);
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // Set after a failure too, so the caller learns how many bytes arrived before it. With 60 bytes
  // left and 100 asked for, this gives 60 and noErr, which readAll turns into eofErr.
  if (got != nullptr) *got = done;
  return status;
}

OSErr readAll(int fd, uint64_t offset, void* data, size_t size) {
  size_t got = 0;
  if (OSErr err = readUpTo(fd, offset, data, size, &got); err != noErr) return err;
  return got == size ? OSErr{noErr} : OSErr{eofErr};
}

bool flushToDisk(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

OSErr writeAll(int fd, uint64_t offset, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return StatusFromErrno(errno);
    // Without this a write that makes no progress would loop forever.
    if (n == 0) return ioErr;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return noErr;
}

namespace {

FileStamp stampOf(const struct stat& st) {
  FileStamp s;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  s.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
  s.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  s.changed = static_cast<int64_t>(st.st_ctim.tv_sec);
  s.changedNanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
  s.mode = static_cast<uint32_t>(st.st_mode);
  return s;
}

// Whether file's descriptor (just opened or duplicated) is a regular file's,
// with its status in st; if not, the descriptor is closed and file says why.
bool keptIfRegularFile(OpenedFile& file, struct stat& st) {
  // Must follow the open or duplication directly, since errno may still be that call's. It is
  // saved before the reset, whose close can change it.
  if (!file.fd || ::fstat(file.fd.get(), &st) != 0) {
    file.error = errno;
    file.status = StatusFromErrno(file.error);
    file.fd.reset();
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    file.status = notAFileErr;
    file.fd.reset();
    return false;
  }
  return true;
}

}  // namespace

std::optional<FileStamp> stampAtPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stampOf(st);
}

std::optional<FileStamp> stampInFolder(int folderFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(folderFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stampOf(st);
}

UniqueFd openFolderForLookups(const std::string& path) {
  // An O_PATH descriptor serves openat and fstatat as their folder, but the folder can't be listed
  // through it.
  return UniqueFd(::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

OpenedFile duplicateForReading(int fd) {
  OpenedFile file;
  // The duplicate shares the original's access mode, file position and status flags, but is closed
  // on its own.
  file.fd.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  struct stat st {};
  if (keptIfRegularFile(file, st)) file.stamp = stampOf(st);
  return file;
}

OpenedFile openForReading(const std::string& path, bool writable) { return openForReadingIn(AT_FDCWD, path, writable); }

OpenedFile openForReadingIn(int folderFd, const std::string& path, bool writable) {
  OpenedFile file;
  // Without O_NONBLOCK, opening a FIFO to read would wait for a writer before the type could be
  // checked.
  file.fd.reset(::openat(folderFd, path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!keptIfRegularFile(file, st)) return file;
  // O_NONBLOCK has no effect on a regular file's reads (open(2)), so a file
  // only read keeps it: a frame costs two system calls fewer. Only
  // O_NONBLOCK was set, so clearing every status flag clears it.
  if (writable && ::fcntl(file.fd.get(), F_SETFL, 0) != 0) {
    file.error = errno;
    file.status = StatusFromErrno(file.error);
    file.fd.reset();
    return file;
  }
  file.stamp = stampOf(st);
  return file;
}

std::string describeOpenFailure(const OpenedFile& file) {
  if (file.status == noErr) return "open";
  if (file.status == notAFileErr) return "not a regular file";
  return file.error != 0 ? errnoText(file.error) : "cannot be opened";
}

std::string errnoText(int err) {
  char buf[256];
  // This strerror_r answers a pointer that need not be buf, so only its return value is used.
  std::string text = ::strerror_r(err, buf, sizeof buf);
  // A capital followed by a small letter is an ordinary word: "No space" becomes "no space", while
  // an abbreviation such as "RFS" stays.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace fileio
