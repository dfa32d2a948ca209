// Copying a byte range of one file into another, as cheaply as the file
// systems allow: the blocks are shared (a clone, no bytes moved and no space
// used until either file changes) where both ranges start on a block
// boundary of a file system that shares blocks (or, placed by the caller as
// far past a boundary as the source range is, the blocks around the range:
// copyAround); the kernel copies where that
// is an offloaded copy (a network file system's server-side copy); anything
// else goes through a buffer of this process. The bytes at the destination
// are the source's bytes whichever way they got there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Status.h"

namespace fileio {

// A file copied from: its descriptor and the device it is on (as the open's
// fstat answered), so that a copy costs no further stat.
struct CopySource {
  int fd = -1;
  uint64_t device = 0;
  // The file's mode as found when it was opened; 0 when the opener did not
  // look (it is then asked of fd).
  uint32_t mode = 0;
};

// Sees the bytes of a copy as they pass through this process, every piece
// once and in order, after it was written (a checksum taken in the same pass
// as the copy, with the piece still in the processor's cache).
class CopyObserver {
 public:
  virtual ~CopyObserver() = default;
  virtual void piece(const void* data, size_t size) = 0;
};

class RangeCopier {
 public:
  // Which ways a copier may try; tests and benchmarks narrow them. The
  // buffer stays the last resort whatever is asked: kKernel alone forces
  // the kernel's copy even where it is no faster.
  enum Ways : unsigned { kShare = 1u, kKernel = 2u, kBuffer = 4u, kAll = 7u };

  // Copies into dst, which stays the caller's. Looks once at dst's file
  // system; nothing is shared or offloaded when that look fails.
  explicit RangeCopier(int dst, unsigned ways = kAll);
  ~RangeCopier();
  RangeCopier(const RangeCopier&) = delete;
  RangeCopier& operator=(const RangeCopier&) = delete;

  // The block size both offsets of a copy from source must be multiples of
  // for its blocks to be shared; 0 when blocks can't be shared with it
  // (another device, a file system that shares none, or sharing refused
  // by an earlier try).
  uint64_t shareBlockSize(const CopySource& source) const;

  // Copies length bytes at srcOffset of source to dstOffset of dst. noErr;
  // eofErr when the source ends before length bytes; else the status of the
  // failed read or write. After a failure the destination range holds an
  // unknown part of the bytes, and *destinationFailed (when given) tells
  // whether writing failed (or may have: the kernel's copy doesn't say which
  // side an I/O error came from) rather than reading. With an observer every
  // byte goes through the buffer (none shared or offloaded) and is shown to
  // it.
  OSErr copy(const CopySource& source, uint64_t srcOffset, uint64_t dstOffset, uint64_t length,
             bool* destinationFailed = nullptr, CopyObserver* observer = nullptr);

  // Copies like copy(), sharing the blocks that hold the range even where
  // it does not start on a block boundary. dstOffset must lie as far past a
  // block boundary (shareBlockSize) as srcOffset does, and the destination's
  // bytes from that boundary up to dstOffset must be free: sharing fills
  // them with the source's bytes before the range (a frame's header). No
  // byte past the range's end is written. The bytes of a partial last
  // block are copied, as is the whole range when nothing can be shared.
  OSErr copyAround(const CopySource& source, uint64_t srcOffset, uint64_t dstOffset, uint64_t length,
                   bool* destinationFailed = nullptr);

  // The sharing part of copyAround alone: answers how many bytes from the
  // start of the range are now shared (0: none, and nothing was written);
  // the rest is the caller's to copy.
  uint64_t shareAround(const CopySource& source, uint64_t srcOffset, uint64_t dstOffset, uint64_t length);

  // Bytes moved each way so far.
  struct Counts {
    uint64_t shared = 0;
    uint64_t kernel = 0;
    uint64_t buffered = 0;
  };
  const Counts& counts() const { return m_counts; }

 private:
  // Each answers the bytes it moved (from the start of the range); a way
  // that can't be used answers 0 and leaves the rest to the next.
  // One clone of whole blocks; false when it failed.
  bool clone(const CopySource& source, uint64_t srcOffset, uint64_t dstOffset, uint64_t length);
  OSErr kernelCopy(const CopySource& source, uint64_t srcOffset, uint64_t dstOffset, uint64_t length,
                   uint64_t* moved, bool* destinationFailed);
  OSErr bufferCopy(const CopySource& source, uint64_t srcOffset, uint64_t dstOffset, uint64_t length,
                   bool* destinationFailed, CopyObserver* observer);

  int m_dst;
  unsigned m_ways;
  uint64_t m_device = 0;
  uint64_t m_blockSize = 0;  // 0: the destination's file system shares no blocks
  bool m_kernelHelps = false;
  std::unique_ptr<char[]> m_buffer;
  Counts m_counts;
};

}  // namespace fileio
