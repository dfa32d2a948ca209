#include "platform/RangeCopy.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/FileIO.h"

namespace fileio {

namespace {

// One piece of a buffered copy: large enough that the calls cost little
// beside the bytes, small enough to stay in the processor's caches.
// Pieces follow the source range rather than the destination's megabytes on
// purpose. Cut at the destination's 1 MiB boundaries, every write gets the
// page cache's large folios: 7% faster on ext4 with freed memory at hand,
// but 5x slower on a virtual machine that hands free memory back to its
// host, where large blocks are the ones handed back.
constexpr size_t kPiece = size_t{1} << 20;

// File systems whose files can share blocks (FICLONERANGE).
bool sharesBlocks(uint64_t type) {
  switch (type) {
    case 0x58465342u:  // XFS
    case 0x9123683Eu:  // btrfs
    case 0xCA451A4Eu:  // bcachefs
    case 0x7461636Fu:  // OCFS2
    case 0x6969u:      // NFS (4.2 clone)
    case 0xFE534D42u:  // SMB2/3
    case 0xFF534D42u:  // CIFS
      return true;
    default:
      return false;
  }
}

// File systems where copy_file_range is a copy made by the server. On a
// local file system it goes through the page cache like a buffered copy and
// measures slower than reading and writing 1 MiB pieces (ext4: 1.3x), so it
// is used only where it saves the trip over the network.
bool offloadsCopies(uint64_t type) {
  switch (type) {
    case 0x6969u:      // NFS
    case 0xFE534D42u:  // SMB2/3
    case 0xFF534D42u:  // CIFS
    case 0x00C36400u:  // Ceph
      return true;
    default:
      return false;
  }
}

// Errors that say a way of copying is not there at all for these files, as
// opposed to a failure of this copy.
bool unsupported(int err) {
  return err == EOPNOTSUPP || err == ENOTTY || err == EXDEV || err == EINVAL || err == ENOSYS || err == EBADF;
}

}  // namespace

RangeCopier::RangeCopier(int dst, unsigned ways) : m_dst(dst), m_ways(ways) {
  struct stat st {};
  struct statfs fsInfo {};
  if (::fstat(dst, &st) != 0 || !S_ISREG(st.st_mode) || ::fstatfs(dst, &fsInfo) != 0) {
    m_ways &= kBuffer;
    return;
  }
  m_device = static_cast<uint64_t>(st.st_dev);
  const auto type = static_cast<uint64_t>(static_cast<uint32_t>(fsInfo.f_type));
  if (sharesBlocks(type) && fsInfo.f_bsize > 0) m_blockSize = static_cast<uint64_t>(fsInfo.f_bsize);
  m_kernelHelps = offloadsCopies(type);
}

RangeCopier::~RangeCopier() = default;

uint64_t RangeCopier::shareBlockSize(const CopySource& source) const {
  if ((m_ways & kShare) == 0 || m_blockSize == 0 || source.device != m_device) return 0;
  return m_blockSize;
}

OSErr RangeCopier::copy(const CopySource& source, uint64_t srcOffset, uint64_t dstOffset, uint64_t length,
                        bool* destinationFailed, CopyObserver* observer) {
  bool written = false;
  bool* failed = destinationFailed != nullptr ? destinationFailed : &written;
  *failed = false;
  if (observer != nullptr) return bufferCopy(source, srcOffset, dstOffset, length, failed, observer);
  // Only a range that starts on a block boundary is shared here: the
  // blocks around any other would reach before dstOffset.
  const uint64_t block = shareBlockSize(source);
  uint64_t done = block != 0 && srcOffset % block == 0 ? shareAround(source, srcOffset, dstOffset, length) : 0;
  if (done < length) {
    uint64_t moved = 0;
    if (OSErr err = kernelCopy(source, srcOffset + done, dstOffset + done, length - done, &moved, failed);
        err != noErr) {
      return err;
    }
    done += moved;
  }
  if (done < length) return bufferCopy(source, srcOffset + done, dstOffset + done, length - done, failed, nullptr);
  return noErr;
}

uint64_t RangeCopier::shareAround(const CopySource& source, uint64_t srcOffset, uint64_t dstOffset,
                                  uint64_t length) {
  const uint64_t block = shareBlockSize(source);
  if (block == 0 || length == 0) return 0;
  const uint64_t lead = srcOffset % block;
  if (dstOffset % block != lead) return 0;
  const uint64_t end = srcOffset + length;
  // Whole blocks only. A partial last block could be shared where it ends
  // the source file, but the destination's next write past it zeroes the
  // rest of that block, which unshares it (a copy of the block, and on XFS
  // a reservation of many more for copies on write): copying its bytes
  // costs the same block and nothing else.
  const uint64_t wholeEnd = end - end % block;
  if (wholeEnd <= srcOffset || !clone(source, srcOffset - lead, dstOffset - lead, wholeEnd - srcOffset + lead)) {
    return 0;
  }
  m_counts.shared += wholeEnd - srcOffset;
  return wholeEnd - srcOffset;
}

bool RangeCopier::clone(const CopySource& source, uint64_t srcOffset, uint64_t dstOffset, uint64_t length) {
  file_clone_range range{};
  range.src_fd = source.fd;
  range.src_offset = srcOffset;
  range.src_length = length;
  range.dest_offset = dstOffset;
  if (::ioctl(m_dst, FICLONERANGE, &range) == 0) return true;
  // Not there for these files: not tried again. Any other failure (a full
  // disk) leaves the range to be copied, whose own failure is the one
  // reported.
  if (unsupported(errno)) m_ways &= ~static_cast<unsigned>(kShare);
  return false;
}

OSErr RangeCopier::copyAround(const CopySource& source, uint64_t srcOffset, uint64_t dstOffset, uint64_t length,
                              bool* destinationFailed) {
  const uint64_t shared = shareAround(source, srcOffset, dstOffset, length);
  if (shared == length) {
    if (destinationFailed != nullptr) *destinationFailed = false;
    return noErr;
  }
  return copy(source, srcOffset + shared, dstOffset + shared, length - shared, destinationFailed);
}

OSErr RangeCopier::kernelCopy(const CopySource& source, uint64_t srcOffset, uint64_t dstOffset, uint64_t length,
                              uint64_t* moved, bool* destinationFailed) {
  *moved = 0;
  if ((m_ways & kKernel) == 0 || (!m_kernelHelps && (m_ways & kBuffer) != 0)) return noErr;
  auto in = static_cast<loff_t>(srcOffset);
  auto out = static_cast<loff_t>(dstOffset);
  while (*moved < length) {
    const ssize_t n = ::copy_file_range(source.fd, &in, m_dst, &out, static_cast<size_t>(length - *moved), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && *moved == 0 && unsupported(errno) && (m_ways & kBuffer) != 0) {
      m_ways &= ~static_cast<unsigned>(kKernel);
      return noErr;
    }
    if (n < 0) {
      *destinationFailed = true;
      return StatusFromErrno(errno);
    }
    if (n == 0) return eofErr;
    *moved += static_cast<uint64_t>(n);
    m_counts.kernel += static_cast<uint64_t>(n);
  }
  return noErr;
}

OSErr RangeCopier::bufferCopy(const CopySource& source, uint64_t srcOffset, uint64_t dstOffset, uint64_t length,
                              bool* destinationFailed, CopyObserver* observer) {
  if (!m_buffer) m_buffer = std::make_unique<char[]>(kPiece);
  for (uint64_t done = 0; done < length;) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(kPiece, length - done));
    if (OSErr err = readAll(source.fd, srcOffset + done, m_buffer.get(), n); err != noErr) return err;
    if (OSErr err = writeAll(m_dst, dstOffset + done, m_buffer.get(), n); err != noErr) {
      *destinationFailed = true;
      return err;
    }
    if (observer != nullptr) observer->piece(m_buffer.get(), n);
    done += n;
    m_counts.buffered += n;
  }
  return noErr;
}

}  // namespace fileio
