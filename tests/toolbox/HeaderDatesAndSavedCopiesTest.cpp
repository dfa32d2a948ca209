// Movie, track and media headers dated past 2040 (64-bit times), and a movie
// saved referring to its media while some of its samples are still in
// memory: both read right by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/AtomParser.h"
#include "support/TempDir.h"
#include "toolbox/MovieModel.h"
#include "toolbox/WriterFixtures.h"

using namespace writertest;
using testsupport::AtomParser;

namespace {

constexpr uint16_t kW = 8;
constexpr uint16_t kH = 4;
constexpr uint32_t kFrame = kW * kH * 4;

void writeMovie(const std::string& path, uint32_t frames, uint64_t when = 0) {
  writeFrameMovie(path, kW, kH, frames, when);
}

}  // namespace

TEST(HeaderDates, PastTheYear2040TrackAndMediaHeadersTakeVersion1Times) {
  std::tm day{};
  day.tm_year = 2041 - 1900;
  day.tm_mon = 2;
  day.tm_mday = 1;
  const uint64_t when = static_cast<uint64_t>(::timegm(&day)) + kSecondsFrom1904To1970;
  ASSERT_GT(when, 0xFFFFFFFFull);
  testsupport::TempDir dir;
  const std::string path = dir.file("late.mov");
  writeMovie(path, 2, when);

  AtomParser p;
  ASSERT_TRUE(p.open(path)) << p.error();
  for (const char* header : {"moov/mvhd", "moov/trak/tkhd", "moov/trak/mdia/mdhd"}) {
    const auto atom = p.find(header);
    ASSERT_TRUE(atom) << header;
    EXPECT_EQ(p.u32(*atom, 8) >> 24, 1u) << header;  // version 1
    EXPECT_EQ(p.u64(*atom, 12), when) << header;      // creation
    EXPECT_EQ(p.u64(*atom, 20), when) << header;      // modification
  }
  const auto tkhd = p.find("moov/trak/tkhd");
  EXPECT_EQ(p.u32(*tkhd, 28), 1u);   // track ID after the two 64-bit times
  EXPECT_EQ(p.u64(*tkhd, 36), 40u);  // 64-bit duration
  const auto mdhd = p.find("moov/trak/mdia/mdhd");
  EXPECT_EQ(p.u32(*mdhd, 28), 600u);  // time scale
  EXPECT_EQ(p.u64(*mdhd, 32), 40u);

  const auto probe = ffprobe(path);
  EXPECT_EQ(probe["format"]["tags"]["creation_time"], "2041-03-01T00:00:00.000000Z");
  ASSERT_FALSE(probe["streams"].empty());
  EXPECT_EQ(probe["streams"][0]["tags"]["creation_time"], "2041-03-01T00:00:00.000000Z");
  EXPECT_EQ(probe["streams"][0]["nb_read_frames"], "2");
  EXPECT_EQ(ffmpegDecode(path), expectedPlanarFrames(kW, kH, 2));
}

TEST(SavedReferringToMedia, AMediaWithSamplesKeptInMemoryIsSavedWholeIntoTheNewFile) {
  testsupport::TempDir dir;
  const std::string original = dir.file("original.mov");
  writeMovie(original, 2);

  // Opened for reading, a third frame added: it has no file yet.
  Movie movie = nullptr;
  ASSERT_EQ(NewMovieFromPath(original, &movie), noErr);
  Track track = GetMovieIndTrack(movie, 1);
  Media media = GetTrackMedia(track);
  ImageDescriptionHandle desc = r10kDescription(kW, kH);
  Handle frame = handleWith(frameBytes(kW, kH, 2));
  const TimeValue end = GetMediaDuration(media);
  ASSERT_EQ(AddMediaSample(media, frame, 0, kFrame, 20, asSample(desc), 1, 0, nullptr), noErr);
  DisposeHandle(frame);
  DisposeHandle(AsHandle(desc));
  ASSERT_EQ(InsertMediaIntoTrack(track, GetTrackDuration(track), end, 20, 0x00010000), noErr);

  const std::string saved = dir.file("saved.mov");
  Handle ref = dataRefFor(saved);
  DataHandler dh = nullptr;
  ASSERT_EQ(CreateMovieStorage(ref, AliasDataHandlerSubType, 0, smSystemScript, createMovieFileDeleteCurFile, &dh,
                               nullptr),
            noErr);
  DisposeHandle(ref);
  ASSERT_EQ(AddMovieToStorageReferencingMedia(movie, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(movie);

  // The media with a sample in memory is saved whole: all three frames in
  // the new file (ffmpeg follows one data reference per track), the
  // original's frames copied from it.
  EXPECT_EQ(ffmpegDecode(saved), expectedPlanarFrames(kW, kH, 3));
  AtomParser p;
  ASSERT_TRUE(p.open(saved)) << p.error();
  const std::string stbl = "moov/trak/mdia/minf/stbl";
  const auto offsets = p.chunkOffsets(stbl);
  ASSERT_FALSE(offsets.empty());
  std::vector<uint8_t> stored;
  for (uint32_t k = 0; k < 3; ++k) {
    const auto f = frameBytes(kW, kH, k);
    stored.insert(stored.end(), f.begin(), f.end());
  }
  EXPECT_EQ(p.fileBytes(offsets[0], 3 * kFrame), stored);

  // And the toolbox reads the same frames back.
  Movie back = nullptr;
  ASSERT_EQ(NewMovieFromPath(saved, &back), noErr);
  Media backMedia = GetTrackMedia(GetMovieIndTrack(back, 1));
  ASSERT_EQ(GetMediaSampleCount(backMedia), 3);
  for (TimeValue t = 0; t < 3; ++t) {
    Handle h = NewHandle(0);
    long size = 0;
    ASSERT_EQ(GetMediaSample(backMedia, h, 0, &size, t * 20, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr),
              noErr);
    EXPECT_EQ(std::vector<uint8_t>(*h, *h + size), frameBytes(kW, kH, static_cast<uint32_t>(t))) << t;
    DisposeHandle(h);
  }
  DisposeMovie(back);
}
