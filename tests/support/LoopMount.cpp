/*
 * Formats and mounts a throwaway XFS image, and measures space used on it and blocks shared
 * between files. A failed check or command in the constructor leaves mounted() false with a reason
 * instead of throwing, so a test must ask mounted() before using the path. The destructor unmounts
 * first; only then does the TempDir member go and take the image and mount point with it.
 */
#include "support/LoopMount.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

namespace testsupport {

// m_point is built from m_dir, which works because m_dir is declared before it.
LoopXfs::LoopXfs(uint64_t megabytes, bool reflink) : m_point(m_dir.file("mnt")) {
  if (::geteuid() != 0) {
    m_skipReason = "mounting a loop file system needs root";
    return;
  }
  if (::access("/usr/sbin/mkfs.xfs", X_OK) != 0 && ::access("/sbin/mkfs.xfs", X_OK) != 0) {
    m_skipReason = "mkfs.xfs is not installed (xfsprogs)";
    return;
  }
  std::filesystem::create_directories(m_point);
  const std::string image = m_dir.file("xfs.img");
  std::string out;
  // The steps are chained with &&, so the first failure ends the command and gives its exit
  // status.
  const std::string command = "truncate -s " + std::to_string(megabytes) + "M " + shellQuote(image) +
                              " && mkfs.xfs -q -f -m reflink=" + (reflink ? "1" : "0") + " " + shellQuote(image) +
                              " 2>&1 && mount -o loop " + shellQuote(image) + " " + shellQuote(m_point) + " 2>&1";
  if (run(command, &out) != 0) {
    m_skipReason = "could not make and mount an XFS image: " + out;
    return;
  }
  m_mounted = true;
}

LoopXfs::~LoopXfs() {
  if (!m_mounted) return;
  // Whatever a test left open there is gone with its process; a busy mount
  // is detached so that the image can still be removed.
  if (::umount2(m_point.c_str(), 0) != 0) ::umount2(m_point.c_str(), MNT_DETACH);
}

uint64_t LoopXfs::usedBytes() const {
  struct statvfs s {};
  if (::statvfs(m_point.c_str(), &s) != 0) return 0;
  return (uint64_t{s.f_blocks} - s.f_bfree) * s.f_frsize;
}

int64_t sharedBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  constexpr unsigned kExtents = 512;
  // One block holds the request header and, directly behind it, room for 512 extents, as the ioctl
  // expects.
  std::vector<uint8_t> storage(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(storage.data());
  int64_t shared = 0;
  uint64_t start = 0;
  for (;;) {
    // The kernel answers in the same block, so each round clears it and states the request again.
    std::fill(storage.begin(), storage.end(), 0);
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET;
    // Has the file flushed first, so that data not yet given blocks is mapped too.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      ::close(fd);
      return -1;
    }
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      if ((e.fe_flags & FIEMAP_EXTENT_SHARED) != 0) shared += static_cast<int64_t>(e.fe_length);
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST) != 0;
      // The next request starts after the last extent seen: a file of 700 extents takes a round of
      // 512 and one of 188.
      start = e.fe_logical + e.fe_length;
    }
    if (last) break;
  }
  ::close(fd);
  return shared;
}

}  // namespace testsupport
