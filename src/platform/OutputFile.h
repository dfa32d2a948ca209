// The one way this system writes a file that a user asked for: into a
// temporary file beside the target, which takes the target's place only once
// it is written and closed whole. Until then the file at the target (a movie
// that may be the only copy) stays as it was; after a failure, a kill or a
// power cut, at worst a temporary file is left beside it, named for what it
// is:  ".NAME.seq2mov-partial-XXXXXX". The writer holds an exclusive lock on
// its temporary file until the file is in place or removed; the next file
// created for the same target removes those left unlocked by runs that were
// killed, and logs each one.
//
// A target that exists and is not a regular file (a folder, FIFO, socket or
// device) is refused before anything is written. A symbolic link at the
// target is replaced by the new file, never written through.
//
// The file is private (0600) while it is written. Placed, it is no more
// readable than what it was made from: a new file gets the mode bits its
// sources share (as cp gives a copy its source's), less the umask, and
// 0644 less the umask when no source was named; a file it replaces keeps
// its mode (less what the sources withhold) and, where the file system
// lets the writer (root), its owner and group.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/Status.h"

namespace fs_services {

// How the finished file takes the target's place.
enum class Replace {
  Always,        // whatever regular file or link is at the target
  OnlyIfAbsent,  // only when nothing is at the target (a partial result next to nothing)
};

// How much waiting for the disk the file's commit does.
enum class Durability {
  // Flushed to the disk before it takes the target's name: after a power
  // cut the target holds the old file or the whole new one.
  Flushed,
  // Flushed only when it replaces a file, so that a power cut never costs
  // the old one; a file that takes an empty place is left to the kernel's
  // own writing, and a power cut soon after may leave it incomplete at the
  // target. For pipelines that make their batch durable themselves.
  FlushedWhenReplacing,
};

class OutputFile {
 public:
  enum class Failure {
    None,
    NotRegular,  // the target exists and is a folder, FIFO, socket or device
    Clash,       // something was put at the target by someone else while this file was written
    Exists,      // OnlyIfAbsent, and something is at the target
    System,      // a system call failed: error() holds its errno
    // The file took the target's place, but a step after it failed: the
    // folder's flush (the new name may not last a power cut), or removing
    // the file it replaced. placed() is true; problem() says which.
    AfterPlacing,
  };

  // Checks the target and creates the temporary file beside it; see
  // isOpen() and problem() for the outcome.
  static OutputFile create(const std::string& target, Durability durability = Durability::Flushed);

  OutputFile() = default;
  ~OutputFile();  // an uncommitted file is discarded
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool isOpen() const { return m_fd >= 0; }
  // The temporary file, open read-write; written at absolute offsets.
  int fd() const { return m_fd; }
  const std::string& target() const { return m_target; }
  const std::string& temporaryPath() const { return m_temp; }
  // True when a file (or link) was at the target when this one was created.
  bool replacesFile() const { return m_targetExisted; }

  // Bytes of the file at path (or open as fd) go into this one: it is
  // placed no more readable than that file (see above). A file that can't
  // be looked at limits nothing.
  void limitModeToSourceAt(const std::string& path);
  void limitModeToSource(int fd);
  void limitModeTo(mode_t sourceMode);

  // The file's bytes up to end are written: they are sent on to the disk a
  // piece at a time as they come, so that commit's flush waits for little
  // and dirty pages don't pile up. Costs nothing between pieces.
  void wroteUpTo(uint64_t end);

  // Flushes the file to the disk (so that a power cut never leaves the
  // target naming a file whose bytes never arrived; see Durability), closes
  // it, and moves it to the target; then flushes the folder, so that the new
  // name lasts too. False (with the temporary file removed and the target as it was)
  // on a failure or a clash.
  // A failure after the file took the target's place (Failure::AfterPlacing)
  // also answers false, with placed() true.
  bool commit(Replace how = Replace::Always);
  // True once the file is at the target.
  bool placed() const { return m_placed; }
  // Closes and removes the temporary file; the target is left alone.
  void discard();

  // Removes the temporary file of every OutputFile not yet committed or
  // discarded, for a program that is about to end at once (a second Ctrl-C):
  // the targets keep what they held and no partial file is left behind.
  // Async-signal-safe: it takes no lock and allocates nothing.
  static void discardAllUnfinished();

  Failure failure() const { return m_failure; }
  int error() const { return m_error; }
  // The failure as a status: notAFileErr for a target that is no regular
  // file, dupFNErr for one taken (Clash, Exists), else the errno's status.
  OSErr status() const;
  // What went wrong, naming the file and the cause, for a message.
  const std::string& problem() const { return m_problem; }

  // The committed file's identity: a later reader can tell whether the file
  // at the target is still this one.
  uint64_t device() const { return m_device; }
  uint64_t inode() const { return m_inode; }

 private:
  bool fail(Failure failure, int error, std::string problem);
  bool sameAsAtStart(const std::string& path) const;
  // The mode (and, replacing a file, the owner) the file is placed with.
  void applyPlacedMode();
  // Gives up the temporary name and the lock once the file took its path.
  void markPlaced();

  int m_fd = -1;
  int m_lockFd = -1;  // keeps the lock from the close to the rename
  std::string m_target;
  std::string m_temp;
  // Where discardAllUnfinished finds m_temp (-1: not there), and the slot's
  // word while it is this file's.
  int m_slot = -1;
  uint64_t m_slotWord = 0;
  bool m_targetExisted = false;
  bool m_flush = true;  // commit waits for the disk (see Durability)
  uint64_t m_targetDevice = 0;
  uint64_t m_targetInode = 0;
  Failure m_failure = Failure::None;
  int m_error = 0;
  std::string m_problem;
  uint64_t m_device = 0;
  uint64_t m_inode = 0;
  uint64_t m_sentUpTo = 0;
  mode_t m_umask = 022;
  bool m_replacesRegular = false;  // the target's mode and owner below are a regular file's
  mode_t m_targetMode = 0;
  uid_t m_targetUid = 0;
  gid_t m_targetGid = 0;
  bool m_hasSources = false;
  mode_t m_sourceModes = 07777;  // the bits every source has
  bool m_placed = false;
};

// The text a problem of Failure::AfterPlacing holds: the new file is at
// the target.
inline constexpr const char* kPlacedButText = " is in place, but ";

// Nothing when a file can be written at path (nothing there, a regular file
// or a symbolic link); otherwise why not ("/dev/null is a device, not a
// regular file").
std::string unwritableTargetReason(const std::string& path);

// True when a file is at path and it is the file with this identity.
bool isFileWithIdentity(const std::string& path, uint64_t device, uint64_t inode);

}  // namespace fs_services
