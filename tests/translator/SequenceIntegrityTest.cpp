// What a sequence's frame names say about missing, repeated and stray
// frames, and what a job does with it: warnings by default, no movie when
// strict conversion is asked for; the movie's frame size from its first frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "translator/SequenceIntegrity.h"
#include "translator/TranslatorTestSupport.h"

using namespace translator_test;

namespace {

// Works on bare name lists, so no frame file is written; the functions see only the strings given
// here.
TEST(SequenceIntegrity, ProblemsOfFrameNames) {
  struct Case {
    const char* label;
    std::vector<std::string> names;  // in frame order
    std::string prefix;
    // The name the others are compared with: with a.0001.dpx as start, a.0002.cin counts as stray
    // for its extension alone. It need not be the first in the list, as "whole" starts from the
    // middle.
    std::string start;
    // Compared as a whole vector, so order matters too: missing frames come first, then repeated
    // numbers, then stray names, as "all at once" shows. All gaps share one entry, and so do all
    // strays.
    std::vector<std::string> problems;
  };
  // Gaps come from neighbouring numbers: 1009 followed by 1012 gives 1010-1011. With the odd
  // numbers 1 to 15, seven frames are missing (2, 4, 6, 8, 10, 12, 14); five are listed and the
  // other two only counted. A stray name is left out of the number checks: s.4.tif beside s.4.dpx
  // is reported as stray, not as a second frame 4.
  const Case cases[] = {
      {"whole", {"shot.1008.dpx", "shot.1009.dpx", "shot.1010.dpx"}, "shot.", "shot.1009.dpx", {}},
      {"one gap",
       {"shot.1008.dpx", "shot.1009.dpx", "shot.1012.dpx"},
       "shot.",
       "shot.1008.dpx",
       {"frames 1010-1011 missing"}},
      {"single missing frames",
       {"f1.dpx", "f3.dpx", "f5.dpx"},
       "f",
       "f1.dpx",
       {"frames 2, 4 missing"}},
      {"one missing frame", {"f1.dpx", "f3.dpx"}, "f", "f3.dpx", {"frame 2 missing"}},
      {"many gaps listed five and counted",
       {"f1.dpx", "f3.dpx", "f5.dpx", "f7.dpx", "f9.dpx", "f11.dpx", "f13.dpx", "f15.dpx"},
       "f",
       "f1.dpx",
       {"frames 2, 4, 6, 8, 10 and 2 more missing"}},
      {"repeated number",
       {"f01.dpx", "f1.dpx", "f2.dpx"},
       "f",
       "f2.dpx",
       {"frame 1 (f01.dpx, f1.dpx) numbered more than once"}},
      {"stray names",
       {"shot.0001.dpx", "shot.0001_comp.dpx", "shot.0002.dpx", "shot.0002.dpx.bak", "shot.0003 copy.dpx",
        "shot.0003.dpx"},
       "shot.",
       "shot.0001.dpx",
       {"shot.0001_comp.dpx, shot.0002.dpx.bak, shot.0003 copy.dpx differ from the start frame's name"}},
      {"another extension", {"a.0001.dpx", "a.0002.cin"}, "a.", "a.0001.dpx", {"a.0002.cin differs from the start frame's name"}},
      {"no number where the start frame has one",
       {"still.dpx", "still1.dpx", "still2.dpx"},
       "still",
       "still1.dpx",
       {"still.dpx differs from the start frame's name"}},
      {"digits of another script count by value",
       {"f\xd9\xa1.dpx", "f2.dpx", "f\xd9\xa4.dpx"},  // Arabic-Indic 1 and 4
       "f",
       "f2.dpx",
       {"frame 3 missing"}},
      {"all at once",
       {"s.1.dpx", "s.01.dpx", "s.4.dpx", "s.4.tif"},
       "s.",
       "s.1.dpx",
       {"frames 2-3 missing", "frame 1 (s.1.dpx, s.01.dpx) numbered more than once",
        "s.4.tif differs from the start frame's name"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SequenceIntegrityProblems(c.names, c.prefix, c.start), c.problems) << c.label;
  }
  // Several problems become one line, joined by "; " and headed by the prefix.
  EXPECT_EQ(SequenceIntegrityLine({"frames 1010-1011 missing", "x.bak differs from the start frame's name"}, "shot.",
                                  "shot.1008.dpx"),
            "shot.: frames 1010-1011 missing; x.bak differs from the start frame's name");
  // A sequence named by digits alone has an empty prefix, so the start frame's name heads the line
  // instead.
  EXPECT_EQ(SequenceIntegrityLine({"frame 2 missing"}, "", "0001.dpx"), "0001.dpx: frame 2 missing");
}

struct JobCase {
  const char* label;
  std::vector<std::string> names;
  std::string start;
  // The full line a job reports, heading included, not just the problem text compared in the test
  // above.
  std::string warning;  // empty: none
};

TEST(SequenceIntegrity, JobsWarnAndStrictJobsWriteNoMovie) {
  const JobCase cases[] = {
      {"gap", {"shot.1008.dpx", "shot.1009.dpx", "shot.1012.dpx"}, "shot.1008.dpx",
       "shot.: frames 1010-1011 missing"},
      {"duplicate", {"f01.dpx", "f1.dpx", "f2.dpx"}, "f2.dpx", "f: frame 1 (f01.dpx, f1.dpx) numbered more than once"},
      {"stray", {"shot.0001.dpx", "shot.0002.dpx", "shot.0002.dpx.bak"}, "shot.0001.dpx",
       "shot.: shot.0002.dpx.bak differs from the start frame's name"},
      {"whole", {"shot.0001.dpx", "shot.0002.dpx"}, "shot.0002.dpx", ""},
  };
  for (const JobCase& c : cases) {
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (strict ? " strict" : ""));
      // A new folder for every run: a movie left by the run without strict would otherwise make
      // the check that a refused job leaves no file fail.
      TempDir dir;
      SyntheticFrameOptions o;
      o.width = 4;
      o.height = 2;
      for (const std::string& name : c.names) writeSyntheticDpx(dir.file(name), o);
      JobOptions jo;
      jo.request.strict = strict;
      LogCapture log;
      const TranslationOutcome outcome = translate(dir.file(c.start), jo);
      const std::optional<std::string>& movie = outcome.moviePath;
      const std::vector<std::string> expected =
          c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning};
      // The warning is the same with and without strict; strict changes what follows from it, not
      // what is found.
      EXPECT_EQ(outcome.warnings, expected);
      // Planning alone already yields the warnings, before any movie is written.
      EXPECT_EQ(planFor(dir.file(c.start), jo).warnings, expected);
      // Strict by itself refuses nothing: the "whole" sequence still gets its movie, with status
      // noErr.
      const bool refused = strict && !c.warning.empty();
      EXPECT_EQ(movie.has_value(), !refused);
      EXPECT_EQ(outcome.status, refused ? kSequenceRefusedErr : noErr);
      // Compared with refused rather than just expected true, so the message must also be absent
      // whenever a movie is written.
      EXPECT_EQ(log.contains("Sequence of " + dir.file(c.start) +
                             " has warnings and strict conversion was asked for; no movie written"),
                refused);
      EXPECT_EQ(std::filesystem::exists(dir.file("shot_.mov")), !refused);
      if (!refused) {
        // Each listed file becomes a sample, repeated and stray ones included, and gaps are not
        // filled: shot.1008, 1009 and 1012 give 3 frames, not 5.
        EXPECT_EQ(streamOfType(probeStreams(*movie), "video")["nb_frames"], std::to_string(c.names.size()));
      }
    }
  }
}

// Both jobs are strict, so whether a movie appears tells whether the gap at 3-4 was counted.
TEST(SequenceIntegrity, OnlyTheFramesOfTheRangeAreJudged) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 4;
  o.height = 2;
  for (int n : {1, 2, 5, 6, 7}) writeSyntheticDpx(dir.file(frameName("r.", n)), o);
  JobOptions jo;
  jo.request.strict = true;
  // Leaves 5, 6 and 7, which are unbroken; the gap lies before the range. The start frame passed
  // below is number 1, outside the range, and serves only to name the sequence.
  jo.request.firstFrameNumber = 5;
  LogCapture log;
  const TranslationOutcome fiveOn = translate(dir.file(frameName("r.", 1)), jo);
  ASSERT_TRUE(fiveOn.moviePath.has_value());
  EXPECT_TRUE(fiveOn.warnings.empty());
  EXPECT_EQ(fiveOn.framesFound, 3);
  // Now 2, 5, 6 and 7 are in range, so the gap falls between two of its frames and the job is
  // refused.
  jo.request.firstFrameNumber = 2;
  const TranslationOutcome twoOn = translate(dir.file(frameName("r.", 1)), jo);
  EXPECT_FALSE(twoOn.moviePath.has_value());
  EXPECT_EQ(twoOn.warnings, std::vector<std::string>{"r.: frames 3-4 missing"});
}

TEST(SequenceIntegrity, UncountableTimecodeIsAWarningAndStrictRefusesIt) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 4;
  o.height = 2;
  // Two decimal digits to a byte, hours first: 0x01000029 reads 01:00:00:29. At 25 fps frame
  // numbers run from 0 to 24.
  o.timecode = 0x01000029;  // frame 29: none at 25 fps
  writeSyntheticSequence(dir.path(), "tc.", 3, o);
  for (const bool strict : {false, true}) {
    JobOptions jo;
    jo.request.strict = strict;
    LogCapture log;
    const TranslationOutcome outcome = translate(dir.file(frameName("tc.", 2)), jo);  // 25 fps
    const std::optional<std::string>& movie = outcome.moviePath;
    // Not a problem of the names, yet it goes into the same warnings under the same prefix
    // heading, and so falls under strict as well.
    EXPECT_EQ(outcome.warnings, std::vector<std::string>{"tc.: the first frame's timecode 01:00:00:29 can't be counted "
                                                     "at 25 frames per second; no timecode track"});
    EXPECT_EQ(movie.has_value(), !strict);
  }
  // At 30 fps the same timecode counts: no warning, and a timecode track.
  JobOptions thirty;
  // Strict makes this the sharper check: a leftover warning would cost the movie, not just add a
  // line.
  thirty.request.strict = true;
  thirty.rateIndex = 7;
  const TranslationOutcome outcome = translate(dir.file(frameName("tc.", 1)), thirty);
  const std::optional<std::string>& movie = outcome.moviePath;
  ASSERT_TRUE(movie.has_value());
  EXPECT_TRUE(outcome.warnings.empty());
  EXPECT_EQ(streamOfType(probeStreams(*movie), "video")["tag:timecode"], "01:00:00:29");
}

// A start frame in the middle of a sequence whose first frame has another
// size: the movie takes the first frame's size (and its first frame), and
// stops at the first frame of another size, as it does for any start frame.
TEST(SequenceIntegrity, FrameSizeComesFromTheFirstFrame) {
  // Two 8x4 frames followed by one of 4x2, with the job started from the small one.
  TempDir dir;
  SyntheticFrameOptions big;
  big.width = 8;
  big.height = 4;
  SyntheticFrameOptions small = big;
  small.width = 4;
  small.height = 2;
  writeSyntheticDpx(dir.file("m.0001.dpx"), big);
  writeSyntheticDpx(dir.file("m.0002.dpx"), big);
  writeSyntheticDpx(dir.file("m.0003.dpx"), small);
  LogCapture log;
  const SequencePlan plan = planFor(dir.file("m.0003.dpx"));
  // The frame asked for is 4 wide, so 8 can only have come from m.0001.dpx.
  EXPECT_EQ(plan.width, 8);
  EXPECT_EQ(plan.height, 4);
  const std::optional<std::string> movie = translate(dir.file("m.0003.dpx")).moviePath;
  ASSERT_TRUE(movie.has_value());
  const StreamInfo video = streamOfType(probeStreams(*movie), "video");
  EXPECT_EQ(video.at("width"), "8");
  EXPECT_EQ(video.at("height"), "4");
  // The start frame itself is not in the movie: the loop ends before m.0003.dpx because its size
  // differs from the plan's.
  EXPECT_EQ(video.at("nb_frames"), "2");
  // Frame indexes in messages count from 0, so #2 is m.0003.dpx. The text is cut at the
  // parenthesis because the path that follows depends on the temporary folder.
  EXPECT_TRUE(log.contains("Frame #2 (")) << testing::PrintToString(log.lines());
}

}  // namespace
