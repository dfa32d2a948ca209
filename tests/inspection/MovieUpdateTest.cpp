// MovieInspector cases the main inspection tests leave out: an update of the
// movie's own file that can't be written whole, a movie whose sound the
// reader does not keep whole, the frame rate worked-out
// timecode counts in, the dummy timecode track as stored, and a sample whose
// file is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "inspection/MovieFixtures.h"
#include "inspection/MovieInspector.h"
#include "platform/Log.h"
#include "support/AtomParser.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

namespace {

using namespace inspecttest;
using testsupport::TempDir;

// The header an update writes is larger than the one in the file. When the
// disk fills before it is written whole, the file must still be the movie it
// was: its old header stays in force. ffmpeg puts its header last, so one
// case grows it where it stands (a track without samples) and one after
// sample data the update appends first (the timecode track's sample).
TEST(MovieUpdate, HeaderThatCantBeWrittenWholeLeavesTheMovieAsItWas) {
  struct Case {
    const char* name;
    std::function<void(MovieInspector&)> grow;
  };
  const Case cases[] = {
      {"timecode track", [](MovieInspector& m) { ASSERT_EQ(m.addDummyTimecodeTrackToMovie(), noErr); }},
      {"empty track",
       [](MovieInspector& m) {
         Track t = NewMovieTrack(m.toolboxMovie(), 64 << 16, 48 << 16, 0);
         ASSERT_NE(NewTrackMedia(t, VideoMediaType, 2500, nullptr, 0), nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp.file("m.mov");
    ASSERT_TRUE(makeFfmpegMovie(path, "25", 5));
    const auto packets = ffmpegVideoPackets(path);
    {
      MovieInspector movie(path, false);
      ASSERT_NE(movie.toolboxMovie(), nullptr);
      ASSERT_NO_FATAL_FAILURE(c.grow(movie));
      testsupport::FileSizeLimit limit(std::filesystem::file_size(path) + 100);
      EXPECT_EQ(movie.updateMovieFile(), dskFulErr);
    }
    MovieInspector again(path, false);
    if (again.toolboxMovie() == nullptr) {
      ADD_FAILURE() << "the movie can no longer be read";
      continue;
    }
    EXPECT_EQ(GetMovieTrackCount(again.toolboxMovie()), 1);
    EXPECT_FALSE(again.hasTimeCodeTrack());
    EXPECT_EQ(again.frameCount(), 5);
    EXPECT_EQ(ffmpegVideoPackets(path), packets);
  }
}

// Sound stored as more samples of one size than the reader keeps (50
// seconds of PCM at 48 kHz): the movie inspects, but a movie written from it
// would hold that sound without its samples. Flatten, save and update are
// refused; the movie's file is left as it was and no flattened file is made.
TEST(MovieUpdate, MovieWhoseSoundSamplesWereNotKeptIsNotWritten) {
  TempDir tmp;
  const std::string path = tmp.file("av.mov");
  ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=16x8:rate=1 -f lavfi -i "
                             "sine=d=50:sample_rate=48000 -t 50 -c:v r10k -c:a pcm_s16le " +
                             testsupport::shellQuote(path) + " 2>&1"),
            0);
  const auto before = testsupport::readFile(path);
  MovieInspector movie(path, false);
  ASSERT_NE(movie.toolboxMovie(), nullptr);
  EXPECT_EQ(movie.frameCount(), 50);
  LogCapture log;
  EXPECT_NE(movie.flattenToFile(tmp.file("flat.mov"), 0), noErr);
  EXPECT_FALSE(std::filesystem::exists(tmp.file("flat.mov")));
  EXPECT_NE(movie.saveToFile(tmp.file("saved.mov"), 0), noErr);
  ASSERT_EQ(movie.addDummyTimecodeTrackToMovie(), noErr);
  EXPECT_NE(movie.updateMovieFile(), noErr);
  EXPECT_TRUE(testsupport::readFile(path) == before);  // (too large to print)
  EXPECT_TRUE(log.contains("2400000 samples of one size were not read")) << testing::PrintToString(log.lines());
}

// Measured rates (time scale over the second sample's duration) snap to
// the standard rate whose range holds them; rates between the ranges, and
// the lower bound 19.5 of the gap above 15, give 29.97.
TEST(FrameRate, MeasuredRatesSnapByTheirRanges) {
  struct Case {
    TimeScale scale;  // over samples of 100 units
    Fixed rate;
  };
  TempDir tmp;
  std::filesystem::create_directories(tmp.file("frames"));
  const auto frames = makeFrames(tmp.file("frames"), 3);
  for (const Case& c : {Case{950, 0xEFC29}, Case{1200, 0xEFC29}, Case{1450, 0xEFC29}, Case{1500, 0xF0000},
                        Case{1950, 0x1DF851}, Case{2000, 0x1DF851}, Case{2700, 0x1DF851}, Case{3000, 0x1E0000},
                        Case{4000, 0x1DF851}, Case{5000, 0x320000}, Case{5500, 0x1DF851}, Case{5994, 0x3BF0A3},
                        Case{12000, 0x1DF851}}) {
    OwnMovieRecipe recipe;
    recipe.frames = frames;
    recipe.scale = c.scale;
    const std::string path = tmp.file("r" + std::to_string(c.scale) + ".mov");
    writeOwnMovie(path, recipe);
    MovieInspector movie(path, false);
    EXPECT_EQ(movie.frameRate(), c.rate) << c.scale << "/100";
  }
}

// Without a timecode track, timecode is counted at the video media's time
// scale over the opening's average duration of 100, rounded: a minute of
// frames is 25 x 60 at 2500, 30 x 60 at 2997 and 6 x 60 at 600.
// The worked-out timecode counts frames of the video's measured duration,
// not of the opening's placeholder of 100 units (which made 600-unit, 24 fps
// movies count 6 frames a second).
TEST(WorkedOutTimecode, FramesPerSecondComeFromTheMeasuredFrameDuration) {
  struct Case {
    TimeScale scale;
    TimeValue frameDuration;
    int32_t framesPerMinute;
    const char* lastFrameOfTheMinute;
  };
  TempDir tmp;
  std::filesystem::create_directories(tmp.file("frames"));
  const auto frames = makeFrames(tmp.file("frames"), 1);
  for (const Case& c : {Case{2500, 100, 25 * 60, " 00:00:59:24"}, Case{2997, 100, 30 * 60, " 00:00:59:29"},
                        Case{600, 25, 24 * 60, " 00:00:59:23"}, Case{24000, 1001, 24 * 60, " 00:00:59:23"},
                        Case{6000, 100, 60 * 60, " 00:00:59:59"}, Case{2997, 200, 15 * 60, " 00:00:59:14"}}) {
    SCOPED_TRACE(testing::Message() << c.scale << "/" << c.frameDuration);
    OwnMovieRecipe recipe;
    recipe.frames = frames;
    recipe.scale = c.scale;
    recipe.frameDuration = c.frameDuration;
    const std::string path = tmp.file("m" + std::to_string(c.scale) + "-" + std::to_string(c.frameDuration) + ".mov");
    writeOwnMovie(path, recipe);
    MovieInspector movie(path, false);
    EXPECT_EQ(movie.avgFrameDuration(), c.frameDuration);
    EXPECT_EQ(movie.inventTimecodeStringForFrameCount(c.framesPerMinute - 1, false), c.lastFrameOfTheMinute);
    EXPECT_EQ(movie.inventTimecodeStringForFrameCount(c.framesPerMinute, false), " 00:01:00:00");
  }
}

// The dummy timecode track of a 1920-pixel-wide movie as the file holds it
// after the update: 1920 x 20, disabled, silent, referred to by the video
// track, 25 frames a second of 100 units, one sample of frame 0 lasting the
// video's duration.
TEST(DummyTimecodeTrack, IsStoredAsDescribed) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.file("frames"));
  OwnMovieRecipe recipe;
  recipe.frames = makeFrames(tmp.file("frames"), 3);
  recipe.width = 1920;
  recipe.height = 2;
  const std::string path = tmp.file("wide.mov");
  writeOwnMovie(path, recipe);
  {
    MovieInspector movie(path, false);
    ASSERT_EQ(movie.addDummyTimecodeTrackToMovie(), noErr);
    EXPECT_FALSE(movie.hasTimeCodeTrack());
    ASSERT_EQ(movie.updateMovieFile(), noErr);
  }
  testsupport::AtomParser p;
  ASSERT_TRUE(p.open(path)) << p.error();
  const auto tkhd = p.find("moov/trak[2]/tkhd");
  ASSERT_TRUE(tkhd.has_value());
  EXPECT_EQ(p.u32(*tkhd, 8) & 1u, 0u);  // not enabled
  EXPECT_EQ(p.u16(*tkhd, 44), 0u);      // volume
  EXPECT_EQ(p.u32(*tkhd, 84), 1920u << 16);
  EXPECT_EQ(p.u32(*tkhd, 88), 20u << 16);
  const auto tref = p.find("moov/trak[1]/tref/tmcd");
  ASSERT_TRUE(tref.has_value());
  EXPECT_EQ(p.u32(*tref, 8), p.u32(*tkhd, 20));
  const auto desc = p.find("moov/trak[2]/mdia/minf/stbl/stsd/tmcd");
  ASSERT_TRUE(desc.has_value());
  EXPECT_EQ(p.u32(*desc, 20), uint32_t{tc24HourMax});
  EXPECT_EQ(p.u32(*desc, 24), 2500u);
  EXPECT_EQ(p.u32(*desc, 28), 100u);
  EXPECT_EQ(p.u8(*desc, 32), 25u);

  MovieInspector reopened(path, false);
  ASSERT_TRUE(reopened.hasTimeCodeTrack());
  Media tc = GetTrackMedia(GetMovieIndTrack(reopened.toolboxMovie(), 2));
  EXPECT_EQ(GetMediaSampleCount(tc), 1);
  EXPECT_EQ(GetMediaDuration(tc), 300);
  Handle sample = NewHandle(0);
  long size = 0;
  ASSERT_EQ(GetMediaSample(tc, sample, 0, &size, 0, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr), noErr);
  ASSERT_EQ(size, 4);
  EXPECT_EQ(bytes::loadBE32(*sample), 0u);
  DisposeHandle(sample);
  EXPECT_EQ(reopened.getTimecodeStringAtTime(200), "00:00:00:02");
}

// A saved movie whose original is gone: the sample can't be fetched, and
// the log says which frame and the toolbox's status.
TEST(SampleAccess, SampleWhoseFileIsGoneIsLoggedWithTheStatus) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.file("frames"));
  OwnMovieRecipe recipe;
  recipe.frames = makeFrames(tmp.file("frames"), 2);
  writeOwnMovie(tmp.file("self.mov"), recipe);
  {
    MovieInspector movie(tmp.file("self.mov"), false);
    ASSERT_EQ(movie.saveToFile(tmp.file("saved.mov"), 0), noErr);
  }
  std::filesystem::remove(tmp.file("self.mov"));
  MovieInspector saved(tmp.file("saved.mov"), false);
  ASSERT_EQ(saved.frameCount(), 2);
  LogCapture log;
  uint32_t size = 7;
  EXPECT_EQ(saved.pixelDataForFrame(1, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(log.contains("pixelDataForFrame:1 - GetMediaSample() returned error " + std::to_string(fnfErr) + "!"))
      << (log.lines().empty() ? "" : log.lines().back());
}

}  // namespace
