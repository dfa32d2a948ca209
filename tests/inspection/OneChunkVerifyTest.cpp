// A chunk may hold any number of samples (a small crafted file can claim
// millions): verify reads each of them where the chunk's running offset
// puts it, and pairs each with its own manifest line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspection/MovieVerification.h"
#include "platform/ByteOrder.h"
#include "platform/Digest.h"
#include "support/TempDir.h"
#include "toolbox/Toolbox.h"
#include "toolbox/WriterFixtures.h"
#include "translator/FrameManifest.h"

namespace {

// n samples of one to three bytes each (sizes vary, so an offset taken from
// the wrong sample gives the wrong bytes), all in one chunk.
std::vector<std::vector<uint8_t>> writeOneChunkMovie(const std::string& path, uint32_t n) {
  std::vector<std::vector<uint8_t>> samples(n);
  std::vector<uint8_t> all;
  for (uint32_t i = 0; i < n; ++i) {
    samples[i].assign(1 + i % 3, 0);
    for (size_t b = 0; b < samples[i].size(); ++b) samples[i][b] = static_cast<uint8_t>((i * 7 + b * 13) % 256);
    all.insert(all.end(), samples[i].begin(), samples[i].end());
  }
  DataHandler dh = nullptr;
  Movie movie = nullptr;
  EXPECT_EQ(writertest::createMovieAt(path, &dh, &movie), noErr);
  Track track = NewMovieTrack(movie, 8 << 16, 4 << 16, 0);
  Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
  ImageDescriptionHandle desc = writertest::r10kDescription(8, 4);
  // Samples of three sizes in turn: one call per size run would make many
  // chunks, so the whole run goes in as one sample first and the sizes are
  // set afterwards, as a crafted size table would have them.
  Handle h = writertest::handleWith(all);
  EXPECT_EQ(AddMediaSample(media, h, 0, all.size(), 1, writertest::asSample(desc), 1, 0, nullptr), noErr);
  DisposeHandle(h);
  DisposeHandle(AsHandle(desc));
  media->sampleSizes.clear();
  for (const auto& s : samples) media->sampleSizes.push_back(static_cast<uint32_t>(s.size()));
  media->chunks.back().sampleCount = n;
  media->chunks.back().byteSize = all.size();
  media->timeToSample = {{n, 1}};
  EXPECT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000), noErr);
  EXPECT_EQ(AddMovieToStorage(movie, dh), noErr);
  EXPECT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(movie);
  return samples;
}

TEST(OneChunkVerify, EverySampleOfAHugeChunkPairsWithItsLine) {
  testsupport::TempDir dir;
  constexpr uint32_t kSamples = 200000;
  const std::string movie = dir.file("one-chunk.mov");
  const auto samples = writeOneChunkMovie(movie, kSamples);
  fixity::FrameManifest manifest;
  manifest.algorithm = fixity::DigestAlgorithm::xxh128;
  manifest.movieName = "one-chunk.mov";
  manifest.codec = "R10k";
  manifest.width = 8;
  manifest.height = 4;
  for (uint32_t i = 0; i < kSamples; ++i) {
    manifest.entries.push_back(
        {*fixity::FrameChecksum::fromHex(fixity::digestHex(manifest.algorithm, samples[i].data(), samples[i].size())),
         int64_t{i} + 1, "f." + std::to_string(i + 1) + ".dpx"});
  }
  // One line changed far into the chunk, and one taken out after it.
  manifest.entries[150000].checksum = fixity::FrameChecksum{};
  manifest.entries.erase(manifest.entries.begin() + 170000);
  std::string problem;
  ASSERT_TRUE(fixity::writeManifest(manifest, dir.file("one-chunk.mov.xxh128"), &problem)) << problem;

  fixity::VerifyRequest request;
  request.moviePath = movie;
  const fixity::VerifyReport report = fixity::VerifyMovie(request);
  ASSERT_EQ(report.failure, "");
  EXPECT_EQ(report.samples, kSamples);
  EXPECT_EQ(report.frames, kSamples);
  EXPECT_EQ(report.verified, kSamples - 2);
  ASSERT_EQ(report.problems.size(), 2u);
  EXPECT_EQ(report.problems[0].frame, 150001);
  EXPECT_EQ(report.problems[0].problem, "checksum differs");
  EXPECT_EQ(report.problems[1].frame, 170001);
  EXPECT_EQ(report.problems[1].sample, 170001);
  EXPECT_EQ(report.problems[1].problem, "not in the manifest");
}

}  // namespace
