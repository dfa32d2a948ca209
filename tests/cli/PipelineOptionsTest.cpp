// The options a pipeline reaches for, on the real program: a timecode and
// reel for frames that carry none, an in/out frame range, a search of a
// folder tree, keeping existing movies, quiet runs, machine-readable
// progress, and a mistyped command. Movies are read back by ffprobe and
// decoded by ffmpeg.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using clitest::Result;
using clitest::lines;
using clitest::runProgram;
using testsupport::TempDir;

namespace {

// ffprobe's timecode and reel name tags of the movie's timecode (data)
// stream; empty strings when there is none.
std::pair<std::string, std::string> probedTimecode(const std::string& movie) {
  std::string out;
  testsupport::run("/usr/bin/ffprobe -v error -select_streams d -show_entries stream_tags=timecode,reel_name -of json " +
                       testsupport::shellQuote(movie),
                   &out);
  const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("streams") || j["streams"].empty()) return {};
  const nlohmann::json tags = j["streams"][0].value("tags", nlohmann::json::object());
  return {tags.value("timecode", ""), tags.value("reel_name", "")};
}

// Frames decoded by ffmpeg as planar 10-bit RGB.
std::string decoded(const std::string& input) {
  std::string out;
  const int status = testsupport::run("/usr/bin/ffmpeg -nostdin -v error -i " + testsupport::shellQuote(input) +
                                          " -f rawvideo -pix_fmt gbrp10le - 2>/dev/null",
                                      &out);
  EXPECT_EQ(status, 0) << "ffmpeg could not decode " << input;
  return out;
}

class PipelineOptions : public ::testing::Test {
 protected:
  TempDir dir;

  // ffmpeg-written frames shot.1001.dpx ...: no timecode in them.
  std::vector<std::string> ffmpegSequence(const std::string& folder, int count) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(folder + "/shot." + std::to_string(1001 + i) + ".dpx");
      EXPECT_TRUE(testsupport::makeDpxWithFfmpeg(out.back(), 16, 8, true, static_cast<uint32_t>(i)));
    }
    return out;
  }
};

TEST_F(PipelineOptions, TimecodeAndReelGiveFramesWithoutOneATimecodeTrack) {
  const auto frames = ffmpegSequence(dir.file("plain"), 3);
  testsupport::SyntheticFrameOptions cineon;
  std::filesystem::create_directories(dir.file("cin"));
  testsupport::writeSyntheticCineon(dir.file("cin/c.0001.cin"), cineon);
  // DPX frames with a timecode of their own, which --timecode replaces.
  const auto own = testsupport::writeDpxSequence(dir.file("own"), "own", 2, 8, 6, 0x01020304);

  struct Case {
    std::vector<std::string> args;
    std::string movie, timecode, reel;
  } cases[] = {
      {{"--timecode", "10:00:00:00", "--reel", "A001C003", frames[0]}, "plain/shot_.mov", "10:00:00:00", "A001C003"},
      {{"--timecode", "01:59:59:23", dir.file("cin")}, "cin/c_.mov", "01:59:59:23", "c."},
      {{"--rate", "29.97", "--timecode", "00:10:00;00", "--reel", "R2", dir.file("own")}, "own/own_.mov",
       "00:10:00;00", "R2"},
      {{"--rate", "29.97df", "--timecode", "23:00:00:00", dir.file("own")}, "own/own_.mov", "23:00:00;00", "own."},
      // At 59.94 a minute but every tenth skips four frame numbers.
      {{"--rate", "59.94", "--timecode", "01:01:00;04", dir.file("own")}, "own/own_.mov", "01:01:00;04", "own."},
      {{"--rate", "59.94", "--timecode", "00:10:00;00", dir.file("own")}, "own/own_.mov", "00:10:00;00", "own."},
      // Without --timecode the frames' own stays.
      {{"--reel", "R3", dir.file("own")}, "own/own_.mov", "01:02:03:04", "R3"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = runProgram(args);
    ASSERT_EQ(r.status, 0) << c.movie << ": " << r.err;
    EXPECT_EQ(probedTimecode(dir.file(c.movie)), std::make_pair(c.timecode, c.reel)) << c.movie;
  }
  // Without either, ffmpeg's frames give no timecode track; a reel name
  // alone has no track to go into, and the log says so.
  std::filesystem::remove(dir.file("plain/shot_.mov"));
  ASSERT_EQ(runProgram({"convert", frames[0]}).status, 0);
  EXPECT_EQ(probedTimecode(dir.file("plain/shot_.mov")).first, "");
  const Result reelOnly = runProgram({"convert", "--reel", "A9", frames[0]});
  ASSERT_EQ(reelOnly.status, 0);
  EXPECT_NE(reelOnly.err.find("has no timecode: the movie gets no timecode track, so its reel name \"A9\" is not stored"),
            std::string::npos)
      << reelOnly.err;
  EXPECT_EQ(probedTimecode(dir.file("plain/shot_.mov")).first, "");
}

TEST_F(PipelineOptions, TimecodesThatCantBeCountedAreBadUsage) {
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s", 2);
  const char* bad[][3] = {
      {"24", "10:00:00:24", "a second has 24 frames"}, {"24", "24:00:00:00", "not HH:MM:SS:FF"},
      {"24", "1:00:00:00", "not HH:MM:SS:FF"},         {"25", "10:00:00;05", "drop-frame"},
      {"29.97", "10:01:00;01", "skips"},               {"24", "10:00:60:00", "not HH:MM:SS:FF"},
      {"59.94", "10:01:00;03", "skips"},               {"60", "10:00:00;05", "drop-frame"},
  };
  for (const auto& b : bad) {
    const Result r = runProgram({"convert", "--rate", b[0], "--timecode", b[1], frames[0]});
    EXPECT_EQ(r.status, 2) << b[1];
    EXPECT_NE(r.err.find(b[2]), std::string::npos) << b[1] << ": " << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("s/s_.mov")));
}

TEST_F(PipelineOptions, InAndOutKeepTheFramesAskedFor) {
  const auto frames = ffmpegSequence(dir.file("r"), 6);  // 1001 .. 1006
  for (const bool reference : {false, true}) {
    std::vector<std::string> args = {"convert", "--in", "1002", "--out", "1004", "--timecode", "01:00:00:00"};
    if (reference) args.push_back("--reference");
    args.push_back(frames[0]);
    const Result r = runProgram(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string movie = dir.file("r/shot_.mov");
    if (reference) {
      // ffmpeg follows one data reference per track: it reads the frames of
      // a reference movie once the movie is flattened.
      ASSERT_EQ(runProgram({"flatten", movie, dir.file("flat.mov")}).status, 0);
      movie = dir.file("flat.mov");
    }
    EXPECT_EQ(testsupport::probeVideoFrameCount(movie), 3);
    EXPECT_TRUE(decoded(movie) == decoded(frames[1]) + decoded(frames[2]) + decoded(frames[3])) << "reference "
                                                                                                 << reference;
  }
  // Only --in: from that frame to the end; a range beyond the sequence makes
  // no movie and fails.
  ASSERT_EQ(runProgram({"convert", "--in", "1005", frames[0]}).status, 0);
  EXPECT_TRUE(decoded(dir.file("r/shot_.mov")) == decoded(frames[4]) + decoded(frames[5]));
  const Result none = runProgram({"convert", "--out", "1000", frames[0]});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no frame numbered within the in/out range"), std::string::npos) << none.err;
  EXPECT_EQ(runProgram({"convert", "--in", "1004", "--out", "1002", frames[0]}).status, 2);
}

TEST_F(PipelineOptions, RecursiveSearchFindsEverySequenceInPathOrder) {
  testsupport::writeDpxSequence(dir.file("job/reel2/plates"), "b", 2);
  testsupport::writeDpxSequence(dir.file("job/reel1/plates"), "a", 3);
  testsupport::writeDpxSequence(dir.file("job/reel1/plates"), "z", 1);
  testsupport::writeDpxSequence(dir.file("job"), "top", 1);
  // A linked folder is not followed.
  std::filesystem::create_directory_symlink(dir.file("job/reel1"), dir.file("job/reel3"));

  const Result r = runProgram({"convert", "-r", "--progress", "none", dir.file("job")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{dir.file("job/reel1/plates/a_.mov"),
                                                     dir.file("job/reel1/plates/z_.mov"),
                                                     dir.file("job/reel2/plates/b_.mov"), dir.file("job/top_.mov")}));
  EXPECT_EQ(testsupport::probeVideoFrameCount(dir.file("job/reel1/plates/a_.mov")), 3);
  // Without -r a folder still names only its first sequence.
  const Result flat = runProgram({"convert", dir.file("job/reel1/plates")});
  EXPECT_EQ(lines(flat.out), (std::vector<std::string>{dir.file("job/reel1/plates/a_.mov")}));
}

TEST_F(PipelineOptions, NoClobberKeepsAnExistingMovieByteForByte) {
  const auto a = testsupport::writeDpxSequence(dir.file("a"), "a", 2);
  const auto b = testsupport::writeDpxSequence(dir.file("b"), "b", 2);
  ASSERT_EQ(runProgram({"convert", a[0]}).status, 0);
  const std::vector<uint8_t> before = testsupport::readFile(dir.file("a/a_.mov"));
  // Another sequence of the same name would have replaced it.
  testsupport::writeDpxSequence(dir.file("a"), "a", 3);

  const Result r = runProgram({"convert", "-n", a[0], b[0]});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{dir.file("b/b_.mov")}));
  EXPECT_NE(r.err.find(dir.file("a/a_.mov") + ": already there, kept"), std::string::npos) << r.err;
  EXPECT_EQ(testsupport::readFile(dir.file("a/a_.mov")), before);
  // The default still replaces it.
  ASSERT_EQ(runProgram({"convert", a[0]}).status, 0);
  EXPECT_EQ(testsupport::probeVideoFrameCount(dir.file("a/a_.mov")), 3);
}

TEST_F(PipelineOptions, QuietPrintsNothingOnSuccessButStillNamesFailures) {
  const auto frames = testsupport::writeDpxSequence(dir.file("q"), "q", 2);
  const Result ok = runProgram({"convert", "-q", frames[0]});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(testsupport::probeVideoFrameCount(dir.file("q/q_.mov")), 2);
  const Result bad = runProgram({"convert", "-q", dir.file("nothing.dpx")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("no DPX or Cineon frame sequence found"), std::string::npos);
}

TEST_F(PipelineOptions, JsonProgressLinesParseAndEndAtTheTotal) {
  const auto a = testsupport::writeDpxSequence(dir.file("a"), "a", 40, 64, 48);
  const auto b = testsupport::writeDpxSequence(dir.file("b"), "b", 3);
  const Result r = runProgram({"convert", "--progress", "json", "-q", a[0], b[0], dir.file("b/b_.mov")});
  EXPECT_EQ(r.status, 1);  // the movie given as input is no sequence
  EXPECT_EQ(r.out, "");
  std::vector<nlohmann::json> progress;
  for (const std::string& line : lines(r.err)) {
    if (line.rfind("seq2mov:", 0) == 0) continue;  // the failure summary
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    progress.push_back(j);
  }
  ASSERT_GE(progress.size(), 4u) << r.err;
  int lastSequence = 0;
  int lastFrame = -1;
  for (const nlohmann::json& j : progress) {
    EXPECT_EQ(j["sequences"], 2);
    const int sequence = j["sequence"];
    if (sequence != lastSequence) lastFrame = -1;
    EXPECT_GE(j["frame"].get<int>(), lastFrame);
    EXPECT_LE(j["frame"].get<int>(), j["total"].get<int>());
    EXPECT_TRUE(j["fps"].is_null() || j["fps"].is_number());
    lastSequence = sequence;
    lastFrame = j["frame"];
  }
  // Each sequence's last line says it is done, at its total.
  for (const auto& [sequence, total, path] : {std::tuple{1, 40, a[0]}, std::tuple{2, 3, b[0]}}) {
    const auto last = std::find_if(progress.rbegin(), progress.rend(),
                                   [s = sequence](const nlohmann::json& j) { return j["sequence"] == s; });
    ASSERT_NE(last, progress.rend());
    EXPECT_EQ((*last)["frame"], total);
    EXPECT_EQ((*last)["total"], total);
    EXPECT_EQ((*last)["done"], true);
    EXPECT_EQ((*last)["status"], "written");
    EXPECT_EQ((*last)["path"], path);
  }
}

TEST_F(PipelineOptions, JsonProgressCarriesWarningsAndStrictRefusals) {
  const auto frames = testsupport::writeDpxSequence(dir.file("g"), "g", 4);
  std::filesystem::remove(frames[2]);  // g.0003.dpx
  for (const bool strict : {false, true}) {
    std::vector<std::string> args = {"convert", "--progress", "json", "-q", frames[0]};
    if (strict) args.push_back("--strict");
    const Result r = runProgram(args);
    EXPECT_EQ(r.status, strict ? 1 : 0) << r.err;
    nlohmann::json done;
    for (const std::string& line : lines(r.err)) {
      const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("done", false)) done = j;
    }
    ASSERT_FALSE(done.is_null()) << r.err;
    EXPECT_EQ(done["status"], strict ? "refused" : "written");
    EXPECT_EQ(done["warnings"], nlohmann::json::array({frames[0] + ": frame 3 missing"}));
    // The movie written, or null for none.
    if (strict) {
      EXPECT_TRUE(done["movie"].is_null()) << done;
    } else {
      EXPECT_EQ(done["movie"], std::filesystem::path(frames[0]).parent_path().string() + "/g_.mov") << done;
    }
  }
}

TEST_F(PipelineOptions, MistypedCommandIsNamedWithTheNearestOne) {
  const Result r = runProgram({"convrt", "x.dpx"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown command 'convrt'; did you mean 'convert'?"), std::string::npos) << r.err;
  const Result far = runProgram({"frobnicate"});
  EXPECT_EQ(far.status, 2);
  EXPECT_NE(far.err.find("unknown command 'frobnicate'"), std::string::npos);
  EXPECT_EQ(far.err.find("did you mean"), std::string::npos) << far.err;

  // No command, a flag the program does not have, a command's mistyped flag.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "seq2mov: no command given\nCommands: convert, preview, inspect"},
      {{"-x"}, "seq2mov: unknown option '-x'\nCommands: convert,"},
      {{"--versoin"}, "seq2mov: unknown option '--versoin'; did you mean '--version'?"},
      {{"convert", "--no-clober", "x.dpx"}, "seq2mov: unknown option '--no-clober'; did you mean '--no-clobber'?"},
      {{"convert", "--checksum=md5", "x.dpx"}, "seq2mov: unknown option '--checksum'; did you mean '--checksums'?"},
      {{"inspect", "--jsn", "m.mov"}, "seq2mov: unknown option '--jsn'; did you mean '--json'?"},
      {{"inspect", "--frobnicate", "m.mov"}, "seq2mov: unknown option '--frobnicate'\n"},
  };
  for (const Case& c : cases) {
    const Result u = runProgram(c.args);
    EXPECT_EQ(u.status, 2) << c.message;
    EXPECT_NE(u.err.find(c.message), std::string::npos) << u.err;
  }
}

TEST_F(PipelineOptions, HelpListsFriendlyFlagsPlainlyWithTheKeysTheySet) {
  const Result r = runProgram({"convert", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Excludes"), std::string::npos) << r.out;
  for (const char* text : {"--timecode", "--reel", "--in", "--out", "-r,--recursive", "-n,--no-clobber", "-q,--quiet",
                           "--progress", "--rate: frameRate", "-n: keepExistingMovies",
                           // A reference movie plays nowhere else: the help says so, and what to do.
                           "only seq2mov plays them: seq2mov flatten",
                           // The optional value as it is typed, not CLI11's "--checksums{md5} :{md5,xxh128}".
                           "\n  --checksums[=md5|xxh128] "}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(r.out.find("{md5}"), std::string::npos) << r.out;
  // The flags still exclude the keys they set.
  const auto frames = testsupport::writeDpxSequence(dir.file("h"), "h", 1);
  const Result both = runProgram({"convert", "--reel", "A", "--customSourceID", "B", frames[0]});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("--reel excludes --customSourceID"), std::string::npos) << both.err;
}

// What the program flushed to the disk, in order, as strace saw it: "folder"
// for the output folder, "file" for a file written (the movie, then its
// manifest; nameless while in the making).
std::vector<std::string> flushedFiles(const std::string& trace, const std::string& folder) {
  std::vector<std::string> files;
  for (const std::string& line : lines(trace)) {
    const size_t open = line.find("fsync(");
    const size_t from = line.find('<', open);
    const size_t to = line.find('>', from);
    if (open == std::string::npos || from == std::string::npos || to == std::string::npos) continue;
    files.emplace_back(line.substr(from + 1, to - from - 1) == folder ? "folder" : "file");
  }
  return files;
}

TEST_F(PipelineOptions, NoSyncLeavesANewMovieToTheKernelButFlushesOneThatReplacesAFile) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "shot", 3, 16, 8);
  const std::string movie = dir.file("out/shot_.mov");
  std::filesystem::create_directories(dir.file("out"));
  using Files = std::vector<std::string>;
  struct Case {
    const char* what;
    bool noSync;
    Files flushed;
  } cases[] = {
      {"a new movie, by default", false, {"file", "folder", "file", "folder"}},
      {"a replacing movie, by default", false, {"file", "folder", "file", "folder"}},
      {"a replacing movie, --no-sync", true, {"file", "folder", "file", "folder"}},
      {"a new movie, --no-sync", true, {}},
  };
  for (const Case& c : cases) {
    if (std::string(c.what).find("new") != std::string::npos) {
      std::filesystem::remove(movie);
      std::filesystem::remove(movie + ".md5");
    }
    const std::string trace = dir.file("trace.txt");
    // The leak checker can't run under strace.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -y -qq -e trace=fsync -o " +
                          testsupport::shellQuote(trace) + " " +
                          testsupport::shellQuote(clitest::programPath()) + " convert -q --checksums -o " +
                          testsupport::shellQuote(dir.file("out")) + (c.noSync ? " --no-sync " : " ") +
                          testsupport::shellQuote(frames[0]);
    ASSERT_EQ(testsupport::run(command), 0) << c.what;
    const std::vector<uint8_t> bytes = testsupport::readFile(trace);
    const std::string traced(bytes.begin(), bytes.end());
    EXPECT_EQ(flushedFiles(traced, dir.file("out")), c.flushed) << c.what << "\n" << traced;
    // Flushed or not, the movie is whole and holds every frame.
    EXPECT_EQ(testsupport::run("/usr/bin/ffprobe -v error -count_frames " + testsupport::shellQuote(movie)), 0)
        << c.what;
  }
}

}  // namespace
