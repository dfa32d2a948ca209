// Self-contained movies, checked by ffprobe/ffmpeg: frames written by
// ImageMagick and ffmpeg in both byte orders and Cineon frames.
#include "TranslatorTestSupport.h"

#include "platform/FileSystem.h"

namespace translator_test {
namespace {

constexpr uint32_t kW = 40;
constexpr uint32_t kH = 30;

// shot.0001.dpx ... by ImageMagick, big-endian, each frame its own pattern.
void imageMagickSequence(const std::string& dir, int count, const std::string& timecode) {
  for (int i = 1; i <= count; ++i) {
    ASSERT_TRUE(makeDpxWithImageMagick(dir + "/" + frameName("shot.", i), kW, kH, timecode,
                                       static_cast<uint32_t>(i)));
  }
}

std::string allFramesPlanar(const std::string& dir, const std::vector<std::string>& names, bool bigEndian) {
  std::string all;
  for (const auto& n : names) all += planarFromWords(expectedPixelBytes(dir + "/" + n), bigEndian);
  return all;
}

TEST(SelfContainedMovie, ImageMagickBigEndianDecodesLikeTheFrames) {
  TempDir dir;
  imageMagickSequence(dir.path(), 5, "01:02:03:04");
  const std::string reference = ffmpegRawVideo(dir.path() + "/shot.%04d.dpx", "-start_number 1");
  ASSERT_EQ(reference.size(), size_t{5} * kW * kH * 6);

  for (const char* codec : {"R10k", "R10g"}) {
      JobOptions o;
    o.codec = FourCC(codec[0] == 'R' && codec[3] == 'k' ? "R10k" : "R10g");
    o.source = "A001";
    o.movieName = std::string("m") + codec;
    EXPECT_EQ(planFor(dir.file("shot.0003.dpx"), o).byteOrder, 1u);
    const auto movie = translate(dir.file("shot.0003.dpx"), o).moviePath;  // any frame starts the sequence
    ASSERT_TRUE(movie);

    const auto streams = probeStreams(*movie, true);
    const StreamInfo video = streamOfType(streams, "video");
    EXPECT_EQ(video.at("codec_tag_string"), codec);
    EXPECT_EQ(video.at("width"), std::to_string(kW));
    EXPECT_EQ(video.at("height"), std::to_string(kH));
    EXPECT_EQ(video.at("nb_read_frames"), "5");
    EXPECT_EQ(video.at("tag:timecode"), "01:02:03:04");
    const StreamInfo timecode = streamOfType(streams, "data");
    EXPECT_EQ(timecode.count("tag:reel_name") ? timecode.at("tag:reel_name") : "", "A001");

    EXPECT_TRUE(ffmpegRawVideo(*movie) == reference) << codec;
  }
}

// Little-endian twins: the words stay in the files' order and the 'DpxE'
// extension says so; under R10k ffmpeg then decodes the same pictures.
TEST(SelfContainedMovie, LittleEndianTwinsUnderR10k) {
  TempDir be, le;
  imageMagickSequence(be.path(), 3, "10:00:00:00");
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(toLittleEndianDpx(be.file(frameName("shot.", i)), le.file(frameName("shot.", i))));
  const std::string reference = ffmpegRawVideo(be.path() + "/shot.%04d.dpx", "-start_number 1");
  const std::string leByFfmpeg = ffmpegRawVideo(le.path() + "/shot.%04d.dpx", "-start_number 1");
  ASSERT_EQ(reference.size(), size_t{3} * kW * kH * 6);
  EXPECT_TRUE(leByFfmpeg == reference);

  EXPECT_EQ(planFor(le.file("shot.0001.dpx")).byteOrder, 0u);
  const auto movie = translate(le.file("shot.0001.dpx")).moviePath;
  ASSERT_TRUE(movie);
  const StreamInfo video = streamOfType(probeStreams(*movie, true), "video");
  EXPECT_EQ(video.at("codec_tag_string"), "R10k");
  EXPECT_EQ(video.at("nb_read_frames"), "3");
  EXPECT_EQ(video.at("tag:timecode"), "10:00:00:00");  // a little-endian DPX still has its timecode
  EXPECT_TRUE(ffmpegRawVideo(*movie) == reference);

  // The samples hold the little-endian words unchanged.
  AtomParser p;
  ASSERT_TRUE(p.open(*movie)) << p.error();
  const auto samples = storedVideoSamples(p, *movie);
  ASSERT_EQ(samples.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(readRange(samples[i].file, samples[i].offset, samples[i].size),
              expectedPixelBytes(le.file(frameName("shot.", static_cast<int>(i) + 1))));
  }
}

// ffmpeg's own DPX frames (pixel data at 1664, no timecode) in both orders.
TEST(SelfContainedMovie, FfmpegFramesBothOrders) {
  for (bool bigEndian : {true, false}) {
    TempDir dir;
    for (int i = 1; i <= 4; ++i) {
      ASSERT_TRUE(makeDpxWithFfmpeg(dir.file(frameName("f", i)), 48, 32, bigEndian, static_cast<uint32_t>(i * 7)));
    }
    const std::string reference = ffmpegRawVideo(dir.path() + "/f%04d.dpx", "-start_number 1");
    ASSERT_EQ(reference.size(), size_t{4} * 48 * 32 * 6);
      const auto movie = translate(dir.file("f0002.dpx")).moviePath;
    ASSERT_TRUE(movie);
    const auto streams = probeStreams(*movie, true);
    const StreamInfo video = streamOfType(streams, "video");
    EXPECT_EQ(video.at("nb_read_frames"), "4");
    EXPECT_EQ(video.at("width"), "48");
    EXPECT_TRUE(ffmpegRawVideo(*movie) == reference) << bigEndian;
    // ffmpeg writes no timecode: the movie has the video track only.
    EXPECT_EQ(streams.size(), 1u);
    EXPECT_EQ(video.count("tag:timecode"), 0u);
  }
}

// Cineon frames: no reader of ours decides the expected picture; it comes
// from the frames' own words, decoded by the rule of the 10-bit RGB codec.
TEST(SelfContainedMovie, CineonFrames) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 1; i <= 3; ++i) {
    names.push_back(frameName("scan_", i, ".cin"));
    ASSERT_TRUE(makeCineonWithImageMagick(dir.file(names.back()), kW, kH, static_cast<uint32_t>(i)));
  }
  EXPECT_EQ(planFor(dir.file(names[0])).fileCode, kCineonFrameFile);
  const auto movie = translate(dir.file(names[0])).moviePath;
  ASSERT_TRUE(movie);
  const auto streams = probeStreams(*movie, true);
  const StreamInfo video = streamOfType(streams, "video");
  EXPECT_EQ(video.at("codec_tag_string"), "R10k");
  EXPECT_EQ(video.at("width"), std::to_string(kW));
  EXPECT_EQ(video.at("height"), std::to_string(kH));
  EXPECT_EQ(video.at("nb_read_frames"), "3");
  EXPECT_EQ(streams.size(), 1u);  // Cineon has no timecode
  EXPECT_TRUE(ffmpegRawVideo(*movie) == allFramesPlanar(dir.path(), names, true));
}

TEST(SelfContainedMovie, ProgressAndCancel) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 16;
  o.height = 8;
  o.timecode = 0x01000000;
  writeSyntheticSequence(dir.path(), "c.", 6, o);

  {  // Every frame reported before it is added, out of N - 1.
      RecordingCallback cb;
    JobOptions jo;
    jo.callback = &cb;
    const TranslationOutcome outcome = translate(dir.file("c.0001.dpx"), jo);
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t i = 0; i < 6; ++i) expected.emplace_back(i, 5);
    EXPECT_EQ(cb.dpxCounts, expected);
    EXPECT_EQ(cb.cancelQuestions, 6);
    EXPECT_EQ(outcome.status, noErr);
    EXPECT_EQ(outcome.framesInMovie, 6);
    EXPECT_FALSE(outcome.stoppedByRequest);
    EXPECT_TRUE(outcome.frameLoopStop.empty());
  }
  for (int k : {1, 3}) {  // a cancel answered after frame k leaves k frames
      RecordingCallback cb;
    cb.cancelAfter = k;
    JobOptions jo;
    jo.callback = &cb;
    jo.movieName = "cancel" + std::to_string(k);
    const TranslationOutcome outcome = translate(dir.file("c.0004.dpx"), jo);
    const auto movie = outcome.moviePath;
    ASSERT_TRUE(movie);
    EXPECT_EQ(cb.dpxCounts.size(), static_cast<size_t>(k));
    EXPECT_TRUE(outcome.stoppedByRequest);
    EXPECT_EQ(outcome.framesInMovie, k);
    EXPECT_EQ(outcome.framesFound, 6);
    EXPECT_TRUE(outcome.movieFile.placed);  // stopped by the user: the movie takes its path
    const auto streams = probeStreams(*movie, true);
    EXPECT_EQ(streamOfType(streams, "video").at("nb_read_frames"), std::to_string(k));
    // The timecode track spans the frames that were added.
    AtomParser p;
    ASSERT_TRUE(p.open(*movie)) << p.error();
    const auto tcRuns = p.stts("moov/trak[2]/mdia/minf/stbl");
    ASSERT_EQ(tcRuns.size(), 1u);
    EXPECT_EQ(tcRuns[0].second, static_cast<uint32_t>(k * 100));
    EXPECT_EQ(p.u32(*p.find("moov/mvhd"), 24), static_cast<uint32_t>(k * 100));
  }
}

// A frame that goes missing, changes size, or can't be read ends the movie
// before it, with a line naming the frame; the frames before it stay.
TEST(SelfContainedMovie, FailingFrameEndsTheMovieBeforeIt) {
  SyntheticFrameOptions o;
  o.width = 16;
  o.height = 8;
  struct Case {
    std::string label;
    std::function<void(const TempDir&)> spoilFrame3;  // applied before frame index 2 is added
    std::string message;
  };
  const std::vector<Case> cases = {
      {"removed after listing", [](const TempDir& d) { std::remove(d.file("s.0003.dpx").c_str()); },
       "Error creating MyDPXFile #2 in addVideoFramesToMedia:"},
      {"other size",
       [&](const TempDir& d) {
         SyntheticFrameOptions big = o;
         big.width = 20;
         writeSyntheticDpx(d.file("s.0003.dpx"), big);
       },
       "Frame #2 (%) is 20x8, not 16x8 like the sequence's first frame; the movie ends before it"},
      {"pixel data cut short",
       [&](const TempDir& d) {
         SyntheticFrameOptions cut = o;
         cut.fileSize = 8192 + 100;  // passes the reader's size test, not the read
         writeSyntheticDpx(d.file("s.0003.dpx"), cut);
       },
       "Frame #2 (%) is shorter than its header says; the movie ends before it"},
      {"other byte order",
       [&](const TempDir& d) {
         SyntheticFrameOptions le = o;
         le.bigEndian = false;
         writeSyntheticDpx(d.file("s.0003.dpx"), le);
       },
       "Frame #2 (%) has another byte order than the sequence's first frame; the movie ends before it"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeSyntheticSequence(dir.path(), "s.", 5, o);
      RecordingCallback cb;
    cb.beforeFrame = [&](int32_t frame) {
      if (frame == 2) c.spoilFrame3(dir);
    };
    JobOptions jo;
    jo.callback = &cb;
    LogCapture log;
    const TranslationOutcome outcome = translate(dir.file("s.0001.dpx"), jo);
    const auto movie = outcome.moviePath;
    ASSERT_TRUE(movie) << c.label;
    std::string message = c.message;
    if (const auto pct = message.find('%'); pct != std::string::npos) message.replace(pct, 1, dir.file("s.0003.dpx"));
    EXPECT_TRUE(log.contains(message)) << c.label << "\n" << ::testing::PrintToString(log.lines());
    EXPECT_EQ(outcome.framesInMovie, 2) << c.label;
    EXPECT_EQ(outcome.frameLoopStop.rfind("s.0003.dpx ", 0), 0u) << c.label << ": " << outcome.frameLoopStop;
    EXPECT_FALSE(outcome.stoppedByRequest);
    const auto streams = probeStreams(*movie, true);
    EXPECT_EQ(streamOfType(streams, "video").at("nb_read_frames"), "2") << c.label;
    AtomParser p;
    ASSERT_TRUE(p.open(*movie)) << p.error();
    const auto samples = storedVideoSamples(p, *movie);
    ASSERT_EQ(samples.size(), 2u) << c.label;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(readRange(samples[i].file, samples[i].offset, samples[i].size),
                expectedPixelBytes(dir.file(frameName("s.", i + 1))))
          << c.label;
    }
  }
}

// The movie never overwrites one of its own frames; a file at the movie's
// path that is no frame is replaced.
TEST(SelfContainedMovie, ReplacesAMovieButNeverAFrame) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 8;
  o.height = 4;
  writeSyntheticSequence(dir.path(), "shot", 2, o);
  writeSyntheticDpx(dir.file("shot_.mov"), o);  // a frame of the sequence under the movie's name
  const std::vector<uint8_t> frameBytes = readFile(dir.file("shot_.mov"));

  LogCapture log;
  const TranslationOutcome refused = translate(dir.file("shot0001.dpx"));
  EXPECT_FALSE(refused.moviePath.has_value());
  EXPECT_EQ(refused.status, kMovieWouldReplaceFrameErr);
  EXPECT_EQ(refused.framesFound, 3);
  EXPECT_FALSE(refused.movieFileCreated);
  EXPECT_EQ(readFile(dir.file("shot_.mov")), frameBytes);
  EXPECT_TRUE(log.contains("Movie file " + dir.file("shot_.mov") +
                           " would replace a frame of its own sequence; no movie written"));

  // Another spelling of the same folder changes nothing.
  JobOptions jo;
  jo.folder = dir.path() + "/./";
  EXPECT_FALSE(translate(dir.file("shot0001.dpx"), jo).moviePath.has_value());
  EXPECT_EQ(readFile(dir.file("shot_.mov")), frameBytes);

  // An old movie (no frame) at the path is replaced whole.
  std::remove(dir.file("shot_.mov").c_str());
  writeFile(dir.file("shot_.mov"), std::vector<uint8_t>(100000, 0xAB));
  const auto movie = translate(dir.file("shot0001.dpx")).moviePath;
  ASSERT_TRUE(movie);
  const std::vector<uint8_t> written = readFile(*movie);
  EXPECT_LT(written.size(), 100000u);
  EXPECT_EQ(streamOfType(probeStreams(*movie, true), "video").at("nb_read_frames"), "2");
}

// Jobs in turn: nothing of one reaches the next.
TEST(SelfContainedMovie, JobsInTurn) {
  TempDir dpx, cin;
  SyntheticFrameOptions o;
  o.width = 8;
  o.height = 4;
  o.timecode = 0x00595900;
  writeSyntheticSequence(dpx.path(), "d.", 3, o);
  for (int i = 1; i <= 2; ++i) writeSyntheticCineon(cin.file(frameName("c.", i, ".cin")), o);

  EXPECT_EQ(planFor(dpx.file("d.0001.dpx")).startTimecode, 0x00595900u);
  const auto first = translate(dpx.file("d.0001.dpx")).moviePath;
  ASSERT_TRUE(first);
  EXPECT_EQ(probeStreams(*first).size(), 2u);

  EXPECT_EQ(planFor(cin.file("c.0001.cin")).startTimecode, kNoTimecode);
  const auto second = translate(cin.file("c.0001.cin")).moviePath;
  ASSERT_TRUE(second);
  const auto streams = probeStreams(*second, true);
  EXPECT_EQ(streams.size(), 1u);  // a Cineon sequence after a DPX one has no timecode
  EXPECT_EQ(streamOfType(streams, "video").at("nb_read_frames"), "2");
}

}  // namespace
}  // namespace translator_test
