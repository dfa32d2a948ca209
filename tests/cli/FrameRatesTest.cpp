// Frame rates as the film was shot: exact rates given to --rate, the rate a
// frame's header says, the warning when the two differ, and the rates
// refused. Movies are read back by ffprobe (and their timecode track's
// definition by the test-side atom walker); header rates are written by
// ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/AtomParser.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using clitest::Result;
using clitest::runProgram;
using testsupport::TempDir;

namespace {

constexpr const char* kTimecodeEntry = "moov/trak[2]/mdia/minf/stbl/stsd/tmcd";

// What the movie's timecode track counts: its definition's flags, time
// scale, frame length and frames a second.
struct TimecodeDefinition {
  uint32_t flags = 0;
  uint32_t timeScale = 0;
  uint32_t frameDuration = 0;
  uint32_t framesPerSecond = 0;
};

std::optional<TimecodeDefinition> timecodeDefinition(const std::string& movie) {
  testsupport::AtomParser p;
  if (!p.open(movie)) return std::nullopt;
  const std::optional<testsupport::Atom> entry = p.find(kTimecodeEntry);
  if (!entry) return std::nullopt;
  return TimecodeDefinition{p.u32(*entry, 20), p.u32(*entry, 24), p.u32(*entry, 28), p.u8(*entry, 32)};
}

// Three ImageMagick frames whose headers carry the -define options given
// ("dpx:film.frame_rate=25"; none: no rate).
std::string imageMagickFrames(const TempDir& dir, const std::string& folder, const std::string& defines,
                              const std::string& format = "dpx") {
  std::filesystem::create_directories(dir.file(folder));
  for (int n = 1; n <= 3; ++n) {
    const std::string path = dir.file(folder + "/f.000" + std::to_string(n) + "." + format);
    EXPECT_EQ(testsupport::run("/usr/bin/convert -size 8x6 -seed " + std::to_string(n) +
                               " plasma:fractal -depth 10 " + defines + " " + format + ":" + path + " 2>&1"),
              0);
  }
  return dir.file(folder + "/f.0001." + format);
}

class FrameRates : public ::testing::Test {
 protected:
  TempDir dir;
};

// Each exact rate gives ffprobe that very rate and the duration of its
// frames; the timecode track counts the rate's whole frames a second,
// drop-frame only where asked at 30000/1001.
TEST_F(FrameRates, ExactRatesGiveThatRateExactly) {
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "shot", 5, 8, 6, 0x01000000);
  struct Case {
    std::string rate;
    std::string timecodeFlag;  // --timecode, empty: the frames' own (01:00:00:00)
    std::string probedRate;    // r_frame_rate
    int64_t num, den;
    std::string timecode;  // as ffprobe shows it
    TimecodeDefinition tmcd;
  };
  constexpr uint32_t k24Hour = 2, kDropFrame = 1;
  const Case cases[] = {
      {"18", "", "18/1", 18, 1, "01:00:00:00", {k24Hour, 1800, 100, 18}},
      {"16", "", "16/1", 16, 1, "01:00:00:00", {k24Hour, 1600, 100, 16}},
      {"48", "00:00:10:47", "48/1", 48, 1, "00:00:10:47", {k24Hour, 4800, 100, 48}},
      {"24000/1001", "10:00:00:23", "24000/1001", 24000, 1001, "10:00:00:23", {k24Hour, 24000, 1001, 24}},
      {"30000/1001", "01:00:00;02", "30000/1001", 30000, 1001, "01:00:00;02",
       {k24Hour | kDropFrame, 30000, 1001, 30}},
      {"30000/1001", "01:00:00:02", "30000/1001", 30000, 1001, "01:00:00:02", {k24Hour, 30000, 1001, 30}},
      {"60000/1001", "01:00:00;04", "60000/1001", 60000, 1001, "01:00:00;04",
       {k24Hour | kDropFrame, 60000, 1001, 60}},
      {"120", "", "120/1", 120, 1, "01:00:00:000", {k24Hour, 12000, 100, 120}},
      // A rate the table has, asked as a fraction, is the table's row.
      {"50/2", "", "25/1", 25, 1, "01:00:00:00", {k24Hour, 2500, 100, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate + " " + c.timecodeFlag);
    std::vector<std::string> args = {"convert", "--rate", c.rate, frames[0]};
    if (!c.timecodeFlag.empty()) args.insert(args.begin() + 1, {"--timecode", c.timecodeFlag});
    const Result r = runProgram(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // the synthetic frames' headers give no rate: nothing to warn about
    const std::string movie = dir.file("s/shot_.mov");
    const nlohmann::json v = testsupport::probeVideoStream(movie, "stream=r_frame_rate,avg_frame_rate,duration:stream_tags=timecode");
    EXPECT_EQ(v.value("r_frame_rate", ""), c.probedRate);
    EXPECT_EQ(v.value("avg_frame_rate", ""), c.probedRate);
    EXPECT_NEAR(std::stod(v.value("duration", "0")), 5.0 * static_cast<double>(c.den) / static_cast<double>(c.num),
                1e-6);
    EXPECT_EQ(v["tags"].value("timecode", ""), c.timecode);
    const std::optional<TimecodeDefinition> tmcd = timecodeDefinition(movie);
    ASSERT_TRUE(tmcd);
    EXPECT_EQ(tmcd->flags, c.tmcd.flags);
    EXPECT_EQ(tmcd->timeScale, c.tmcd.timeScale);
    EXPECT_EQ(tmcd->frameDuration, c.tmcd.frameDuration);
    EXPECT_EQ(tmcd->framesPerSecond, c.tmcd.framesPerSecond);

    // inspect reads the same fraction back, and its text shows the rate.
    const Result json = runProgram({"inspect", "--json", movie});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out, nullptr, false);
    EXPECT_EQ(j["frameRate"], (nlohmann::json{{"num", c.num}, {"den", c.den}}));
    const Result text = runProgram({"inspect", movie});
    const double fps = std::round(1000.0 * static_cast<double>(c.num) / static_cast<double>(c.den)) / 1000.0;
    std::ostringstream shown;
    shown << "Frame rate:       " << fps << " fps (";
    EXPECT_NE(text.out.find(shown.str()), std::string::npos) << text.out;
  }
}

// The frames' header rate, from the film section or else the television
// section, in either byte order, DPX or Cineon: the movie is made at it, and
// says nothing more.
TEST_F(FrameRates, HeaderRateMakesTheMovie) {
  struct Case {
    std::string label;
    std::string startFrame;
    std::string probedRate;
  };
  const std::string film25 = imageMagickFrames(dir, "film25", "-define dpx:film.frame_rate=25");
  std::filesystem::create_directories(dir.file("little"));
  for (int n = 1; n <= 3; ++n) {
    const std::string name = "/f.000" + std::to_string(n) + ".dpx";
    ASSERT_TRUE(testsupport::toLittleEndianDpx(dir.file("film25" + name), dir.file("little" + name)));
  }
  const Case cases[] = {
      {"film 25", film25, "25/1"},
      {"television 18 only", imageMagickFrames(dir, "tv18", "-define dpx:television.frame_rate=18"), "18/1"},
      // The film section wins over the television's.
      {"film 16, television 25",
       imageMagickFrames(dir, "both", "-define dpx:film.frame_rate=16 -define dpx:television.frame_rate=25"), "16/1"},
      {"film 23.976: the table's row", imageMagickFrames(dir, "row", "-define dpx:film.frame_rate=23.976"),
       "2997/125"},
      {"film 23.976025: 24000/1001", imageMagickFrames(dir, "ntsc", "-define dpx:film.frame_rate=23.976025"),
       "24000/1001"},
      {"film 47.952: 48000/1001", imageMagickFrames(dir, "hfr", "-define dpx:film.frame_rate=47.952"),
       "48000/1001"},
      {"little-endian film 25", dir.file("little/f.0001.dpx"), "25/1"},
      {"Cineon film 25", imageMagickFrames(dir, "cin", "-define dpx:film.frame_rate=25", "cin"), "25/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result r = runProgram({"convert", "--rate", "header", c.startFrame});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string movie = std::filesystem::path(c.startFrame).parent_path() / "f_.mov";
    const nlohmann::json v = testsupport::probeVideoStream(movie, "stream=r_frame_rate,nb_frames");
    EXPECT_EQ(v.value("r_frame_rate", ""), c.probedRate);
    EXPECT_EQ(v.value("nb_frames", ""), "3");
  }
}

// A header rate unlike the movie's is one warning naming both; --strict
// refuses the sequence for it. A header without a rate fails --rate header.
TEST_F(FrameRates, HeaderRateAgainstTheRateAsked) {
  const std::string film25 = imageMagickFrames(dir, "film25", "-define dpx:film.frame_rate=25");
  const std::string ntsc = imageMagickFrames(dir, "ntsc", "-define dpx:film.frame_rate=23.976");
  const std::string none = imageMagickFrames(dir, "none", "");
  const std::string fast = imageMagickFrames(dir, "fast", "-define dpx:film.frame_rate=240");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error
  };
  const std::string warning25 = "seq2mov: warning: f.: the first frame's header says 25 fps, but the movie is made at ";
  const Case cases[] = {
      {{"--rate", "24", film25}, 0, warning25 + "24 fps\n"},
      {{film25}, 0, warning25 + "24 fps\n"},  // the default rate
      {{"--rate", "24000/1001", film25}, 0, warning25 + "24000/1001 fps\n"},
      {{"--rate", "25", film25}, 0, ""},
      {{"--rate", "50/2", film25}, 0, ""},
      // 23.976 in a header is the table's 23.976 and 24000/1001 alike.
      {{"--rate", "23.976", ntsc}, 0, ""},
      {{"--rate", "24000/1001", ntsc}, 0, ""},
      {{"--rate", "24", ntsc}, 0,
       "seq2mov: warning: f.: the first frame's header says 23.976 fps, but the movie is made at 24 fps\n"},
      {{"--rate", "18", none}, 0, ""},
      {{"--strict", "--rate", "24", film25}, 1,
       "Sequence of " + film25 + " has warnings and strict conversion was asked for; no movie written\n" + warning25 +
           "24 fps\nseq2mov: " + film25 + ": no movie made (strict: the sequence has warnings)\n"},
      {{"--strict", "--rate", "header", film25}, 0, ""},
      {{"--rate", "header", none}, 1,
       "No movie of " + none + ": its first frame's header gives no frame rate (neither the film nor the television "
       "section holds one); give the rate with --rate\nseq2mov: " + none +
           ": no movie made: its first frame's header gives no frame rate (neither the film nor the television "
           "section holds one); give the rate with --rate\n"},
      {{"--rate", "header", fast}, 1,
       "No movie of " + fast + ": its first frame's header gives a frame rate of 240, outside 1-120 frames per "
       "second; give the rate with --rate\nseq2mov: " + fast +
           ": no movie made: its first frame's header gives a frame rate of 240, outside 1-120 frames per second; "
           "give the rate with --rate\n"},
      {{"--rate", "120", fast}, 0,
       "seq2mov: warning: f.: the first frame's header says 240 fps, but the movie is made at 120 fps\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "convert");
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::filesystem::remove(std::filesystem::path(args.back()).parent_path() / "f_.mov");
    const Result r = runProgram(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::path(args.back()).parent_path() / "f_.mov"), c.status == 0);
  }

  // The library's caller sees the warning in the sequence's warnings, and a
  // JSON progress line carries it too.
  const Result json = runProgram({"convert", "-q", "--progress", "json", "--rate", "24", film25});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.err.find("\"warnings\":[\"f.: the first frame's header says 25 fps, but the movie is made at 24 fps\"]"),
            std::string::npos)
      << json.err;
}

// Rates that can't be a movie's are bad usage, named; the new forms are
// keys of their own beside the frameRate index.
TEST_F(FrameRates, BadRatesAreRefusedAndTheKeysShowWhatWasAsked) {
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "shot", 2);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case bad[] = {
      {{"--rate", "0"}, "frame rate 0 is outside 1-120 frames per second"},
      {{"--rate", "121"}, "frame rate 121 is outside 1-120 frames per second"},
      {{"--rate", "1/2"}, "frame rate 1/2 is outside 1-120 frames per second"},
      {{"--rate", "1/0"}, "\"1/0\" is not a frame rate"},
      {{"--rate", "abc"}, "\"abc\" is not a frame rate"},
      {{"--rate", "-24"}, "\"-24\" is not a frame rate"},
      {{"--rate", "23.5"}, "\"23.5\" is not a frame rate"},
      {{"--rate", "24000/1002"}, ""},  // 12000/501: fine, to show the next is the denominator
      {{"--rate", "120000/1003"}, "the denominator, reduced, is above 1001"},
      {{"--frameRateExact", "abc"}, "frameRateExact must be \"header\", N or N/D"},
      {{"--frameRateExact", "121"}, "frame rate 121 is outside 1-120"},
      {{"--rate", "18", "--frameRateExact", "18"}, "excludes"},
      {{"--rate", "18", "--frameRate", "3"}, "excludes"},
      // The rate counts 24 frames a second, so frame 24 is no frame of it.
      {{"--rate", "24000/1001", "--timecode", "01:00:00:24"}, "a second has 24 frames"},
      {{"--rate", "25/1", "--timecode", "01:00:00;02"}, "drop-frame timecode"},
      {{"--rate", "48", "--timecode", "01:00:00;02"}, "drop-frame timecode"},
  };
  for (const Case& c : bad) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "convert");
    args.push_back(frames[0]);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const Result r = runProgram(args);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 2) << shown << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << r.err;
  }

  struct Keys {
    std::vector<std::string> args;
    nlohmann::json keys;
  };
  const Keys shown[] = {
      {{"--rate", "18"}, {{"frameRateExact", "18"}}},
      {{"--rate", "48000/2000"}, {{"frameRateExact", "24"}}},
      {{"--rate", "30000/1001"}, {{"frameRateExact", "30000/1001"}}},
      {{"--rate", "header"}, {{"frameRateExact", "header"}}},
      {{"--rate", "25"}, {{"frameRate", 4}}},
      {{"--frameRateExact", "24000/1001", "--frameRate", "4"}, {{"frameRateExact", "24000/1001"}, {"frameRate", 4}}},
  };
  for (const Keys& k : shown) {
    std::vector<std::string> args = {"convert", "--show-options", "--no-defaults"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const Result r = runProgram(args);
    ASSERT_EQ(r.status, 0) << k.args[1] << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false), k.keys) << k.args[1];
  }

  // frameRateExact, from an options file too, overrides the frameRate index;
  // --rate with a row name sets the index and drops it.
  const std::string text = R"({"frameRate": 4, "frameRateExact": "18"})";
  testsupport::writeFile(dir.file("opts.json"), std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_EQ(runProgram({"convert", "--options", dir.file("opts.json"), frames[0]}).status, 0);
  EXPECT_EQ(testsupport::probeVideoStream(dir.file("s/shot_.mov"), "stream=r_frame_rate").value("r_frame_rate", ""),
            "18/1");
  const Result row = runProgram({"convert", "--show-options", "--options", dir.file("opts.json"), "--rate", "30"});
  const nlohmann::json keys = nlohmann::json::parse(row.out, nullptr, false);
  EXPECT_EQ(keys.value("frameRate", -1), 7);
  EXPECT_FALSE(keys.contains("frameRateExact")) << row.out;
}

}  // namespace
