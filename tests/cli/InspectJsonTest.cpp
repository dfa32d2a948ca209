// inspect --json's keys for scripts, each checked against ffprobe's view of
// the same movie: movies made by ffmpeg (with and without a timecode track)
// and by seq2mov (with and without one), and a reference movie with a frame
// file removed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using clitest::Result;
using clitest::runProgram;
using testsupport::TempDir;

namespace {

// Parsing runs with exceptions off, so output that isn't JSON comes back as a discarded value
// instead of throwing. A nonzero status is recorded as a failure, with the program's error text,
// but does not stop the caller.
nlohmann::json inspect(const std::string& movie) {
  const Result r = runProgram({"inspect", "--json", movie});
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

// The exit status is not looked at here: when ffprobe prints nothing, the parse yields a discarded
// value, which expectAgreesWithFfprobe asserts against before it reads a key.
nlohmann::json ffprobe(const std::string& movie) {
  std::string out;
  testsupport::run("/usr/bin/ffprobe -v error -show_entries "
                   "stream=codec_type,codec_tag_string,width,height,r_frame_rate,nb_frames:stream_tags=timecode,"
                   "reel_name:format=duration -of json " +
                       testsupport::shellQuote(movie),
                   &out);
  return nlohmann::json::parse(out, nullptr, false);
}

// "30000/1001" as a reduced fraction.
std::pair<int64_t, int64_t> fraction(const std::string& text) {
  const auto slash = text.find('/');
  int64_t num = std::stoll(text.substr(0, slash));
  int64_t den = std::stoll(text.substr(slash + 1));
  const int64_t d = std::gcd(num, den);
  // gcd is 0 only for "0/0", which is returned as it is rather than divided by zero. "50/2" has
  // gcd 2 and becomes 25/1.
  return d ? std::pair{num / d, den / d} : std::pair{num, den};
}

// Every key that says what ffprobe can also say agrees with it.
void expectAgreesWithFfprobe(const std::string& movie, const nlohmann::json& j) {
  SCOPED_TRACE(movie);
  const nlohmann::json p = ffprobe(movie);
  // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
  ASSERT_FALSE(p.is_discarded());
  EXPECT_EQ(j["format"], 2);
  const nlohmann::json& streams = p["streams"];
  // Both start as null, so the is_null tests below keep the first stream of each kind.
  nlohmann::json video, data;
  for (const auto& s : streams) {
    if (s["codec_type"] == "video" && video.is_null()) video = s;
    if (s["codec_type"] == "data" && data.is_null()) data = s;
  }
  ASSERT_FALSE(video.is_null());

  // Only ffprobe's rate is reduced, so inspect must itself report the fraction in lowest terms to
  // match.
  const auto [num, den] = fraction(video["r_frame_rate"]);
  EXPECT_EQ(j["frameRate"]["num"], num);
  EXPECT_EQ(j["frameRate"]["den"], den);
  // The tolerance admits a rate rounded to three decimals: 30000/1001 is 29.97003, and 29.97 is
  // 0.00003 away.
  EXPECT_NEAR(j["fps"].get<double>(), static_cast<double>(num) / static_cast<double>(den), 0.0005);
  EXPECT_EQ(j["frameCount"], std::stoi(video["nb_frames"].get<std::string>()));
  // Leaves room for rounding to milliseconds: 7 frames at 30000/1001 last 0.233567 s, and 0.234 is
  // 0.00043 off.
  EXPECT_NEAR(j["durationSeconds"].get<double>(), std::stod(p["format"]["duration"].get<std::string>()), 0.0015);

  // An empty object stands in for a missing stream or missing tags, because value() throws on a
  // null. The reel name is thus looked for on the data stream, not on the video stream.
  const nlohmann::json tags = data.is_null() ? nlohmann::json::object() : data.value("tags", nlohmann::json::object());
  EXPECT_EQ(j["hasTimeCodeTrack"], !data.is_null());
  if (!data.is_null()) {
    EXPECT_EQ(j["timecode"], tags.value("timecode", ""));
    // A semicolon before the frames field marks drop-frame, as in 01:00:00;00.
    EXPECT_EQ(j["dropFrame"], tags.value("timecode", "").find(';') != std::string::npos);
  } else {
    EXPECT_EQ(j["dropFrame"], false);
  }
  if (tags.contains("reel_name")) {
    EXPECT_EQ(j["reelName"], tags["reel_name"]);
  } else {
    // The key has to be there with a null value: j is const, and its operator[] may not be used
    // with an absent key.
    EXPECT_TRUE(j["reelName"].is_null()) << j["reelName"];
  }

  // Tracks are paired with streams by index, so their order must match too. The sizes are asserted
  // first, which keeps the loop within both arrays.
  ASSERT_EQ(j["tracks"].size(), streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    const nlohmann::json& t = j["tracks"][i];
    const nlohmann::json& s = streams[i];
    EXPECT_EQ(t["type"], s["codec_type"] == "video" ? "vide" : s["codec_type"] == "data" ? "tmcd" : "?") << i;
    EXPECT_EQ(t["codec"], s["codec_tag_string"]) << i;
    EXPECT_EQ(t["sampleCount"], std::stoi(s["nb_frames"].get<std::string>())) << i;
    if (s["codec_type"] == "video") {
      EXPECT_EQ(t["width"], s["width"]);
      EXPECT_EQ(t["height"], s["height"]);
      EXPECT_EQ(j["width"], s["width"]);
    }
  }
  // Floats say what they mean: no single-precision tails.
  EXPECT_EQ(j["aspectRatio"].get<double>(), std::round(j["aspectRatio"].get<double>() * 10000) / 10000);
  // A float 2.2 widened to double is 2.20000005, which differs from its own rounding to 2.2 and
  // would fail here.
  EXPECT_EQ(j["gamma"].get<double>(), std::round(j["gamma"].get<double>() * 1000) / 1000);
}

// extra goes into the shell command unquoted, so it can hold several options but must carry its
// own quotes. It stands before the output path, where ffmpeg applies it to the output.
std::string ffmpegMovie(const std::string& path, const std::string& rate, const std::string& extra) {
  const std::string cmd = "/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=48x32:rate=" + rate +
                          " -frames:v 7 -c:v r10k " + extra + " " + testsupport::shellQuote(path);
  EXPECT_EQ(testsupport::run(cmd), 0) << cmd;
  return path;
}

TEST(InspectJson, FfmpegMoviesWithAndWithoutTimecode) {
  TempDir dir;
  const nlohmann::json plain = inspect(ffmpegMovie(dir.file("plain.mov"), "25", ""));
  expectAgreesWithFfprobe(dir.file("plain.mov"), plain);
  EXPECT_TRUE(plain["reference"].is_null());

  // The inner quotes keep the shell from ending the command at the semicolon.
  const std::string df = ffmpegMovie(dir.file("df.mov"), "30000/1001",
                                     "-timecode '01:00:00;00' -metadata:s:v:0 reel_name=TAPE7");
  const nlohmann::json j = inspect(df);
  expectAgreesWithFfprobe(df, j);
  // The helper also passes when neither side reports drop-frame or a reel; the literal values
  // prove this movie has both.
  EXPECT_EQ(j["dropFrame"], true);
  EXPECT_EQ(j["reelName"], "TAPE7");
  EXPECT_EQ(j["frameRate"], (nlohmann::json{{"num", 30000}, {"den", 1001}}));

  // A fractional rate with a colon timecode: dropFrame has to follow the timecode, not the rate.
  const std::string ndf = ffmpegMovie(dir.file("ndf.mov"), "24000/1001", "-timecode 10:00:00:00");
  expectAgreesWithFfprobe(ndf, inspect(ndf));
}

TEST(InspectJson, SeqToMovMoviesWithAndWithoutTimecode) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("ff"));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(testsupport::makeDpxWithFfmpeg(dir.file("ff/f." + std::to_string(1001 + i) + ".dpx"), 20, 10, true,
                                               static_cast<uint32_t>(i)));
  }
  ASSERT_EQ(runProgram({"convert", "--rate", "23.976", dir.file("ff")}).status, 0);
  const nlohmann::json none = inspect(dir.file("ff/f_.mov"));
  expectAgreesWithFfprobe(dir.file("ff/f_.mov"), none);
  // Pins the case without a timecode track, which the helper alone would not insist on.
  EXPECT_EQ(none["hasTimeCodeTrack"], false);

  testsupport::writeDpxSequence(dir.file("tc"), "tc", 5, 16, 8, 0x01000000);
  ASSERT_EQ(runProgram({"convert", "--rate", "29.97df", "--reel", "A042", dir.file("tc")}).status, 0);
  const nlohmann::json j = inspect(dir.file("tc/tc_.mov"));
  expectAgreesWithFfprobe(dir.file("tc/tc_.mov"), j);
  EXPECT_EQ(j["reelName"], "A042");
  EXPECT_EQ(j["dropFrame"], true);
  // 29.97df is kept as 2997/100, already in lowest terms, and not turned into 30000/1001.
  EXPECT_EQ(j["frameRate"], (nlohmann::json{{"num", 2997}, {"den", 100}}));
  // Compared exactly: neither 30000/1001 nor a widened float 29.97 would equal this double.
  EXPECT_EQ(j["fps"], 29.97);
}

TEST(InspectJson, ReferenceMovieCountsItsFrameFilesAndTheMissingOne) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("r"), "r", 6, 16, 8, 0x02000000);
  ASSERT_EQ(runProgram({"convert", "--reference", "--rate", "25", frames[0]}).status, 0);
  const std::string movie = dir.file("r/r_.mov");
  const nlohmann::json whole = inspect(movie);
  expectAgreesWithFfprobe(movie, whole);
  EXPECT_EQ(whole["reference"]["frameFiles"], 6);
  EXPECT_EQ(whole["reference"]["missing"], 0);

  std::filesystem::remove(frames[3]);
  // The movie itself is unchanged, so it still names 6 files; the missing one shows only because
  // inspect looks for them on disk.
  const nlohmann::json j = inspect(movie);
  expectAgreesWithFfprobe(movie, j);
  EXPECT_EQ(j["reference"]["frameFiles"], 6);
  EXPECT_EQ(j["reference"]["missing"], 1);
  EXPECT_EQ(j["reference"]["missingFiles"], nlohmann::json::array({frames[3]}));
  // Flattened, it refers to nothing.
  std::filesystem::remove(dir.file("r/r_.mov"));
  // The earlier movie names the removed frame, whose pixels flatten would need to copy, so a new
  // one is made from the frames still there.
  ASSERT_EQ(runProgram({"convert", "--reference", "--rate", "25", frames[0]}).status, 0);
  ASSERT_EQ(runProgram({"flatten", movie, dir.file("flat.mov")}).status, 0);
  EXPECT_TRUE(inspect(dir.file("flat.mov"))["reference"].is_null());
}

}  // namespace
