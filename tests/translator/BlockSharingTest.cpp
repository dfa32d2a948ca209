// Self-contained and flattened movies on a file system whose files share
// blocks (XFS with reflink, loop-mounted; skipped without root): the samples
// share the frames' blocks, ffmpeg decodes the movie to the frames' pixels,
// whatever the pixel offset, ffmpeg decodes the movie to the frames' pixels,
// and the movie stays as it was when the frames are overwritten or removed.
// Elsewhere the samples stay back to back, but for large ones, which start
// on a page.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "TranslatorTestSupport.h"
#include "platform/FileIO.h"
#include "support/LoopMount.h"

namespace translator_test {
namespace {

// Frame sequences are turned into movies here, and the tests check where the sample bytes lie and
// how many blocks they share with the frames. The expected pixels, and in the first two tests an
// ffmpeg decode of the frames, are taken before any frame is overwritten or deleted, because
// afterwards nothing is left to compare with. The two helpers parse the movie anew on each call,
// so they report what the file holds at that moment. In the first two tests a sync comes before
// used space or sharing is measured.
constexpr uint64_t kBlock = 4096;

// The tests vary only the data offset: 8192 is two whole blocks of 4096, so the pixels start on a
// boundary, while 2052 falls inside the first block and cannot line up.
SyntheticFrameOptions frameOptions(uint32_t dataOffset) {
  SyntheticFrameOptions o;
  o.width = 256;  // 256 x 128 x 4: 128 KiB of pixels, 32 whole blocks
  o.height = 128;
  o.dataOffset = dataOffset;
  return o;
}

// Each sample is read from the file the parser names for it, so the bytes come from wherever the
// movie says its data lies. The open is checked with EXPECT because gtest's fatal assertions work
// only in functions that return void.
std::vector<std::vector<uint8_t>> samplesOf(const std::string& movie) {
  AtomParser p;
  EXPECT_TRUE(p.open(movie)) << p.error();
  std::vector<std::vector<uint8_t>> bytes;
  for (const StoredSample& s : storedVideoSamples(p, movie)) bytes.push_back(readRange(s.file, s.offset, s.size));
  return bytes;
}

// The offsets keep the order of the samples, which the back-to-back test needs when it compares
// neighbours.
std::vector<uint64_t> sampleOffsets(const std::string& movie) {
  AtomParser p;
  EXPECT_TRUE(p.open(movie)) << p.error();
  std::vector<uint64_t> offsets;
  for (const StoredSample& s : storedVideoSamples(p, movie)) offsets.push_back(s.offset);
  return offsets;
}

// Where the pixel data start: ffmpeg's frames (1664), the DPX header's own
// size (2048, what most scanners write), ImageMagick's (8192).
struct Layout {
  const char* what;
  uint32_t dataOffset;
  bool ffmpeg;  // frames written by ffmpeg rather than the synthetic writer
};
constexpr Layout kLayouts[] = {
    {"ffmpeg, pixels at 1664", 1664, true},
    {"pixels at 2048", 2048, false},
    {"pixels at 8192", 8192, false},
};

// frames frames of 1024 x 512 (2 MiB of pixels each, about a 2K frame's
// sixth) in folder, laid out as
// asked; answers their pixel bytes.
std::vector<std::vector<uint8_t>> writeFrames(const std::string& folder, const Layout& layout, int frames) {
  std::filesystem::create_directories(folder);
  std::vector<std::vector<uint8_t>> pixels;
  for (int i = 1; i <= frames; ++i) {
    const std::string path = folder + "/" + frameName("shot.", i);
    if (layout.ffmpeg) {
      EXPECT_TRUE(makeDpxWithFfmpeg(path, 1024, 512, true, static_cast<uint32_t>(i)));
    } else {
      SyntheticFrameOptions o = frameOptions(layout.dataOffset);
      o.width = 1024;
      o.height = 512;
      o.seed = static_cast<uint32_t>(i);
      writeSyntheticDpx(path, o);
    }
    pixels.push_back(expectedPixelBytes(path));
  }
  return pixels;
}

// Overwrites every frame's pixels in place.
void overwriteFrames(const std::string& folder, const Layout& layout, int frames, uint64_t frameBytes) {
  for (int i = 1; i <= frames; ++i) {
    const std::string frame = folder + "/" + frameName("shot.", i);
    fileio::UniqueFd fd(::open(frame.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    const std::vector<uint8_t> other(frameBytes, static_cast<uint8_t>(0x5A + i));
    ASSERT_EQ(fileio::writeAll(fd.get(), layout.dataOffset, other.data(), other.size()), noErr);
  }
  ::sync();
}

TEST(BlockSharing, SelfContainedMovieSharesTheFramesBlocksAtAnyPixelOffsetAndOutlivesThem) {
  LoopXfs xfs;
  if (!xfs.mounted()) GTEST_SKIP() << xfs.skipReason();
  constexpr int kFrames = 8;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    const std::string seq = xfs.file("seq");
    const std::vector<std::vector<uint8_t>> pixels = writeFrames(seq, layout, kFrames);
    ASSERT_EQ(expectedPixelBytes(seq + "/shot.0001.dpx").size(), pixels.front().size());
    ASSERT_EQ(readRange(seq + "/shot.0001.dpx", 0, 4096).size(), 4096u);
    const std::string reference = ffmpegRawVideo(seq + "/shot.%04d.dpx", "-start_number 1");
    ASSERT_FALSE(reference.empty());
    const uint64_t frameBytes = pixels.front().size();
    ::sync();
    const uint64_t usedBefore = xfs.usedBytes();

    JobOptions o;
    o.folder = xfs.path();
    const auto movie = translate(seq + "/shot.0001.dpx", o).moviePath;
    ASSERT_TRUE(movie);
    ::sync();
    // Every sample lies as far past a block boundary as its pixels do in
    // their frame and shares its blocks with the frame: the movie took less
    // than 1% of the frames' size of its own.
    for (const uint64_t offset : sampleOffsets(*movie)) EXPECT_EQ(offset % kBlock, layout.dataOffset % kBlock) << offset;
    EXPECT_GE(sharedBytes(*movie), static_cast<int64_t>(kFrames * frameBytes));
    EXPECT_LT(xfs.usedBytes() - usedBefore, kFrames * frameBytes / 100);
    EXPECT_EQ(samplesOf(*movie), pixels);
    EXPECT_TRUE(ffmpegRawVideo(*movie) == reference);

    // Frames overwritten in place, then removed: the movie keeps its own.
    overwriteFrames(seq, layout, kFrames, frameBytes);
    EXPECT_EQ(samplesOf(*movie), pixels);
    EXPECT_TRUE(ffmpegRawVideo(*movie) == reference);
    std::filesystem::remove_all(seq);
    ::sync();
    EXPECT_EQ(samplesOf(*movie), pixels);
    EXPECT_TRUE(ffmpegRawVideo(*movie) == reference);
    std::filesystem::remove(*movie);
  }
}

TEST(BlockSharing, FlatteningAReferenceMovieSharesTheFramesBlocksAtAnyPixelOffset) {
  LoopXfs xfs;
  if (!xfs.mounted()) GTEST_SKIP() << xfs.skipReason();
  constexpr int kFrames = 6;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    const std::string seq = xfs.file("seq");
    const std::vector<std::vector<uint8_t>> pixels = writeFrames(seq, layout, kFrames);
    const uint64_t frameBytes = pixels.front().size();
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
      ::sync();
      const uint64_t usedBefore = xfs.usedBytes();
      Movie flattened =
          FlattenMovieDataToDataRef(movie, flags, dataRef, dataRefType, 0, 0, createMovieFileDeleteCurFile);
      ASSERT_NE(flattened, nullptr);
      DisposeMovie(flattened);
      DisposeMovie(movie);
      DisposeHandle(dataRef);
      ::sync();
      for (const uint64_t offset : sampleOffsets(flat)) EXPECT_EQ(offset % kBlock, layout.dataOffset % kBlock) << offset;
      EXPECT_GE(sharedBytes(flat), static_cast<int64_t>(kFrames * frameBytes));
      EXPECT_LT(xfs.usedBytes() - usedBefore, kFrames * frameBytes / 100);
      EXPECT_EQ(samplesOf(flat), pixels);
      EXPECT_TRUE(ffmpegRawVideo(flat) == reference);
    }
    overwriteFrames(seq, layout, kFrames, frameBytes);
    std::filesystem::remove_all(seq);
    ::sync();
    for (const char* name : {"flat1.mov", "flat2.mov"}) {
      EXPECT_EQ(samplesOf(xfs.file(name)), pixels) << name;
      EXPECT_TRUE(ffmpegRawVideo(xfs.file(name)) == reference) << name;
      std::filesystem::remove(xfs.file(name));
    }
    std::filesystem::remove(*refMovie);
  }
}

TEST(BlockSharing, WhereNoBlocksAreSharedSamplesStayBackToBack) {
  // A file system that shares no blocks, and XFS made without reflink (the
  // first clone finds out): the samples follow one another as they always
  // did, whatever the pixel offset.
  LoopXfs xfs(300, false);
  TempDir local;
  std::vector<std::string> folders = {local.path()};
  if (xfs.mounted()) folders.push_back(xfs.path());
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    for (const uint32_t dataOffset : {2052u, 2048u, 8192u}) {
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
      if (folder != local.path()) {
        EXPECT_EQ(sharedBytes(*movie), 0);
      }
    }
  }
}

// Samples of 1 MiB or more that are copied start on a 4 KiB page (the
// padding before each a hole inside 'mdat'), wherever their pixels lie in
// the frame; smaller ones stay back to back (the test above).
TEST(BlockSharing, LargeCopiedSamplesStartOnAPage) {
  TempDir local;
  for (const uint32_t dataOffset : {1664u, 2052u, 8192u}) {
    SCOPED_TRACE(dataOffset);
    const std::string seq = local.path() + "/seq" + std::to_string(dataOffset);
    std::filesystem::create_directories(seq);
    SyntheticFrameOptions o = frameOptions(dataOffset);
    o.width = 512;  // 512 x 513 x 4: just over 1 MiB, not a whole number of pages
    o.height = 513;
    writeSyntheticSequence(seq, "shot.", 4, o);
    std::vector<std::vector<uint8_t>> pixels;
    for (int i = 1; i <= 4; ++i) pixels.push_back(expectedPixelBytes(seq + "/" + frameName("shot.", i)));
    JobOptions jo;
    jo.folder = seq;
    const auto movie = translate(seq + "/shot.0001.dpx", jo).moviePath;
    ASSERT_TRUE(movie);
    const std::vector<uint64_t> offsets = sampleOffsets(*movie);
    ASSERT_EQ(offsets.size(), 4u);
    for (size_t i = 0; i < offsets.size(); ++i) {
      EXPECT_EQ(offsets[i] % kBlock, 0u) << offsets[i];
      if (i > 0) {
        EXPECT_LT(offsets[i] - offsets[i - 1] - pixels[0].size(), kBlock);
      }
    }
    EXPECT_EQ(samplesOf(*movie), pixels);
    EXPECT_TRUE(ffmpegRawVideo(*movie) == ffmpegRawVideo(seq + "/shot.%04d.dpx", "-start_number 1"));
  }
}

}  // namespace
}  // namespace translator_test
