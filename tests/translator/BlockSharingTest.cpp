// Self-contained and flattened movies on a file system whose files share
// blocks (XFS with reflink, loop-mounted; skipped without root): the samples
// share the frames' blocks, ffmpeg decodes the movie to the frames' pixels,
// and the movie stays as it was when the frames are overwritten or removed.
// Elsewhere the samples stay back to back.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "TranslatorTestSupport.h"
#include "platform/FileIO.h"
#include "support/LoopMount.h"

namespace translator_test {
namespace {

constexpr uint64_t kBlock = 4096;

SyntheticFrameOptions frameOptions(uint32_t dataOffset) {
  SyntheticFrameOptions o;
  o.width = 256;  // 256 x 128 x 4: 128 KiB of pixels, 32 whole blocks
  o.height = 128;
  o.dataOffset = dataOffset;
  return o;
}

std::vector<std::vector<uint8_t>> samplesOf(const std::string& movie) {
  AtomParser p;
  EXPECT_TRUE(p.open(movie)) << p.error();
  std::vector<std::vector<uint8_t>> bytes;
  for (const StoredSample& s : storedVideoSamples(p, movie)) bytes.push_back(readRange(s.file, s.offset, s.size));
  return bytes;
}

std::vector<uint64_t> sampleOffsets(const std::string& movie) {
  AtomParser p;
  EXPECT_TRUE(p.open(movie)) << p.error();
  std::vector<uint64_t> offsets;
  for (const StoredSample& s : storedVideoSamples(p, movie)) offsets.push_back(s.offset);
  return offsets;
}

TEST(BlockSharing, SelfContainedMovieSharesTheFramesBlocksAndOutlivesThem) {
  LoopXfs xfs;
  if (!xfs.mounted()) GTEST_SKIP() << xfs.skipReason();
  constexpr int kFrames = 12;
  const std::string seq = xfs.file("seq");
  std::filesystem::create_directories(seq);
  writeSyntheticSequence(seq, "shot.", kFrames, frameOptions(8192));
  const std::string reference = ffmpegRawVideo(seq + "/shot.%04d.dpx", "-start_number 1");
  std::vector<std::vector<uint8_t>> pixels;
  for (int i = 1; i <= kFrames; ++i) pixels.push_back(expectedPixelBytes(seq + "/" + frameName("shot.", i)));
  const uint64_t frameBytes = pixels.front().size();
  ASSERT_EQ(frameBytes % kBlock, 0u);
  ::sync();
  const uint64_t usedBefore = xfs.usedBytes();

  JobOptions o;
  o.folder = xfs.path();
  const auto movie = translate(seq + "/shot.0001.dpx", o).moviePath;
  ASSERT_TRUE(movie);
  ::sync();
  // Every sample starts on a block boundary and shares its blocks with its
  // frame: the movie took next to no space of its own.
  for (const uint64_t offset : sampleOffsets(*movie)) EXPECT_EQ(offset % kBlock, 0u) << offset;
  EXPECT_GE(sharedBytes(*movie), static_cast<int64_t>(kFrames * frameBytes));
  EXPECT_LT(xfs.usedBytes() - usedBefore, kFrames * frameBytes / 4);
  EXPECT_EQ(samplesOf(*movie), pixels);
  EXPECT_TRUE(ffmpegRawVideo(*movie) == reference);

  // Frames overwritten in place, then removed: the movie keeps its own.
  for (int i = 1; i <= kFrames; ++i) {
    const std::string frame = seq + "/" + frameName("shot.", i);
    fileio::UniqueFd fd(::open(frame.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    const std::vector<uint8_t> other(frameBytes, static_cast<uint8_t>(0x5A + i));
    ASSERT_EQ(fileio::writeAll(fd.get(), 8192, other.data(), other.size()), noErr);
  }
  ::sync();
  EXPECT_EQ(samplesOf(*movie), pixels);
  std::filesystem::remove_all(seq);
  ::sync();
  EXPECT_EQ(samplesOf(*movie), pixels);
  EXPECT_TRUE(ffmpegRawVideo(*movie) == reference);
}

TEST(BlockSharing, FlatteningAReferenceMovieSharesTheFramesBlocks) {
  LoopXfs xfs;
  if (!xfs.mounted()) GTEST_SKIP() << xfs.skipReason();
  constexpr int kFrames = 6;
  const std::string seq = xfs.file("seq");
  std::filesystem::create_directories(seq);
  writeSyntheticSequence(seq, "shot.", kFrames, frameOptions(8192));
  std::vector<std::vector<uint8_t>> pixels;
  for (int i = 1; i <= kFrames; ++i) pixels.push_back(expectedPixelBytes(seq + "/" + frameName("shot.", i)));
  const std::string reference = ffmpegRawVideo(seq + "/shot.%04d.dpx", "-start_number 1");
  JobOptions o;
  o.folder = xfs.path();
  o.reference = true;
  const auto refMovie = translate(seq + "/shot.0001.dpx", o).moviePath;
  ASSERT_TRUE(refMovie);

  for (const bool moovFirst : {true, false}) {
    SCOPED_TRACE(moovFirst ? "header first" : "header last");
    const std::string flat = xfs.file(moovFirst ? "flat1.mov" : "flat2.mov");
    Movie movie = nullptr;
    ASSERT_EQ(NewMovieFromPath(*refMovie, &movie), noErr);
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    ASSERT_EQ(NewDataReferenceFromFullPath(flat, kQTNativeDefaultPathStyle, 0, &dataRef, &dataRefType), noErr);
    const int32_t flags = flattenAddMovieToDataFork | (moovFirst ? flattenForceMovieResourceBeforeMovieData : 0);
    Movie flattened = FlattenMovieDataToDataRef(movie, flags, dataRef, dataRefType, 0, 0, createMovieFileDeleteCurFile);
    ASSERT_NE(flattened, nullptr);
    DisposeMovie(flattened);
    DisposeMovie(movie);
    DisposeHandle(dataRef);
    ::sync();
    for (const uint64_t offset : sampleOffsets(flat)) EXPECT_EQ(offset % kBlock, 0u) << offset;
    EXPECT_GE(sharedBytes(flat), static_cast<int64_t>(kFrames * pixels[0].size()));
    EXPECT_EQ(samplesOf(flat), pixels);
    EXPECT_TRUE(ffmpegRawVideo(flat) == reference);
  }
  std::filesystem::remove_all(seq);
  ::sync();
  for (const char* name : {"flat1.mov", "flat2.mov"}) {
    EXPECT_EQ(samplesOf(xfs.file(name)), pixels) << name;
    EXPECT_TRUE(ffmpegRawVideo(xfs.file(name)) == reference) << name;
  }
}

TEST(BlockSharing, UnalignedFramesAndOtherFileSystemsKeepSamplesBackToBack) {
  // Pixels at 2052: not on a block boundary, so nothing can be shared and
  // no sample is moved to one.
  LoopXfs xfs;
  TempDir local;
  std::vector<std::string> folders = {local.path()};
  if (xfs.mounted()) folders.push_back(xfs.path());
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    for (const uint32_t dataOffset : {2052u, 8192u}) {
      if (folder != local.path() && dataOffset == 8192u) continue;  // the test above
      const std::string seq = folder + "/seq" + std::to_string(dataOffset);
      std::filesystem::create_directories(seq);
      writeSyntheticSequence(seq, "shot.", 5, frameOptions(dataOffset));
      std::vector<std::vector<uint8_t>> pixels;
      for (int i = 1; i <= 5; ++i) pixels.push_back(expectedPixelBytes(seq + "/" + frameName("shot.", i)));
      JobOptions o;
      o.folder = seq;
      const auto movie = translate(seq + "/shot.0001.dpx", o).moviePath;
      ASSERT_TRUE(movie);
      const std::vector<uint64_t> offsets = sampleOffsets(*movie);
      ASSERT_EQ(offsets.size(), 5u);
      for (size_t i = 1; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], offsets[i - 1] + pixels[0].size());
      EXPECT_EQ(samplesOf(*movie), pixels);
      if (xfs.mounted() && folder == xfs.path()) {
        EXPECT_EQ(sharedBytes(*movie), 0);
      }
    }
  }
}

}  // namespace
}  // namespace translator_test
