// Reference movies: each sample read back through its own data reference
// must be its frame's pixel data, and the movie holds no pixel bytes.
#include "TranslatorTestSupport.h"
#include "toolbox/MovieModel.h"
#include "translator/FrameSamples.h"

namespace translator_test {
namespace {

// Checks every sample against its frame, by name, in order.
void expectSamplesAreFrames(const std::string& movie, const std::string& dir, const std::vector<std::string>& names) {
  AtomParser p;
  ASSERT_TRUE(p.open(movie)) << p.error();
  const auto samples = storedVideoSamples(p, movie);
  ASSERT_EQ(samples.size(), names.size());
  const std::vector<uint8_t> movieBytes = readFile(movie);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string framePath = dir + "/" + names[i];
    EXPECT_EQ(samples[i].file, framePath) << i;
    const std::vector<uint8_t> pixels = expectedPixelBytes(framePath);
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(readRange(samples[i].file, samples[i].offset, samples[i].size), pixels) << i;
    // None of the frame's pixel bytes went into the movie.
    EXPECT_FALSE(containsBytes(movieBytes, std::vector<uint8_t>(pixels.begin(), pixels.begin() + 64))) << i;
  }
}

TEST(ReferenceMovie, ImageMagickFramesReadThroughTheirReferences) {
  TempDir dir, out;
  std::vector<std::string> names;
  for (int i = 1; i <= 4; ++i) {
    names.push_back(frameName("shot.", i));
    ASSERT_TRUE(makeDpxWithImageMagick(dir.file(names.back()), 40, 30, "01:00:00:00", static_cast<uint32_t>(i)));
  }
  JobOptions jo;
  jo.reference = true;
  jo.folder = out.path();  // the movie apart from its frames
  jo.source = "R1";
  RecordingCallback cb;
  jo.callback = &cb;
  const TranslationOutcome outcome = translate(dir.file("shot.0002.dpx"), jo);
  const auto movie = outcome.moviePath;
  ASSERT_TRUE(movie);
  EXPECT_EQ(outcome.framesInMovie, 4);
  EXPECT_TRUE(cb.dpxCounts.empty());  // reference movies report no progress
  EXPECT_EQ(cb.cancelQuestions, 0);
  expectSamplesAreFrames(*movie, dir.path(), names);

  // One data reference and one description per frame, the i-th naming the i-th.
  AtomParser p;
  ASSERT_TRUE(p.open(*movie));
  const auto stsd = p.children(*p.find(kVideoStbl + "/stsd"));
  ASSERT_EQ(stsd.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p.u16(stsd[i], 48), 1u);  // frame count of a referenced sample's description
    EXPECT_EQ(p.u16(stsd[i], 14), i + 1);
  }
  EXPECT_EQ(p.children(*p.find("moov/trak[1]/mdia/minf/dinf/dref")).size(), 4u);
  EXPECT_EQ(p.chunkOffsets(kVideoStbl), std::vector<uint64_t>(4, 8192));  // ImageMagick's data offset
  EXPECT_LT(readFile(*movie).size(), 40u * 30 * 4);

  // ffprobe sees the same structure as for a self-contained movie.
  const auto streams = probeStreams(*movie);
  const StreamInfo video = streamOfType(streams, "video");
  EXPECT_EQ(video.at("codec_tag_string"), "R10k");
  EXPECT_EQ(video.at("width"), "40");
  EXPECT_EQ(video.at("nb_frames"), "4");
  EXPECT_EQ(video.at("tag:timecode"), "01:00:00:00");
  EXPECT_EQ(streamOfType(streams, "data").at("tag:reel_name"), "R1");
  EXPECT_EQ(p.stts(kVideoStbl), (std::vector<std::pair<uint32_t, uint32_t>>{{4, 100}}));
}

// ffmpeg follows one data reference per track, so a one-frame reference
// movie is one it can decode through its alias, beside the frame or apart.
TEST(ReferenceMovie, OneFrameMovieDecodesThroughItsReference) {
  TempDir dir, out;
  ASSERT_TRUE(makeDpxWithImageMagick(dir.file("solo.0001.dpx"), 40, 30, "", 5));
  const std::string frame = ffmpegRawVideo(dir.file("solo.0001.dpx"));
  ASSERT_EQ(frame.size(), 40u * 30 * 6);
  for (const auto& folder : {std::optional<std::string>(), std::optional<std::string>(out.path())}) {
      JobOptions jo;
    jo.reference = true;
    jo.folder = folder;
    const auto movie = translate(dir.file("solo.0001.dpx"), jo).moviePath;
    ASSERT_TRUE(movie);
    EXPECT_LT(readFile(*movie).size(), 40u * 30 * 4);
    EXPECT_TRUE(ffmpegRawVideo(*movie, "-enable_drefs 1 -use_absolute_path 1") == frame) << folder.has_value();
  }
}

// Frames of their own offsets, sizes and byte orders: each sample and each
// description tells its own frame.
TEST(ReferenceMovie, FramesOfDifferentLayouts) {
  TempDir dir;
  struct Frame {
    std::string name;
    uint32_t width, height, offset;
    bool bigEndian;
  };
  const std::vector<Frame> frames = {
      {"m.0001.dpx", 16, 8, 2048, true},
      {"m.0002.dpx", 16, 8, 8192, true},
      {"m.0003.dpx", 12, 6, 4096, false},
      {"m.0004.cin", 16, 8, 2048, true},
  };
  std::vector<std::string> names;
  for (const Frame& f : frames) {
    SyntheticFrameOptions o;
    o.width = f.width;
    o.height = f.height;
    o.dataOffset = f.offset;
    o.bigEndian = f.bigEndian;
    o.seed = static_cast<uint32_t>(names.size() + 3);
    if (f.name.ends_with(".cin")) {
      writeSyntheticCineon(dir.file(f.name), o);
    } else {
      writeSyntheticDpx(dir.file(f.name), o);
    }
    names.push_back(f.name);
  }
  JobOptions jo;
  jo.reference = true;
  const auto movie = translate(dir.file("m.0001.dpx"), jo).moviePath;
  ASSERT_TRUE(movie);
  expectSamplesAreFrames(*movie, dir.path(), names);

  AtomParser p;
  ASSERT_TRUE(p.open(*movie));
  const auto stsd = p.children(*p.find(kVideoStbl + "/stsd"));
  ASSERT_EQ(stsd.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(p.chunkOffsets(kVideoStbl)[i], frames[i].offset);
    EXPECT_EQ(p.u16(stsd[i], 32), frames[i].width) << i;
    EXPECT_EQ(p.u16(stsd[i], 34), frames[i].height) << i;
    EXPECT_EQ(p.u32(stsd[i], 44), frames[i].width * frames[i].height * 4) << i;
    const auto ext = p.childrenAt(stsd[i], 86);
    ASSERT_EQ(ext.size(), 2u);
    EXPECT_EQ(p.u32(ext[0], 8), frames[i].bigEndian ? 1u : 0u) << i;
  }
}

// A frame whose pixel data would end beyond its file, or that disappeared,
// stops the movie before it with status -1.
TEST(ReferenceMovie, UnusableFrameStopsBeforeIt) {
  for (bool removeIt : {false, true}) {
    TempDir dir;
    SyntheticFrameOptions o;
    o.width = 16;
    o.height = 8;
    writeSyntheticSequence(dir.path(), "r.", 4, o);
    if (removeIt) {
      std::remove(dir.file("r.0003.dpx").c_str());
    } else {
      SyntheticFrameOptions cut = o;
      cut.fileSize = 8192 + 16 * 8 * 4 - 1;  // one byte short of the last pixel
      writeSyntheticDpx(dir.file("r.0003.dpx"), cut);
    }
    JobOptions jo;
    jo.reference = true;
    SequencePlan plan = planFor(dir.file("r.0001.dpx"), jo);
    if (removeIt) {
      ASSERT_EQ(plan.frames.size(), 3u);
      // Listed, then removed.
      plan.frames.insert(plan.frames.begin() + 2, SequenceFrame{"r.0003.dpx", 1, std::nullopt});
      plan.endFrame = 4;
    }
    ASSERT_EQ(plan.frameCount(), 4);

    // Run the sample loop directly to see its status.
    ScratchMovie scratch(dir.file("scratch.mov"));
    LogCapture log;
    const SampleLoopEnd end = AddReferenceSamples(plan, scratch.media, nullptr);
    EXPECT_EQ(end.status, kCantOpenFrameErr) << removeIt;
    EXPECT_EQ(end.frameLoopStop, removeIt ? "r.0003.dpx can't be read: no such file"
                                          : "r.0003.dpx is shorter than its header says");
    EXPECT_TRUE(log.contains("Error creating MyDPXFile #2 in addVideoReferencesToMedia:"));
    EXPECT_EQ(GetMediaSampleCount(scratch.media), 2);
    scratch.finish();
    expectSamplesAreFrames(dir.file("scratch.mov"), dir.path(), {"r.0001.dpx", "r.0002.dpx"});

    // Through the whole job the movie is still finished with those frames.
    if (!removeIt) {
      const TranslationOutcome outcome = translate(dir.file("r.0001.dpx"), jo);
      ASSERT_TRUE(outcome.moviePath);
      EXPECT_EQ(outcome.framesInMovie, 2);
      EXPECT_EQ(outcome.frameLoopStop, "r.0003.dpx is shorter than its header says");
      EXPECT_TRUE(outcome.movieFile.placed);  // nothing was at its path
      EXPECT_EQ(streamOfType(probeStreams(*outcome.moviePath), "video").at("nb_frames"), "2");
    }
  }
}

// Thousands of frames are looked at again in ranges at once, each look
// with its own frame: a frame unchanged since discovery is taken as
// discovery read it (facts that differ from its header show that the header
// was not read again), and one rewritten after discovery, far into the
// sequence, is read again and stops the movie before it.
TEST(ReferenceMovie, ThousandsOfFramesAreEachLookedAtAgain) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 4;
  o.height = 2;
  o.dataOffset = 2048;
  o.fileSize = 2048 + 4 * 2 * 4 + 16;  // room for the pixels 4 bytes further on
  constexpr int kFrames = 4500;
  writeSyntheticSequence(dir.path(), "m.", kFrames, o);
  JobOptions jo;
  jo.reference = true;
  SequencePlan plan = planFor(dir.file("m.0001.dpx"), jo);
  ASSERT_EQ(plan.frameCount(), kFrames);
  for (const int i : {1, 2300, 4200}) {
    ASSERT_TRUE(plan.frames[static_cast<size_t>(i)].facts);
    plan.frames[static_cast<size_t>(i)].facts->dataOffset = 2052;
  }
  SyntheticFrameOptions cut = o;
  cut.fileSize = 2048 + 4 * 2 * 4 - 1;  // one byte short of the last pixel
  writeSyntheticDpx(dir.file("m.4301.dpx"), cut);

  ScratchMovie scratch(dir.file("scratch.mov"), 4, 2);
  LogCapture log;
  const SampleLoopEnd end = AddReferenceSamples(plan, scratch.media, nullptr);
  EXPECT_EQ(end.status, kCantOpenFrameErr);
  EXPECT_EQ(end.frameLoopStop, "m.4301.dpx is shorter than its header says");
  ASSERT_EQ(GetMediaSampleCount(scratch.media), 4300);
  const std::vector<ChunkRecord>& chunks = scratch.media->chunks;
  ASSERT_EQ(chunks.size(), 4300u);
  for (size_t i = 0; i < chunks.size(); ++i) {
    const bool altered = i == 1 || i == 2300 || i == 4200;
    ASSERT_EQ(chunks[i].offset, altered ? 2052u : 2048u) << i;
    if (i % 1000 != 0 && !altered) continue;
    Handle ref = nullptr;
    OSType type = 0;
    ASSERT_EQ(GetMediaDataRef(scratch.media, static_cast<int16_t>(chunks[i].descriptionIndex), &ref, &type), noErr);
    EXPECT_EQ(GetDataReferencePath(ref, type), dir.file(frameName("m.", static_cast<int>(i) + 1))) << i;
    DisposeHandle(ref);
  }
  scratch.finish();
}

// Frame indexes past the list: the loops end there with their messages.
TEST(SampleLoops, NoNameForAFrame) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 16;
  o.height = 8;
  writeSyntheticSequence(dir.path(), "n.", 1, o);
  for (bool reference : {false, true}) {
    SequencePlan plan = planFor(dir.file("n.0001.dpx"));
    ASSERT_EQ(plan.frames.size(), 1u);
    plan.endFrame = 3;  // one name for three frames
    ScratchMovie scratch(dir.file(reference ? "r.mov" : "s.mov"));
    LogCapture log;
    if (reference) {
      EXPECT_EQ(AddReferenceSamples(plan, scratch.media, nullptr).status, kNoFrameNameErr);
      EXPECT_TRUE(log.contains("Error finding filename for frame #1 in addVideoReferencesToMedia:"));
    } else {
      EXPECT_EQ(AddSelfContainedSamples(plan, scratch.media, "", nullptr, nullptr).status, noErr);
      EXPECT_TRUE(log.contains("Error finding filename for frame #1 in addVideoFramesToMedia:"));
    }
    EXPECT_EQ(GetMediaSampleCount(scratch.media), 1);

    // An empty range adds nothing and is no failure.
    plan.firstFrame = plan.endFrame = 0;
    EXPECT_EQ(reference ? AddReferenceSamples(plan, scratch.media, nullptr).status
                        : AddSelfContainedSamples(plan, scratch.media, "", nullptr, nullptr).status,
              noErr);
    EXPECT_EQ(GetMediaSampleCount(scratch.media), 1);
    scratch.finish();
  }
}

// Data reference indexes end at 65535: that frame is still added, with its
// message, and the next one is refused by the toolbox, which stops the loop
// with its status; no index wraps round to name an earlier frame's file.
TEST(ReferenceMovie, LastDataReferenceIndex) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 1;
  o.height = 1;
  o.dataOffset = 2048;
  o.fileSize = 2052;
  writeSyntheticDpx(dir.file("one.dpx"), o);
  SequencePlan plan = planOfNames(dir.path(), std::vector<std::string>(65537, "one.dpx"), 1, 1);
  plan.referenceMovie = true;
  plan.moviePath = dir.file("many_.mov");
  LogCapture log;
  const TranslationOutcome outcome = WriteMovie(plan, nullptr);
  EXPECT_EQ(outcome.status, noErr);
  EXPECT_EQ(outcome.framesInMovie, 65535);  // the frame at index 65535 got no reference

  int lastIndexLines = 0;
  for (const auto& line : log.lines()) {
    if (line == "DataRefIndex = -1 in addVideoReferencesToMedia: - last possible frame?") ++lastIndexLines;
  }
  EXPECT_EQ(lastIndexLines, 1);

  AtomParser p;
  ASSERT_TRUE(p.open(plan.moviePath)) << p.error();
  EXPECT_EQ(p.sampleSizes(kVideoStbl).size(), 65535u);
  EXPECT_EQ(p.count("moov/trak[1]/mdia/minf/dinf/dref/*"), 65535u);
  const auto stsd = p.children(*p.find(kVideoStbl + "/stsd"));
  ASSERT_EQ(stsd.size(), 65535u);
  EXPECT_EQ(p.u16(stsd.back(), 14), 65535u);
  const auto stsc = p.stsc(kVideoStbl);
  ASSERT_FALSE(stsc.empty());
  EXPECT_EQ(stsc.back().descriptionIndex, 65535u);
}

}  // namespace
}  // namespace translator_test
