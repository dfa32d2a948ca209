#include "platform/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"

namespace fs_services {

namespace {

constexpr size_t kNameMax = 255;
constexpr const char* kPartialTag = ".seq2mov-partial-";

// The temporary files in the making, for discardAllUnfinished, which a
// program about to end may call from a signal handler: a fixed table read
// and claimed with atomics only, no lock and no allocation. Each slot's
// word is its use count shifted left by two, and its state: a slot freed
// and taken again has a new count, so that a late untrack of its former
// file can't free it for the new one.
enum : uint64_t { kSlotFree = 0, kSlotFilling = 1, kSlotTracked = 2, kSlotDiscarding = 3 };
constexpr uint64_t kSlotStateMask = 3;
constexpr size_t kSlotCount = 256;  // two files (movie, manifest) for each of many jobs
struct TrackedFile {
  std::atomic<uint64_t> word{0};
  char path[PATH_MAX];
};
TrackedFile gTracked[kSlotCount];

uint64_t slotWord(uint64_t uses, uint64_t state) { return uses << 2 | state; }

// Takes a free slot for a file about to be made; -1 when all are taken
// (that file is then left for a later run to clean up, as after a crash).
int reserveSlot(uint64_t* word) {
  for (size_t i = 0; i < kSlotCount; ++i) {
    uint64_t seen = gTracked[i].word.load(std::memory_order_relaxed);
    if ((seen & kSlotStateMask) != kSlotFree) continue;
    const uint64_t filling = slotWord((seen >> 2) + 1, kSlotFilling);
    if (gTracked[i].word.compare_exchange_strong(seen, filling, std::memory_order_acquire)) {
      *word = filling;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The slot's file now has its name; false (the slot freed) when the name
// is too long for it.
bool fillSlot(int slot, uint64_t* word, const std::string& temp) {
  if (slot < 0) return false;
  TrackedFile& t = gTracked[static_cast<size_t>(slot)];
  if (temp.size() >= sizeof t.path) {
    t.word.store(slotWord(*word >> 2, kSlotFree), std::memory_order_release);
    return false;
  }
  std::memcpy(t.path, temp.c_str(), temp.size() + 1);
  *word = slotWord(*word >> 2, kSlotTracked);
  t.word.store(*word, std::memory_order_release);
  return true;
}

void untrack(int& slot, uint64_t word) {
  if (slot < 0) return;
  // A discarding under way frees the slot itself once the file is gone.
  uint64_t expected = word;
  (void)gTracked[static_cast<size_t>(slot)].word.compare_exchange_strong(
      expected, slotWord(word >> 2, kSlotFree), std::memory_order_release, std::memory_order_relaxed);
  slot = -1;
}

std::string folderOf(const std::string& path) {
  const std::string folder = deletingLastPathComponent(path);
  return folder.empty() ? "." : folder;
}

std::string randomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy yet (early boot): the pid and the clock still make a name
    // that O_EXCL checks.
    uint64_t seed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(clock());
    for (unsigned char& b : bytes) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string s;
  for (unsigned char b : bytes) s.push_back(kChars[b % (sizeof kChars - 1)]);
  return s;
}

// What every temporary file of the target named name begins with; it must
// fit, with the suffix, where the target's name fits.
std::string temporaryPrefix(const std::string& name) {
  const size_t room = kNameMax - 1 - std::strlen(kPartialTag) - 6;
  return "." + name.substr(0, room) + kPartialTag;
}

std::string temporaryName(const std::string& name) { return temporaryPrefix(name) + randomSuffix(); }

// Removes the temporary files that earlier runs writing to name left in
// folder when they were killed or lost their power. A writer holds a lock on
// its temporary file for as long as the file can still become the target, so
// a file whose lock can be taken is no one's.
void removeAbandonedTemporaries(const std::string& folder, const std::string& name) {
  const std::string prefix = temporaryPrefix(name);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string found = entry->d_name;
    if (found.size() != prefix.size() + 6 || found.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = appendingPathComponent(folder, found);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    // Still the file looked at, and still at that name once locked: the
    // lock was not taken on a file its writer had just put in place.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
        ::unlink(path.c_str()) == 0) {
      SysLog("Removed %s, left by an interrupted run (%s bytes)", path.c_str(),
             std::to_string(static_cast<uint64_t>(held.st_size)).c_str());
    }
    ::close(fd);
  }
  ::closedir(dir);
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Moves from to to, failing with EEXIST when something is at to. Falls back
// to a hard link where the file system has no such rename.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // Neither (a file system without links): check, then move.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// 0 when the folder's entries reached the disk, or the file system can't
// flush a folder (EINVAL: the file itself is safe); else the errno.
int syncFolder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  const int err = fileio::flushToDisk(dir) || errno == EINVAL ? 0 : errno;
  ::close(dir);
  return err;
}

// The process's umask, read without changing it where the kernel tells it
// (a second thread creating a file meanwhile would get a wrong one).
mode_t currentUmask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

}  // namespace

std::string unwritableTargetReason(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return "";
  return path + " is " + kindOf(st.st_mode) + ", not a regular file";
}

bool isFileWithIdentity(const std::string& path, uint64_t device, uint64_t inode) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == device &&
         static_cast<uint64_t>(st.st_ino) == inode;
}

OutputFile OutputFile::create(const std::string& target, Durability durability) {
  OutputFile out;
  out.m_target = target;
  if (target.empty() || target.back() == '/') {
    out.fail(Failure::System, EINVAL, "no file name in \"" + target + "\"");
    return out;
  }
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      out.fail(Failure::NotRegular, 0, unwritableTargetReason(target));
      return out;
    }
    out.m_targetExisted = true;
    out.m_targetDevice = static_cast<uint64_t>(st.st_dev);
    out.m_targetInode = static_cast<uint64_t>(st.st_ino);
  } else if (errno != ENOENT) {
    const int e = errno;
    out.fail(Failure::System, e, "can't look at " + target + ": " + fileio::errnoText(e));
    return out;
  }
  // A file replaced keeps its permissions (a private movie stays private)
  // and owner; see applyPlacedMode.
  if (out.m_targetExisted && S_ISREG(st.st_mode)) {
    out.m_replacesRegular = true;
    out.m_targetMode = st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    out.m_targetUid = st.st_uid;
    out.m_targetGid = st.st_gid;
  }
  out.m_umask = currentUmask();
  const std::string folder = folderOf(target);
  const std::string name = lastPathComponent(target);
  removeAbandonedTemporaries(folder, name);
  // Private while it is written: its sources may be.
  const mode_t mode = 0600;
  // A name that can be seen is always a locked file, so that no other run
  // takes a file in the making for one left behind: the file is made
  // nameless, locked, then named. Where the file system can't make nameless
  // files, it is locked the moment after it is made. Its slot is taken
  // first, so that a quitting program waits for its name and removes it.
  out.m_slot = reserveSlot(&out.m_slotWord);
  out.m_fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, mode);
  if (out.m_fd >= 0) {
    (void)::flock(out.m_fd, LOCK_EX | LOCK_NB);
    const std::string self = "/proc/self/fd/" + std::to_string(out.m_fd);
    bool named = false;
    for (int attempt = 0; attempt < 100 && !named; ++attempt) {
      out.m_temp = appendingPathComponent(folder, temporaryName(name));
      named = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, out.m_temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
      if (!named && errno != EEXIST) break;
    }
    if (!named) {
      // No /proc, or the folder refused: the ordinary way below says why.
      ::close(out.m_fd);
      out.m_fd = -1;
    }
  }
  if (out.m_fd < 0) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      out.m_temp = appendingPathComponent(folder, temporaryName(name));
      out.m_fd = ::open(out.m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (out.m_fd >= 0 || errno != EEXIST) break;
    }
    if (out.m_fd < 0) {
      const int e = errno;
      if (out.m_slot >= 0) {
        gTracked[static_cast<size_t>(out.m_slot)].word.store(slotWord(out.m_slotWord >> 2, kSlotFree),
                                                             std::memory_order_release);
        out.m_slot = -1;
      }
      out.m_temp.clear();
      out.fail(Failure::System, e, "can't create a file in " + folder + ": " + fileio::errnoText(e));
      return out;
    }
    // Held until the file is renamed or removed: it tells a later run that
    // this file is still being written (see removeAbandonedTemporaries). A
    // file system without locks only loses that cleaning up.
    (void)::flock(out.m_fd, LOCK_EX | LOCK_NB);
  }
  if (!fillSlot(out.m_slot, &out.m_slotWord, out.m_temp)) out.m_slot = -1;
  out.m_flush = durability == Durability::Flushed || out.m_targetExisted;
  return out;
}

void OutputFile::limitModeTo(mode_t sourceMode) {
  m_hasSources = true;
  m_sourceModes &= sourceMode;
}

void OutputFile::limitModeToSource(int fd) {
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) limitModeTo(st.st_mode);
}

void OutputFile::limitModeToSourceAt(const std::string& path) {
  struct stat st {};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) limitModeTo(st.st_mode);
}

void OutputFile::markPlaced() {
  // The file is at its path: nothing is left for a signal to remove, and
  // no other run needs to wait for this one.
  untrack(m_slot, m_slotWord);
  m_temp.clear();
  if (m_lockFd >= 0) {
    ::close(m_lockFd);
    m_lockFd = -1;
  }
  m_placed = true;
}

void OutputFile::applyPlacedMode() {
  // The permission bits every source has (all, when none was named).
  const mode_t shared = m_hasSources ? (m_sourceModes & 0777) | ~static_cast<mode_t>(0777) : ~static_cast<mode_t>(0);
  mode_t mode = 0;
  if (m_replacesRegular) {
    // Root gives the file back to the replaced one's owner; another user
    // can keep at least its group when it is one of theirs. Where the file
    // system refuses, the writer keeps it, with the mode below.
    if (::geteuid() == 0) {
      (void)::fchown(m_fd, m_targetUid, m_targetGid);
    } else {
      (void)::fchown(m_fd, static_cast<uid_t>(-1), m_targetGid);
    }
    mode = m_targetMode & shared;
  } else {
    mode = (m_hasSources ? m_sourceModes & 0666 : 0644) & ~m_umask;
  }
  (void)::fchmod(m_fd, mode);
}

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this == &other) return *this;
  discard();
  m_fd = other.m_fd;
  m_lockFd = other.m_lockFd;
  m_target = std::move(other.m_target);
  m_temp = std::move(other.m_temp);
  m_slot = other.m_slot;
  m_slotWord = other.m_slotWord;
  m_targetExisted = other.m_targetExisted;
  m_flush = other.m_flush;
  m_targetDevice = other.m_targetDevice;
  m_targetInode = other.m_targetInode;
  m_failure = other.m_failure;
  m_error = other.m_error;
  m_problem = std::move(other.m_problem);
  m_device = other.m_device;
  m_inode = other.m_inode;
  m_sentUpTo = other.m_sentUpTo;
  m_umask = other.m_umask;
  m_replacesRegular = other.m_replacesRegular;
  m_targetMode = other.m_targetMode;
  m_targetUid = other.m_targetUid;
  m_targetGid = other.m_targetGid;
  m_hasSources = other.m_hasSources;
  m_sourceModes = other.m_sourceModes;
  m_placed = other.m_placed;
  other.m_fd = -1;
  other.m_lockFd = -1;
  other.m_temp.clear();
  other.m_slot = -1;
  return *this;
}

bool OutputFile::fail(Failure failure, int error, std::string problem) {
  m_failure = failure;
  m_error = error;
  m_problem = std::move(problem);
  // A temporary file that can't be removed may be as large as the movie:
  // the message names it, so that the room can be had back.
  struct stat st {};
  const std::string temp = m_temp;
  const bool sized = !temp.empty() && ::lstat(temp.c_str(), &st) == 0;
  if (!temp.empty() && ::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    const int e = errno;
    m_problem += "; its unfinished file " + temp + (sized ? " (" + std::to_string(st.st_size) + " bytes)" : "") +
                 " is left, as it could not be removed: " + fileio::errnoText(e);
  }
  discard();
  return false;
}

void OutputFile::discard() {
  // Removed before it is closed, so that no other run takes the lock and
  // the name of a file that is going away anyway.
  if (!m_temp.empty()) {
    ::unlink(m_temp.c_str());
    untrack(m_slot, m_slotWord);
    m_temp.clear();
  }
  if (m_lockFd >= 0) {
    ::close(m_lockFd);
    m_lockFd = -1;
  }
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

void OutputFile::discardAllUnfinished() {
  for (TrackedFile& t : gTracked) {
    // A file being made is waited for a little (it has its name a moment
    // later); not for long, as the thread making it may be the one this
    // runs on, in a signal handler.
    uint64_t seen = t.word.load(std::memory_order_acquire);
    for (int wait = 0; wait < 100 && (seen & kSlotStateMask) == kSlotFilling; ++wait) {
      const timespec ms{0, 1000000};
      ::nanosleep(&ms, nullptr);
      seen = t.word.load(std::memory_order_acquire);
    }
    if ((seen & kSlotStateMask) != kSlotTracked) continue;
    if (!t.word.compare_exchange_strong(seen, slotWord(seen >> 2, kSlotDiscarding), std::memory_order_acquire)) {
      continue;  // committed or discarded meanwhile
    }
    ::unlink(t.path);
    t.word.store(slotWord(seen >> 2, kSlotFree), std::memory_order_release);
  }
}

bool OutputFile::sameAsAtStart(const std::string& path) const {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == m_targetDevice &&
         static_cast<uint64_t>(st.st_ino) == m_targetInode;
}

void OutputFile::wroteUpTo(uint64_t end) {
  constexpr uint64_t kPiece = uint64_t{32} << 20;
  if (m_fd < 0 || !m_flush || end < m_sentUpTo + kPiece) return;
  // Only starts the writing; errors show at commit's flush.
  (void)::sync_file_range(m_fd, static_cast<off_t>(m_sentUpTo), static_cast<off_t>(end - m_sentUpTo),
                          SYNC_FILE_RANGE_WRITE);
  m_sentUpTo = end;
}

bool OutputFile::commit(Replace how) {
  if (m_fd < 0) {
    if (m_failure == Failure::None) fail(Failure::System, EBADF, "no file to finish for " + m_target);
    return false;
  }
  // The bytes reach the disk before the name does: renamed first, a power
  // cut could leave the target naming an empty file, the old movie gone.
  // Flushing also brings out a write error that the kernel had held back.
  applyPlacedMode();
  struct stat st {};
  if ((m_flush && !fileio::flushToDisk(m_fd)) || ::fstat(m_fd, &st) != 0) {
    const int e = errno;
    return fail(Failure::System, e, "can't write " + m_target + ": " + fileio::errnoText(e));
  }
  m_device = static_cast<uint64_t>(st.st_dev);
  m_inode = static_cast<uint64_t>(st.st_ino);
  // The lock goes with the open file, which a duplicate keeps open until the
  // rename: closed first, the file could be taken for an abandoned one and
  // removed just before it takes the target's place.
  m_lockFd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0) {
    const int e = errno;
    return fail(Failure::System, e, "can't write " + m_target + ": " + fileio::errnoText(e));
  }

  const auto clash = [this] {
    return fail(Failure::Clash, EEXIST,
                m_target + " was written by another program at the same time; its file is left as it is");
  };
  int err = 0;
  if (how == Replace::OnlyIfAbsent || !m_targetExisted) {
    if (how == Replace::OnlyIfAbsent && m_targetExisted) {
      return fail(Failure::Exists, EEXIST, m_target + " is there already and is left as it was");
    }
    err = renameNoReplace(m_temp, m_target);
    if (err == EEXIST) {
      return how == Replace::OnlyIfAbsent ? fail(Failure::Exists, EEXIST, m_target + " is there already and is left as it was")
                                          : clash();
    }
  } else if (::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_target.c_str(), RENAME_EXCHANGE) == 0) {
    // Swapped in one step: the temporary name now holds what was at the
    // target, which must be the file seen at the start.
    if (!sameAsAtStart(m_temp)) {
      if (::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_target.c_str(), RENAME_EXCHANGE) == 0) return clash();
      // Could not swap back: the other program's file keeps a name, ours.
      m_failure = Failure::Clash;
      m_error = EEXIST;
      m_problem = m_target + " was written by another program at the same time; its file is now " + m_temp;
      untrack(m_slot, m_slotWord);
      m_temp.clear();
      return false;
    }
    // The old file (or link) is no longer anyone's.
    if (::unlink(m_temp.c_str()) != 0 && errno != ENOENT) {
      const int e = errno;
      const std::string old = m_temp;
      markPlaced();
      m_failure = Failure::AfterPlacing;
      m_error = e;
      m_problem = m_target + kPlacedButText + "the file it replaced could not be removed and is left at " + old + ": " +
                  fileio::errnoText(e);
      return false;
    }
  } else if (errno == ENOENT) {
    // The old file went away meanwhile: take the empty place.
    err = renameNoReplace(m_temp, m_target);
    if (err == EEXIST) return clash();
  } else if (errno == EINVAL || errno == ENOSYS) {
    // No swapping on this file system: check, then replace.
    if (!sameAsAtStart(m_target)) return clash();
    err = ::rename(m_temp.c_str(), m_target.c_str()) == 0 ? 0 : errno;
  } else {
    err = errno;
  }
  if (err != 0) return fail(Failure::System, err, "can't move the new file to " + m_target + ": " + fileio::errnoText(err));
  markPlaced();
  if (m_flush) {
    if (const int e = syncFolder(folderOf(m_target)); e != 0) {
      m_failure = Failure::AfterPlacing;
      m_error = e;
      m_problem = m_target + kPlacedButText + "flushing its folder failed, so the new name may not last a power cut: " +
                  fileio::errnoText(e);
      return false;
    }
  }
  return true;
}

OSErr OutputFile::status() const {
  switch (m_failure) {
    case Failure::None: return noErr;
    case Failure::NotRegular: return notAFileErr;
    case Failure::Clash:
    case Failure::Exists: return dupFNErr;
    case Failure::System:
    case Failure::AfterPlacing: break;
  }
  return fileio::StatusFromErrno(m_error);
}

}  // namespace fs_services
