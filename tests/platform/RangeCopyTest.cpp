// Range copies: the destination gets exactly the source's bytes whichever way
// they travel; on XFS with reflink an aligned range shares the source's
// blocks and stays intact when the source is overwritten or removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/FileIO.h"
#include "platform/RangeCopy.h"
#include "support/FileSizeLimit.h"
#include "support/LoopMount.h"
#include "support/TempDir.h"

using fileio::CopySource;
using fileio::RangeCopier;

namespace {

constexpr uint64_t kBlock = 4096;

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

CopySource sourceOf(const fileio::OpenedFile& f) { return CopySource{f.fd.get(), f.device()}; }

fileio::UniqueFd openWritable(const std::string& path) {
  return fileio::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
}

// The destination's bytes are the source range at dstOffset and what they
// were before everywhere else.
void expectCopied(const std::vector<uint8_t>& src, uint64_t srcOffset, const std::vector<uint8_t>& before,
                  const std::vector<uint8_t>& after, uint64_t dstOffset, uint64_t length) {
  ASSERT_GE(after.size(), dstOffset + length);
  for (uint64_t i = 0; i < after.size(); ++i) {
    const bool inRange = i >= dstOffset && i < dstOffset + length;
    const uint8_t want = inRange ? src[srcOffset + i - dstOffset] : (i < before.size() ? before[i] : 0);
    if (after[i] != want) {
      ADD_FAILURE() << "byte " << i << " is " << int{after[i]} << ", not " << int{want};
      return;
    }
  }
}

}  // namespace

TEST(RangeCopy, EveryWayCopiesExactlyTheRange) {
  testsupport::TempDir dir;
  const std::vector<uint8_t> src = pattern((size_t{3} << 20) + 12345, 1);
  testsupport::writeFile(dir.file("src"), src);
  struct Case {
    unsigned ways;
    uint64_t srcOffset, dstOffset, length;
  };
  const Case cases[] = {
      {RangeCopier::kAll, 0, 0, src.size()},
      {RangeCopier::kAll, 8192, 4096, 3 * kBlock + 5},
      {RangeCopier::kAll, 123, 7, (uint64_t{1} << 20) * 2 + 333},  // several buffer pieces
      {RangeCopier::kAll, 5, 100000, 1},
      {RangeCopier::kBuffer, 8192, 8192, 40 * kBlock},
      {RangeCopier::kKernel, 8192, 8192, 40 * kBlock},
      {RangeCopier::kKernel, 77, 3, (uint64_t{1} << 21) + 1},
      {RangeCopier::kAll, 1000, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ways " << c.ways << " from " << c.srcOffset << " to " << c.dstOffset
                                    << " length " << c.length);
    const std::vector<uint8_t> before = pattern(20000, 2);
    testsupport::writeFile(dir.file("dst"), before);
    const fileio::OpenedFile in = fileio::openForReading(dir.file("src"));
    ASSERT_TRUE(in);
    fileio::UniqueFd out = openWritable(dir.file("dst"));
    RangeCopier copier(out.get(), c.ways);
    ASSERT_EQ(copier.copy(sourceOf(in), c.srcOffset, c.dstOffset, c.length), noErr);
    const auto& n = copier.counts();
    EXPECT_EQ(n.shared + n.kernel + n.buffered, c.length);
    if (c.ways == RangeCopier::kKernel) {
      EXPECT_EQ(n.kernel, c.length);
    }
    // A local file system that shares no blocks is copied through the buffer.
    if (c.ways == RangeCopier::kAll) {
      EXPECT_EQ(n.buffered, c.length);
    }
    expectCopied(src, c.srcOffset, before, testsupport::readFile(dir.file("dst")), c.dstOffset, c.length);
  }
}

TEST(RangeCopy, ASourceThatEndsEarlyOrAWriteThatFailsIsReported) {
  testsupport::TempDir dir;
  const std::vector<uint8_t> src = pattern(100000, 3);
  testsupport::writeFile(dir.file("src"), src);
  const fileio::OpenedFile in = fileio::openForReading(dir.file("src"));
  ASSERT_TRUE(in);
  for (const unsigned ways : {unsigned{RangeCopier::kAll}, unsigned{RangeCopier::kKernel}}) {
    SCOPED_TRACE(ways);
    fileio::UniqueFd out = openWritable(dir.file("dst" + std::to_string(ways)));
    RangeCopier copier(out.get(), ways);
    bool destinationFailed = true;
    EXPECT_EQ(copier.copy(sourceOf(in), 90000, 0, 20000, &destinationFailed), eofErr);
    EXPECT_FALSE(destinationFailed);
    EXPECT_EQ(copier.copy(sourceOf(in), 200000, 0, 1), eofErr);
    {
      // A file size limit stands in for a full disk: the write fails EFBIG.
      testsupport::FileSizeLimit limit(50000);
      EXPECT_EQ(copier.copy(sourceOf(in), 0, 0, src.size(), &destinationFailed), dskFulErr);
      EXPECT_TRUE(destinationFailed);
    }
  }
  // A destination that can't be written (opened for reading only).
  fileio::UniqueFd readOnly(::open(dir.file("src").c_str(), O_RDONLY | O_CLOEXEC));
  RangeCopier copier(readOnly.get());
  EXPECT_NE(copier.copy(sourceOf(in), 0, 0, 100), noErr);
}

TEST(RangeCopy, AlignedRangesShareBlocksOnXfsAndOutliveTheirSource) {
  testsupport::LoopXfs xfs;
  if (!xfs.mounted()) GTEST_SKIP() << xfs.skipReason();
  // A frame file's layout: an 8192-byte header, then whole blocks of pixels.
  const uint64_t pixels = 1024 * kBlock;
  const uint64_t unalignedAt = 4 * kBlock + pixels + 8 * kBlock;
  const std::vector<uint8_t> src = pattern(8192 + pixels, 4);
  testsupport::writeFile(xfs.file("frame"), src);
  const std::vector<uint8_t> before = pattern(3 * kBlock + 100, 5);
  testsupport::writeFile(xfs.file("movie"), before);
  ::sync();
  const uint64_t usedBefore = xfs.usedBytes();
  {
    const fileio::OpenedFile in = fileio::openForReading(xfs.file("frame"));
    ASSERT_TRUE(in);
    fileio::UniqueFd out = openWritable(xfs.file("movie"));
    RangeCopier copier(out.get());
    ASSERT_EQ(copier.shareBlockSize(sourceOf(in)), kBlock);
    // Aligned: shared whole. A partial last block is copied.
    ASSERT_EQ(copier.copy(sourceOf(in), 8192, 4 * kBlock, pixels), noErr);
    EXPECT_EQ(copier.counts().shared, pixels);
    ASSERT_EQ(copier.copy(sourceOf(in), 8192, 4 * kBlock + pixels, 5 * kBlock + 100), noErr);
    EXPECT_EQ(copier.counts().shared, pixels + 5 * kBlock);
    EXPECT_EQ(copier.counts().buffered, 100u);
    // Not aligned in the source: copied, and sharing stays available.
    ASSERT_EQ(copier.copy(sourceOf(in), 2048, unalignedAt, 3 * kBlock), noErr);
    EXPECT_EQ(copier.counts().buffered, 100u + 3 * kBlock);
    EXPECT_EQ(copier.shareBlockSize(sourceOf(in)), kBlock);
    ASSERT_TRUE(out.close());
  }
  ::sync();
  EXPECT_GE(testsupport::sharedBytes(xfs.file("movie")), static_cast<int64_t>(pixels + 5 * kBlock));
  // The shared blocks took no new space; the copied ones (and metadata) did.
  EXPECT_LT(xfs.usedBytes() - usedBefore, pixels / 4);

  std::vector<uint8_t> expected = before;
  expected.resize(unalignedAt + 3 * kBlock, 0);
  std::copy(src.begin() + 8192, src.end(), expected.begin() + 4 * kBlock);
  std::copy(src.begin() + 8192, src.begin() + static_cast<std::ptrdiff_t>(8192 + 5 * kBlock + 100), expected.begin() + static_cast<std::ptrdiff_t>(4 * kBlock + pixels));
  std::copy(src.begin() + 2048, src.begin() + static_cast<std::ptrdiff_t>(2048 + 3 * kBlock), expected.begin() + static_cast<std::ptrdiff_t>(unalignedAt));
  ASSERT_EQ(testsupport::readFile(xfs.file("movie")), expected);

  // Overwriting the source in place changes only the source; removing it
  // leaves the copy as it was.
  {
    fileio::UniqueFd frame = openWritable(xfs.file("frame"));
    const std::vector<uint8_t> other = pattern(src.size(), 6);
    ASSERT_EQ(fileio::writeAll(frame.get(), 0, other.data(), other.size()), noErr);
    ASSERT_EQ(::fsync(frame.get()), 0);
  }
  EXPECT_EQ(testsupport::readFile(xfs.file("movie")), expected);
  ASSERT_EQ(::unlink(xfs.file("frame").c_str()), 0);
  ::sync();
  EXPECT_EQ(testsupport::readFile(xfs.file("movie")), expected);
}

// A range that starts anywhere in its block shares the blocks around it
// when the destination lies as far past a boundary: the bytes before the
// range in its first block land in the caller's padding, nothing past the
// range's end is written, and only the bytes of a partial last block are
// copied.
TEST(RangeCopy, RangesAtAnyOffsetShareTheBlocksAroundThem) {
  testsupport::LoopXfs xfs;
  if (!xfs.mounted()) GTEST_SKIP() << xfs.skipReason();
  struct Case {
    const char* what;
    uint64_t header, pixels, trailer;  // the source file: header, the range, bytes after it
    uint64_t dstOffset;                // where the range goes (appended to a file of dstStart bytes)
    uint64_t dstStart;
    uint64_t buffered;  // bytes expected copied rather than shared
  };
  const Case cases[] = {
      {"ffmpeg's 1664, ends its file", 1664, 64 * kBlock + 2020, 0, 3 * kBlock + 1664, 3 * kBlock, 1664 + 2020},
      {"2048, ends its file", 2048, 64 * kBlock, 0, 5 * kBlock + 2048, 5 * kBlock - 7, 2048},
      {"2048, more bytes follow", 2048, 64 * kBlock, 5000, 2 * kBlock + 2048, kBlock, 2048},
      {"8192, whole blocks", 8192, 16 * kBlock, 0, 4 * kBlock, 4 * kBlock, 0},
      {"not placed as far past a boundary", 2048, 16 * kBlock, 0, 4 * kBlock + 100, 4 * kBlock + 100,
       16 * kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> src = pattern(c.header + c.pixels + c.trailer, 21);
    testsupport::writeFile(xfs.file("frame"), src);
    const std::vector<uint8_t> before = pattern(c.dstStart, 22);
    testsupport::writeFile(xfs.file("movie"), before);
    const fileio::OpenedFile in = fileio::openForReading(xfs.file("frame"));
    ASSERT_TRUE(in);
    fileio::UniqueFd out = openWritable(xfs.file("movie"));
    RangeCopier copier(out.get());
    ASSERT_EQ(copier.copyAround(sourceOf(in), c.header, c.dstOffset, c.pixels), noErr);
    EXPECT_EQ(copier.counts().buffered, c.buffered);
    EXPECT_EQ(copier.counts().shared, c.pixels - c.buffered);
    EXPECT_EQ(copier.shareBlockSize(sourceOf(in)), kBlock);
    ASSERT_TRUE(out.close());
    const std::vector<uint8_t> after = testsupport::readFile(xfs.file("movie"));
    ASSERT_EQ(after.size(), c.dstOffset + c.pixels);
    // What was there stays; the range is the source's.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_TRUE(std::equal(src.begin() + static_cast<std::ptrdiff_t>(c.header),
                           src.begin() + static_cast<std::ptrdiff_t>(c.header + c.pixels),
                           after.begin() + static_cast<std::ptrdiff_t>(c.dstOffset)));
    if (c.buffered < c.pixels) {
      EXPECT_GE(testsupport::sharedBytes(xfs.file("movie")), static_cast<int64_t>(c.pixels - c.buffered));
    }
  }
}

// An observer is shown every byte of the range once, in order, in pieces of
// the buffer; even a range whose blocks could be shared is then copied.
TEST(RangeCopy, AnObserverSeesEveryPieceAndNothingIsShared) {
  struct Gather final : fileio::CopyObserver {
    void piece(const void* data, size_t size) override {
      const auto* p = static_cast<const uint8_t*>(data);
      bytes.insert(bytes.end(), p, p + size);
      largest = std::max(largest, size);
    }
    std::vector<uint8_t> bytes;
    size_t largest = 0;
  };
  testsupport::LoopXfs xfs;
  testsupport::TempDir plain;
  const std::string folder = xfs.mounted() ? xfs.file("") : plain.file("");
  const uint64_t length = (uint64_t{1} << 21) + 2 * kBlock;  // two buffer pieces and a bit, whole blocks
  const std::vector<uint8_t> src = pattern(8192 + length, 11);
  testsupport::writeFile(folder + "frame", src);
  const fileio::OpenedFile in = fileio::openForReading(folder + "frame");
  ASSERT_TRUE(in);
  fileio::UniqueFd out = openWritable(folder + "movie");
  RangeCopier copier(out.get());
  Gather seen;
  ASSERT_EQ(copier.copy(sourceOf(in), 8192, 0, length, nullptr, &seen), noErr);
  EXPECT_EQ(copier.counts().shared, 0u);
  EXPECT_EQ(copier.counts().buffered, length);
  EXPECT_LE(seen.largest, size_t{1} << 20);
  const std::vector<uint8_t> range(src.begin() + 8192, src.end());
  EXPECT_TRUE(seen.bytes == range);
  // Where the blocks could have been shared, sharing is still there for the
  // next copy without an observer.
  if (xfs.mounted()) {
    EXPECT_EQ(copier.shareBlockSize(sourceOf(in)), kBlock);
  }
  ASSERT_TRUE(out.close());
  EXPECT_TRUE(testsupport::readFile(folder + "movie") == range);
}

TEST(RangeCopy, NoSharingWithoutReflinkOrAcrossFileSystems) {
  testsupport::LoopXfs xfs(300, false);
  if (!xfs.mounted()) GTEST_SKIP() << xfs.skipReason();
  testsupport::TempDir elsewhere;
  const std::vector<uint8_t> src = pattern(8192 + 16 * kBlock, 7);
  testsupport::writeFile(xfs.file("frame"), src);
  testsupport::writeFile(elsewhere.file("frame"), src);
  fileio::UniqueFd out = openWritable(xfs.file("movie"));
  RangeCopier copier(out.get());
  const fileio::OpenedFile other = fileio::openForReading(elsewhere.file("frame"));
  ASSERT_TRUE(other);
  EXPECT_EQ(copier.shareBlockSize(sourceOf(other)), 0u);
  const fileio::OpenedFile in = fileio::openForReading(xfs.file("frame"));
  ASSERT_TRUE(in);
  // XFS made without reflink: the first try finds out, and the copy is whole.
  ASSERT_EQ(copier.copy(sourceOf(in), 8192, 0, 16 * kBlock), noErr);
  EXPECT_EQ(copier.counts().shared, 0u);
  EXPECT_EQ(copier.shareBlockSize(sourceOf(in)), 0u);
  ASSERT_EQ(copier.copy(sourceOf(other), 8192, 16 * kBlock, 16 * kBlock), noErr);
  EXPECT_EQ(copier.counts().buffered, 32 * kBlock);
  std::vector<uint8_t> expected(src.begin() + 8192, src.end());
  expected.insert(expected.end(), src.begin() + 8192, src.end());
  EXPECT_EQ(testsupport::readFile(xfs.file("movie")), expected);
}
