// What a batch feeds the program and reads back from it: path lists on
// standard input (endless, malformed, arriving slowly), inputs that a movie
// path would name, empty paths, reruns that fail, and the lines that say
// which sequence and which movie.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using clitest::Result;
using clitest::runProgram;
using testsupport::shellQuote;
using testsupport::TempDir;

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program run by the shell (for limits and redirections); its status,
// standard error in *err.
int shell(const std::string& command, std::string* err) {
  std::string out;
  const int status = testsupport::run(command + " 2>&1", &out);
  *err = out;
  return status;
}

TEST(BatchInputs, BadStandardInputListsEndWithAMessageAndNeverAnAbort) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s", 2);
  const std::string program = shellQuote(clitest::programPath());
  const std::string tooLong(5000, 'a');
  // 1 GB of address space bounds the list's memory; AddressSanitizer
  // needs more than that for itself, so there the cases run unbounded.
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 1000000; ";
#endif
  struct Case {
    const char* label;
    std::string command;  // its standard input, after the program
    int status;
    std::string message;
    bool movieMade;  // the good path after the bad one is still converted
  } cases[] = {
      // Endless: NUL bytes are a NUL-ended list of empty paths, refused at
      // the first, in bounded memory (1 GB of address space).
      {"endless zeros", limit + "exec " + program + " convert -o " + dir.file("out") + " < /dev/zero", 2,
       "seq2mov: standard input, entry 1: empty; an empty path names no file", false},
      {"empty line", "printf '\\n%s\\n' " + shellQuote(frames[0]) + " | " + program + " convert -o " +
                         dir.file("out"),
       2, "seq2mov: standard input, line 1: empty", false},
      // One path too long is one bad path; the list goes on.
      {"too long", "printf '%s\\n%s\\n' " + tooLong + " " + shellQuote(frames[0]) + " | " + program +
                       " convert -o " + dir.file("out"),
       1, "seq2mov: standard input, line 1: longer than a path can be", true},
      // A line of a gigabyte without end is read in bounded memory.
      {"endless line", limit + "head -c 700000000 /dev/zero | tr '\\0' a | " + program +
                           " convert -o " + dir.file("out"),
       1, "seq2mov: standard input, line 1: longer than a path can be", false},
  };
  std::filesystem::create_directories(dir.file("out"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir.file("out/s_.mov"));
    std::string err;
    const int status = shell(c.command, &err);
    EXPECT_EQ(status, c.status) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("bad_alloc"), std::string::npos) << err;
    EXPECT_EQ(std::filesystem::exists(dir.file("out/s_.mov")), c.movieMade);
  }
}

TEST(BatchInputs, FirstSequenceStartsBeforeStandardInputEnds) {
  TempDir dir;
  const auto first = testsupport::writeDpxSequence(dir.file("a"), "a", 3);
  const auto second = testsupport::writeDpxSequence(dir.file("b"), "b", 3);
  const std::string command = shellQuote(clitest::programPath()) + " convert -o " + shellQuote(dir.path()) + " > " +
                              shellQuote(dir.file("list")) + " 2>&1";
  FILE* feed = ::popen(command.c_str(), "w");
  ASSERT_NE(feed, nullptr);
  std::fprintf(feed, "%s\n", first[0].c_str());
  std::fflush(feed);
  // The list stays open: the first movie is made all the same.
  const bool firstMade = clitest::waitUntil([&] { return std::filesystem::exists(dir.file("a_.mov")); }, 60);
  std::fprintf(feed, "%s\n", second[0].c_str());
  const int status = ::pclose(feed);
  EXPECT_TRUE(firstMade) << contents(dir.file("list"));
  EXPECT_EQ(WEXITSTATUS(status), 0) << contents(dir.file("list"));
  EXPECT_EQ(contents(dir.file("list")), dir.file("a_.mov") + "\n" + dir.file("b_.mov") + "\n");
}

TEST(BatchInputs, NoMovieReplacesAnInputOfItsRun) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("g"), "a", 3);
  // A DPX frame under the name the first sequence's movie takes, given as
  // a later input; and the same file under another name (a hard link).
  const std::string input = dir.file("g/a_.mov");
  std::filesystem::copy_file(frames[0], input);
  const std::string before = contents(input);
  const std::string elsewhere = dir.file("other");
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_hard_link(input, elsewhere + "/x.dpx");
  for (const std::string& later : {input, elsewhere + "/x.dpx"}) {
    SCOPED_TRACE(later);
    const Result r = runProgram({"convert", frames[0], later});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(contents(input), before);
    EXPECT_NE(r.err.find("seq2mov: " + input + ": holds an input of this run ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(frames[0] + " is not converted"), std::string::npos) << r.err;
  }
}

TEST(BatchInputs, EmptyPathIsRefusedAndNothingIsMade) {
  TempDir dir;
  testsupport::writeDpxSequence(dir.path(), "here", 2);
  std::string err;
  const int status = shell("cd " + shellQuote(dir.path()) + " && " + shellQuote(clitest::programPath()) +
                               " convert ''",
                           &err);
  EXPECT_EQ(status, 2) << err;
  EXPECT_NE(err.find("seq2mov: \"\": an empty path names no file"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("here_.mov")));
}

// A rerun that fails keeps the movie and its manifest byte for byte, and
// names why: here the data-reference limit of a reference movie (65,535
// frame files), reached by hard links to two small frames (a file system
// allows some 65,000 links to one file).
TEST(BatchInputs, FailedRerunKeepsTheMovieAndItsManifestAndNamesTheLimit) {
  TempDir dir;
  const auto sources = testsupport::writeDpxSequence(dir.file("src"), "src", 2, 4, 2);
  std::filesystem::create_directories(dir.file("big"));
  char name[32];
  for (int i = 1; i <= 65535; ++i) {
    std::snprintf(name, sizeof name, "big/f.%05d.dpx", i);
    ASSERT_EQ(::link(sources[i <= 40000 ? 0 : 1].c_str(), dir.file(name).c_str()), 0) << name;
  }
  const std::string start = dir.file("big/f.00001.dpx");
  const Result whole = runProgram({"convert", "--reference", "--checksums", start});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string movie = contents(dir.file("big/f_.mov"));
  const std::string manifest = contents(dir.file("big/f_.mov.md5"));
  ASSERT_FALSE(manifest.empty());

  ASSERT_EQ(::link(sources[1].c_str(), dir.file("big/f.65536.dpx").c_str()), 0);
  const Result over = runProgram({"convert", "--reference", "--checksums", "--progress", "json", start});
  EXPECT_EQ(over.status, 1) << over.err;
  EXPECT_NE(over.err.find("a reference movie can name at most 65,535 frame files"), std::string::npos) << over.err;
  EXPECT_EQ(contents(dir.file("big/f_.mov")), movie);
  EXPECT_EQ(contents(dir.file("big/f_.mov.md5")), manifest);
  // No movie was written: the done line says none.
  bool sawDone = false;
  for (const std::string& line : clitest::lines(over.err)) {
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.value("done", false)) continue;
    sawDone = true;
    EXPECT_TRUE(j["movie"].is_null()) << line;
    EXPECT_EQ(j["status"], "incomplete") << line;
  }
  EXPECT_TRUE(sawDone) << over.err;
  const Result verified = runProgram({"verify", dir.file("big/f_.mov")});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

// A first frame labelled with a timecode that drop-frame counting skips
// (00:01:00:00 at 29.97 drop-frame) starts the track at the next label,
// and the warning says which, as --timecode refuses the same label.
TEST(BatchInputs, SkippedDropFrameLabelWarnsWithTheLabelTaken) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("d"), "d", 2, 8, 6, 0x00010000);
  const Result r = runProgram({"convert", "--rate", "29.97df", frames[0]});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("seq2mov: warning: " + frames[0] +
                       ": the first frame's timecode 00:01:00:00 is a label drop-frame counting skips; the timecode "
                       "track starts at 00:01:00;02"),
            std::string::npos)
      << r.err;
  std::string probed;
  testsupport::run("/usr/bin/ffprobe -v error -show_entries stream_tags=timecode -of csv=p=0 " +
                       shellQuote(dir.file("d/d_.mov")),
                   &probed);
  EXPECT_NE(probed.find("00:01:00;02"), std::string::npos) << probed;
  const Result typed = runProgram({"convert", "--rate", "29.97df", "--timecode", "00:01:00;00", frames[0]});
  EXPECT_EQ(typed.status, 2) << typed.err;
  // A label that is counted gives no warning.
  const auto counted = testsupport::writeDpxSequence(dir.file("c"), "c", 2, 8, 6, 0x00010002);
  const Result plain = runProgram({"convert", "--rate", "29.97df", counted[0]});
  EXPECT_EQ(plain.err.find("warning"), std::string::npos) << plain.err;
}

}  // namespace

namespace {

// Every command's output that names one of its inputs by another name (a
// hard link) is refused, and the input stays as it was.
TEST(BatchInputs, WritingCommandsRefuseAnOutputThatIsTheirInput) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("h"), "s", 2);
  ASSERT_EQ(runProgram({"convert", "--reference", frames[0]}).status, 0);
  const std::string movie = dir.file("h/s_.mov");
  std::filesystem::create_hard_link(movie, dir.file("movie-link.mov"));
  std::filesystem::create_hard_link(frames[0], dir.file("frame-link.mov"));
  const std::string movieBytes = contents(movie);
  const std::string frameBytes = contents(frames[0]);
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"flatten", movie, dir.file("movie-link.mov")}},
      {{"flatten", movie, dir.file("frame-link.mov")}},  // a frame the movie refers to
      {{"save", movie, dir.file("frame-link.mov")}},
      {{"preview", frames[0], "-o", dir.file("frame-link.mov")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const Result r = runProgram(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    // The program's own line follows the library's log.
    const std::vector<std::string> said = clitest::lines(r.err);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back().rfind("seq2mov: ", 0), 0u) << r.err;
    EXPECT_EQ(contents(movie), movieBytes);
    EXPECT_EQ(contents(frames[0]), frameBytes);
  }
}

// The program's lines, the option parser's included, have one shape:
// "seq2mov: ", then what it is about, then what happened.
TEST(BatchInputs, UsageErrorsSpeakInTheProgramsOneStyle) {
  struct Case {
    std::vector<std::string> args;
    std::string first;  // the first line of standard error
  } cases[] = {
      {{"convert", "--codec", "XYZ", "x.dpx"}, "seq2mov: --codec: XYZ not in {"},
      {{"convert", "--in", "abc", "x.dpx"}, "seq2mov: Could not convert: --in = abc"},
      {{"inspect"}, "seq2mov: MOVIE is required"},
      {{"convert", "--no-clober", "x.dpx"}, "seq2mov: unknown option '--no-clober'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
    const Result r = runProgram(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind(c.first, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("Run with --help"), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// A rerun whose read of a frame fails (EIO injected at the frame's reads,
// at each of its reads in turn) and that fails for it keeps the movie and
// its manifest byte for byte; the movie then still verifies.
TEST(BatchInputs, RerunThatFailsOnAReadErrorKeepsTheMovieAndItsManifest) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("e"), "f", 4, 64, 48);
  ASSERT_EQ(runProgram({"convert", "--checksums", frames[0]}).status, 0);
  const std::string moviePath = dir.file("e/f_.mov");
  const std::string movie = contents(moviePath);
  const std::string manifest = contents(moviePath + ".md5");
  int failed = 0;
  for (int when = 1; when <= 6; ++when) {
    SCOPED_TRACE("the read failing from number " + std::to_string(when));
    std::string err;
    // The leak checker can't run under strace.
    const int status = shell("ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -qq -o /dev/null -P " +
                                 shellQuote(frames[2]) + " -e trace=read,pread64 -e inject=read,pread64:error=EIO:when=" +
                                 std::to_string(when) + "+ " + shellQuote(clitest::programPath()) +
                                 " convert --checksums " + shellQuote(frames[0]),
                             &err);
    if (status != 0) {
      ++failed;
      EXPECT_EQ(status, 1) << err;
      EXPECT_TRUE(contents(moviePath) == movie) << "the movie changed: " << err;
      EXPECT_TRUE(contents(moviePath + ".md5") == manifest) << "the manifest changed: " << err;
      const Result verified = runProgram({"verify", moviePath});
      EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    }
    // A run that took the failed read for a frame it could do without made
    // the movie again; the next starts from the whole movie.
    std::ofstream(moviePath, std::ios::binary | std::ios::trunc) << movie;
    std::ofstream(moviePath + ".md5", std::ios::binary | std::ios::trunc) << manifest;
  }
  EXPECT_GT(failed, 0) << "no injected read error failed the run";
}

}  // namespace
