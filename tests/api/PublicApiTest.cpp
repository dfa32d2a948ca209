// The public interface as a client uses it: converting with a progress
// callback that stops, the options reaching the movie, failures as a status
// with a message, the sequence search and the inspection. Movies are checked
// with ffprobe.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "seq2mov/seq2mov.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using testsupport::TempDir;

namespace {

// Stops a ten-frame conversion from its callback and checks that the result, the last report and
// the file itself agree on the number of frames, then converts the same frames to the end.
TEST(PublicApi, ConvertReportsProgressAndStopsWhenTheCallbackSaysSo) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s", 10);
  std::vector<seq2mov::Progress> seen;
  const seq2mov::ConvertResult r = seq2mov::convertSequence(frames[0], {}, [&seen](const seq2mov::Progress& p) {
    seen.push_back(p);
    // The first count that can ask for the stop is 4, yet 5 frames are expected below: the movie
    // holds one frame more than that count.
    return p.framesDone < 4;
  });
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.status.ok());
  EXPECT_NE(r.status.message.find("stopped with 5 of 10 frames"), std::string::npos) << r.status.message;
  EXPECT_EQ(r.framesFound, 10);
  EXPECT_EQ(r.framesInMovie, 5);
  // ffprobe counts what is in the file, so this also shows that a stopped conversion leaves a
  // readable movie and names its path.
  EXPECT_EQ(testsupport::probeVideoFrameCount(r.moviePath), 5);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().framesDone, 0);
  EXPECT_EQ(seen.front().frames, 10);
  // A stopped conversion also ends with a report marked finished, whose count equals
  // framesInMovie.
  EXPECT_TRUE(seen.back().finished);
  EXPECT_EQ(seen.back().framesDone, 5);

  // Without a callback nothing asks for a stop, so all 10 frames go in.
  const seq2mov::ConvertResult whole = seq2mov::convertSequence(frames[0]);
  EXPECT_TRUE(whole.status.ok()) << whole.status.message;
  EXPECT_EQ(whole.framesInMovie, 10);
}

// Sets many options at once and reads each back from the movie, mostly through inspectMovie, with
// the codec tag confirmed by ffprobe. The same request is then repeated to show that an existing
// movie can be kept.
TEST(PublicApi, OptionsReachTheMovie) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s", 6);
  std::filesystem::create_directories(dir.file("out"));
  seq2mov::ConvertOptions o;
  o.outputDirectory = dir.file("out");
  o.movieName = "promo";
  o.reelName = "R7";
  o.codec = seq2mov::Codec::R10g;
  o.frameRate = seq2mov::FrameRate::Fps29_97;
  // Both ends are frame numbers and both are included: 2 to 4 gives frames 2, 3 and 4, hence the
  // frameCount of 3 below.
  o.inFrame = 2;
  o.outFrame = 4;
  // The semicolon asks for drop-frame counting, which 29.97 allows; dropFrame below confirms that
  // it was stored.
  o.startTimecode = "01:00:00;02";
  const seq2mov::ConvertResult r = seq2mov::convertSequence(frames[0], o);
  ASSERT_TRUE(r.status.ok()) << r.status.message;
  // The movie name is followed by an underscore before the extension, so "promo" gives promo_.mov.
  EXPECT_EQ(r.moviePath, dir.file("out/promo_.mov"));

  seq2mov::MovieInfo info;
  ASSERT_TRUE(seq2mov::inspectMovie(r.moviePath, info).ok());
  EXPECT_EQ(info.codecType, "R10g");
  EXPECT_EQ(info.frameCount, 3);
  // This rate choice is stored as exactly 2997/100, not as 30000/1001; the exact-rate request is
  // the way to the latter kind of fraction.
  EXPECT_EQ(info.frameRateNum, 2997);
  EXPECT_EQ(info.frameRateDen, 100);
  EXPECT_EQ(info.timecode, "01:00:00;02");
  EXPECT_TRUE(info.dropFrame);
  EXPECT_EQ(info.reelName, "R7");
  EXPECT_EQ(info.notShown, "");
  ASSERT_TRUE(info.durationSeconds.has_value());
  // The plain quotient 3 x 100 / 2997 is 0.1001..., and EXPECT_DOUBLE_EQ allows a difference of
  // only a few units in the last place, so the reported duration is not that raw quotient.
  EXPECT_DOUBLE_EQ(*info.durationSeconds, 0.1);  // 3 frames at 29.97
  EXPECT_FALSE(info.isReference);
  const auto probed = testsupport::probeVideoStream(r.moviePath, "stream=codec_tag_string,nb_frames");
  EXPECT_EQ(probed.value("codec_tag_string", ""), "R10g");

  // Kept, not replaced, when asked.
  o.keepExistingMovie = true;
  // Must be read before the second conversion, since the comparison at the end is what shows that
  // the file was not written again.
  const auto before = std::filesystem::last_write_time(r.moviePath);
  const seq2mov::ConvertResult kept = seq2mov::convertSequence(frames[0], o);
  EXPECT_TRUE(kept.status.ok());
  // Keeping a movie counts as success; this flag is what tells it apart from a conversion that
  // wrote one.
  EXPECT_TRUE(kept.kept);
  EXPECT_EQ(std::filesystem::last_write_time(r.moviePath), before);
}

// What the program shows as null the library leaves unknown too: no frame
// size without a video track, no duration where fragments are not read.
TEST(PublicApi, InspectionLeavesUnknownWhatIsNotKnown) {
  TempDir dir;
  const std::string audio = dir.file("audio.mov");
  const std::string fragmented = dir.file("frag.mp4");
  // Half a second of sound and no picture. A failed ffmpeg run ends the test here, before an
  // inspection of a file that was never made.
  ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i sine=d=0.5 -c:a pcm_s16le " +
                             testsupport::shellQuote(audio) + " 2>&1"),
            0);
  // These flags write the header before any frame and put the frames in fragments after it. The
  // header therefore gives the picture size, while the length would have to come from the
  // fragments.
  ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=25 "
                             "-frames:v 10 -c:v libx264 -movflags frag_keyframe+empty_moov " +
                             testsupport::shellQuote(fragmented) + " 2>&1"),
            0);
  seq2mov::MovieInfo info;
  ASSERT_TRUE(seq2mov::inspectMovie(audio, info).ok());
  EXPECT_FALSE(info.hasVideoTrack);
  EXPECT_FALSE(info.width.has_value());  // not the opening's 720 x 486
  EXPECT_FALSE(info.height.has_value());
  // notShown gives the reason for what is left unknown; it is empty when there is nothing to
  // explain.
  EXPECT_EQ(info.notShown, "the movie has no video track");
  ASSERT_TRUE(info.durationSeconds.has_value());
  EXPECT_DOUBLE_EQ(*info.durationSeconds, 0.5);

  // info is used again on purpose: the audio file's 0.5 seconds must not survive into this result,
  // which has no duration.
  ASSERT_TRUE(seq2mov::inspectMovie(fragmented, info).ok());
  EXPECT_TRUE(info.fragmented);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  EXPECT_FALSE(info.durationSeconds.has_value());
  EXPECT_NE(info.notShown.find("fragmented ('moof')"), std::string::npos) << info.notShown;
}

// Each case fails for one reason, and its message must contain the text that names that reason.
// The two failures of inspectMovie follow the table.
TEST(PublicApi, FailuresAreAStatusWithAMessage) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s", 2);
  struct Case {
    std::string path;
    seq2mov::ConvertOptions options;
    std::string message;
  };
  seq2mov::ConvertOptions badTimecode;
  badTimecode.startTimecode = "25:00:00:00";
  // Timecodes the program refuses for the rate are refused here too.
  seq2mov::ConvertOptions frameTooHigh;
  // The default rate is 24, whose frame numbers run from 0 to 23, so 24 is the first one too high.
  frameTooHigh.startTimecode = "01:00:00:24";
  seq2mov::ConvertOptions dropAt25;
  dropAt25.frameRate = seq2mov::FrameRate::Fps25;
  // The timecode itself is well formed; it is refused because 25 frames a second has no drop-frame
  // counting.
  dropAt25.startTimecode = "01:00:00;02";
  seq2mov::ConvertOptions skippedNumber;
  skippedNumber.frameRate = seq2mov::FrameRate::Fps29_97;
  // Drop-frame counting leaves out numbers 00 and 01 at the start of each minute, except every
  // tenth. Minute 01 is one that skips, so ;01 does not exist there, whereas 01:00:00;02 is valid
  // at the same rate.
  skippedNumber.startTimecode = "01:01:00;01";
  seq2mov::ConvertOptions backwards;
  backwards.inFrame = 5;
  backwards.outFrame = 1;
  seq2mov::ConvertOptions outside;
  // Only the in frame is set, so the range is not backwards; it just lies beyond the two frames
  // there are.
  outside.inFrame = 100;
  const Case cases[] = {
      {dir.file("nothing.dpx"), {}, "no DPX or Cineon frame sequence found"},
      {frames[0], badTimecode, "is not HH:MM:SS:FF"},
      {frames[0], frameTooHigh, "counts frame 24, but a second has 24 frames"},
      {frames[0], dropAt25, "drop-frame timecode (\";\") needs"},
      {frames[0], skippedNumber, "drop-frame timecode skips 01:01:00;01"},
      {frames[0], backwards, "comes after the out frame"},
      {frames[0], outside, "no frame numbered within the in/out range"},
  };
  for (const Case& c : cases) {
    const seq2mov::ConvertResult r = seq2mov::convertSequence(c.path, c.options);
    EXPECT_FALSE(r.status.ok()) << c.message;
    EXPECT_NE(r.status.code, 0);
    EXPECT_NE(r.status.message.find(c.message), std::string::npos) << r.status.message;
  }
  seq2mov::MovieInfo info;
  // An existing file that is no movie must be named as unreadable; the last check covers a path
  // with no file at all.
  const seq2mov::Status s = seq2mov::inspectMovie(frames[0], info);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message.find("could not be read as a movie"), std::string::npos) << s.message;
  EXPECT_FALSE(seq2mov::inspectMovie(dir.file("none.mov"), info).ok());
}

// A sequence with a gap, a number used twice and a stray name converts with
// its warnings in the result (the frames as found make the movie); strict
// refuses it with a status, no movie, and the same warnings.
TEST(PublicApi, SequenceWarningsAreInTheResult) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("g"), "g", 5);
  std::filesystem::remove(frames[2]);  // g.0003.dpx
  // The number counts, not its padding: 4 and 0004 are both frame 4, so the sequence has that
  // frame twice.
  std::filesystem::copy_file(frames[3], dir.file("g/g.4.dpx"));
  std::filesystem::copy_file(frames[4], dir.file("g/g.0005.dpx.bak"));
  // One string holds all the warnings for the sequence, opened by the start frame's path and
  // joined by semicolons. The whole vector is compared, so wording and order both matter.
  const std::vector<std::string> expected = {
      frames[0] + ": frame 3 missing; frame 4 (g.0004.dpx, g.4.dpx) numbered more than once; g.0005.dpx.bak differs from the "
      "start frame's name"};

  const seq2mov::ConvertResult r = seq2mov::convertSequence(frames[0]);
  EXPECT_TRUE(r.status.ok()) << r.status.message;
  EXPECT_EQ(r.warnings, expected);
  EXPECT_EQ(testsupport::probeVideoFrameCount(r.moviePath), r.framesInMovie);
  // The first movie has to go, or the check that strict made none would find this one.
  std::filesystem::remove(r.moviePath);

  seq2mov::ConvertOptions strict;
  strict.strict = true;
  const seq2mov::ConvertResult refused = seq2mov::convertSequence(frames[0], strict);
  EXPECT_EQ(refused.status.code, -5);
  EXPECT_NE(refused.status.message.find("the sequence has warnings"), std::string::npos) << refused.status.message;
  EXPECT_EQ(refused.warnings, expected);
  EXPECT_FALSE(std::filesystem::exists(dir.file("g/g_.mov")));

  // Strict refuses warnings, not conversions: with the same options a sequence without gaps or
  // strays goes through.
  const auto clean = testsupport::writeDpxSequence(dir.file("c"), "c", 2);
  const seq2mov::ConvertResult whole = seq2mov::convertSequence(clean[0], strict);
  EXPECT_TRUE(whole.status.ok()) << whole.status.message;
  EXPECT_TRUE(whole.warnings.empty());
}

TEST(PublicApi, LogLinesGoToTheHandler) {
  TempDir dir;
  // A reel named for frames without a timecode is logged.
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s", 2);
  std::vector<std::string> lines;
  // The handler holds a reference to lines, so it is taken off again straight after the
  // conversion, before lines goes out of scope and before any check can end the test early.
  seq2mov::setLogHandler([&lines](const std::string& line) { lines.push_back(line); });
  seq2mov::ConvertOptions o;
  o.reelName = "R1";
  // A folder works as the start as well as a frame file; the movie lands in that folder under the
  // sequence's name.
  const seq2mov::ConvertResult r = seq2mov::convertSequence(dir.file("s"), o);
  seq2mov::setLogHandler(nullptr);
  EXPECT_TRUE(r.status.ok()) << r.status.message;
  EXPECT_EQ(r.moviePath, dir.file("s/s_.mov"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("reel name \"R1\" is not stored"), std::string::npos) << lines[0];
}

// Searches the same tree with and without descending, then makes the empty folder hold a frame
// whose path is too long. Every folder searched should end up in the list that explains it.
TEST(PublicApi, FindSequencesAsTheProgramDoes) {
  TempDir dir;
  testsupport::writeDpxSequence(dir.file("job/b/deep"), "b", 2);
  testsupport::writeDpxSequence(dir.file("job/a"), "a", 2);
  std::filesystem::create_directories(dir.file("empty"));
  const seq2mov::SequenceList deep = seq2mov::findSequences({dir.file("job"), dir.file("empty")}, true);
  // The b sequence was written first and lies deeper, yet a comes first: the order follows the
  // paths, not creation. Each sequence is given by its first frame.
  EXPECT_EQ(deep.startFrames,
            (std::vector<std::string>{dir.file("job/a/a.0001.dpx"), dir.file("job/b/deep/b.0001.dpx")}));
  ASSERT_EQ(deep.withoutSequence.size(), 1u);
  EXPECT_EQ(deep.withoutSequence[0].path, dir.file("empty"));
  EXPECT_FALSE(deep.withoutSequence[0].reason.empty());
  // By default the search does not descend, and job holds only folders, so nothing is found.
  EXPECT_TRUE(seq2mov::findSequences({dir.file("job")}).startFrames.empty());
  EXPECT_FALSE(seq2mov::version().empty());

  // Frames beyond the system's path limit are named as unusable.
  const std::string tooDeep =
      testsupport::deepFolderTree(dir.file("empty"), {{"c.0001.dpx", testsupport::syntheticDpxBytes({})}});
  ASSERT_FALSE(tooDeep.empty());
  // The same folder was listed under withoutSequence before. Now it does hold a frame, so it must
  // appear under unusablePaths and no longer there.
  const seq2mov::SequenceList beyond = seq2mov::findSequences({dir.file("empty")}, true);
  EXPECT_TRUE(beyond.startFrames.empty());
  EXPECT_TRUE(beyond.withoutSequence.empty());
  ASSERT_EQ(beyond.unusablePaths.size(), 1u);
  EXPECT_EQ(beyond.unusablePaths[0].path, tooDeep);
  // rfind from position 0 can match only at the start, so the reason must begin with this text;
  // more may follow.
  EXPECT_EQ(beyond.unusablePaths[0].reason.rfind("path longer than the system allows", 0), 0u)
      << beyond.unusablePaths[0].reason;
  // Paths this long cannot be opened by their full name, while rm works its way down folder by
  // folder, so the tree is removed here before dir is cleaned up.
  EXPECT_EQ(testsupport::run("rm -rf " + testsupport::shellQuote(dir.file("empty"))), 0);
}

}  // namespace
