// A small XFS file system in a loop-mounted image file, for tests that need
// one whose files share blocks. Needs root, mkfs.xfs and a loop device: where
// any is missing the mount is not made and skipReason() says why.
#pragma once

#include <cstdint>
#include <string>

#include "support/TempDir.h"

namespace testsupport {

class LoopXfs {
 public:
  // reflink: whether the file system is made able to share blocks.
  explicit LoopXfs(uint64_t megabytes = 300, bool reflink = true);
  ~LoopXfs();
  LoopXfs(const LoopXfs&) = delete;
  LoopXfs& operator=(const LoopXfs&) = delete;

  bool mounted() const { return m_mounted; }
  const std::string& skipReason() const { return m_skipReason; }
  // The mount point.
  const std::string& path() const { return m_point; }
  std::string file(const std::string& name) const { return m_point + "/" + name; }
  // Bytes of the file system in use (blocks less free blocks).
  uint64_t usedBytes() const;

 private:
  TempDir m_dir;
  std::string m_point;
  bool m_mounted = false;
  std::string m_skipReason;
};

// Bytes of a file's extents that the file system reports as shared with
// another file (FIEMAP), -1 when it can't say.
int64_t sharedBytes(const std::string& path);

}  // namespace testsupport
