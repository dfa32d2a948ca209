// Every file the program writes appears whole or not at all, beside nothing
// but (at worst) a temporary file, and never takes the place of something it
// must not: a device, a FIFO, a folder, one of the command's own inputs, or
// the file a symbolic link points at.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using clitest::Result;
using clitest::runProgram;
using testsupport::TempDir;

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Every entry under root: regular files with their bytes, anything else by
// its kind, so that a run that replaced a device or a FIFO shows.
std::map<std::string, std::vector<uint8_t>> snapshot(const std::string& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string p = e.path().string();
    if (e.is_symlink()) {
      files[p] = bytesOf("link to " + fs::read_symlink(e.path()).string());
    } else if (e.is_regular_file()) {
      files[p] = testsupport::readFile(p);
    } else {
      files[p] = bytesOf(std::to_string(static_cast<int>(e.status().type())));
    }
  }
  return files;
}

// The special files a command is pointed at as its output: made here, in the
// test's own folder. A device needs mknod (root, and a mount that allows it).
struct Targets {
  explicit Targets(const TempDir& dir) {
    fifo = dir.file("fifo");
    folder = dir.file("folder");
    device = dir.file("null");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(folder);
    haveDevice = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (!haveDevice) std::cout << "[ note ] mknod not permitted: no device target\n";
  }
  std::vector<std::pair<std::string, std::string>> refused() const {
    std::vector<std::pair<std::string, std::string>> t = {{fifo, "a FIFO"}, {folder, "a folder"}};
    if (haveDevice) t.emplace_back(device, "a device");
    return t;
  }
  std::string fifo, folder, device;
  bool haveDevice = false;
};

TEST(OutputTargets, PreviewRefusesSpecialFilesAndItsOwnFrameAndReplacesALink) {
  TempDir dir;
  const std::string frame = dir.file("f.dpx");
  ASSERT_TRUE(testsupport::makeDpxWithImageMagick(frame, 16, 8));
  testsupport::writeFile(dir.file("important.txt"), bytesOf("keep me"));
  const Targets targets(dir);
  const auto before = snapshot(dir.path());

  for (const auto& [target, kind] : targets.refused()) {
    const Result r = runProgram({"preview", frame, "-o", target});
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_NE(r.err.find(target + " is " + kind + ", not a regular file"), std::string::npos) << r.err;
  }
  const Result self = runProgram({"preview", frame, "-o", frame});
  EXPECT_EQ(self.status, 1);
  EXPECT_NE(self.err.find("is the frame file itself"), std::string::npos) << self.err;
  EXPECT_EQ(snapshot(dir.path()), before);

  // A link at the output path is replaced by the PNG; what it pointed at stays.
  fs::create_symlink("important.txt", dir.file("p.png"));
  const Result linked = runProgram({"preview", frame, "-o", dir.file("p.png")});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_FALSE(fs::is_symlink(dir.file("p.png")));
  EXPECT_EQ(testsupport::probeVideoStream(dir.file("p.png"), "stream=codec_name").value("codec_name", ""), "png");
  EXPECT_EQ(testsupport::readFile(dir.file("important.txt")), bytesOf("keep me"));
}

// Where a movie path names a FIFO, a folder or a device, convert, flatten
// and save refuse it before writing anything; a link there is replaced by
// the new movie and the file it pointed at stays as it was.
TEST(OutputTargets, MovieCommandsRefuseSpecialFilesAndReplaceLinks) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", 3);
  const Result made = runProgram({"convert", "--reference", frames[0]});
  ASSERT_EQ(made.status, 0) << made.err;
  fs::rename(dir.file("seq/shot_.mov"), dir.file("ref.mov"));
  testsupport::writeFile(dir.file("important.txt"), bytesOf("keep me"));
  fs::create_directory(dir.file("out"));
  const Targets targets(dir);

  struct Command {
    const char* name;
    std::function<std::vector<std::string>(const std::string&)> args;
  };
  const std::vector<Command> commands = {
      {"convert", [&](const std::string& t) {
         return std::vector<std::string>{"convert", "--fileLocation", "0", "--targetDirectory",
                                         fs::path(t).parent_path().string(), "--custom-name",
                                         fs::path(t).filename().string().substr(0, fs::path(t).filename().string().size() - 5),
                                         frames[0]};
       }},
      {"flatten", [&](const std::string& t) { return std::vector<std::string>{"flatten", dir.file("ref.mov"), t}; }},
      {"save", [&](const std::string& t) { return std::vector<std::string>{"save", dir.file("ref.mov"), t}; }},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    // Each special file under the name the command writes (NAME_.mov for convert).
    for (const auto& [special, kind] : targets.refused()) {
      const std::string target = dir.file("out/t_.mov");
      fs::rename(special, target);
      const auto before = snapshot(dir.path());
      const Result r = runProgram(c.args(target));
      EXPECT_EQ(r.status, 1) << kind;
      EXPECT_NE(r.err.find(target + " is " + kind + ", not a regular file"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(snapshot(dir.path()), before) << kind;
      fs::rename(target, special);
    }
    const std::string link = dir.file("out/t_.mov");
    fs::create_symlink("../important.txt", link);
    const Result r = runProgram(c.args(link));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(testsupport::probeVideoFrameCount(link), 3);
    EXPECT_EQ(testsupport::readFile(dir.file("important.txt")), bytesOf("keep me"));
    fs::remove(link);
  }
}

// A FIFO where a movie or a frame file should be: the command returns at
// once with a message instead of waiting for a writer that never comes.
TEST(OutputTargets, AFifoAsAMovieOrAsAReferencedFrameIsRefusedAtOnce) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", 2);
  ASSERT_EQ(runProgram({"convert", "--reference", frames[0]}).status, 0);
  const std::string ref = dir.file("seq/shot_.mov");
  fs::remove(frames[0]);
  ASSERT_EQ(::mkfifo(frames[0].c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo.mov").c_str(), 0644), 0);

  const std::vector<std::vector<std::string>> runs = {
      {"inspect", dir.file("fifo.mov")},
      {"inspect", "--frame", "0", ref},
      {"flatten", ref, dir.file("flat.mov")},
  };
  for (const auto& args : runs) {
    TempDir scratch;
    clitest::Child child(args, "", scratch.path());
    // A hang is ended by the wait's own limit and shows as a signal.
    const Result r = child.wait(10);
    EXPECT_EQ(r.signal, 0) << args[0] << " hung";
    EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.file("flat.mov")));
}

// inspect --frame of a reference movie whose frame file is gone or cut
// short says which file and why, not only that the frame can't be read.
TEST(OutputTargets, AFrameThatCantBeReadIsNamedWithItsCause) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", 3);
  ASSERT_EQ(runProgram({"convert", "--reference", frames[0]}).status, 0);
  const std::string ref = dir.file("seq/shot_.mov");
  fs::remove(frames[1]);
  fs::resize_file(frames[2], 100);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1", "no such file or directory reading " + frames[1]},
      {"2", frames[2] + " ends before the frame's bytes do"},
  };
  for (const auto& [frame, cause] : cases) {
    const Result r = runProgram({"inspect", "--frame", frame, ref});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("seq2mov: frame " + frame + " of " + ref + " can't be read (the movie has 3 frames; " +
                         cause + ")"),
              std::string::npos)
        << r.err;
  }
}

// Two runs at once onto one movie path (each is held with SIGSTOP once its
// temporary file exists, so that they overlap on any machine): the one that
// finishes second finds the first one's movie there, says so and leaves it,
// whole -- whether nothing was at the path or an earlier movie was (which
// the first run replaced, so the second must not claim it is kept).
TEST(OutputTargets, TwoRunsAtOnceOntoOnePathReportTheClash) {
  for (const bool earlierMovie : {false, true}) {
    SCOPED_TRACE(earlierMovie ? "an earlier movie at the path" : "nothing at the path");
    TempDir dir;
    // Long enough (80 and 40 MB) that each run is still writing when it is
    // stopped, even on a busy machine.
    const auto a = testsupport::writeDpxSequence(dir.file("a"), "a", 40, 1024, 512);
    const auto b = testsupport::writeDpxSequence(dir.file("b"), "b", 20, 1024, 512);
    const std::string out = dir.file("out");
    fs::create_directory(out);
    const std::string movie = out + "/m_.mov";
    if (earlierMovie) {
      const auto c = testsupport::writeDpxSequence(dir.file("c"), "c", 2, 16, 8);
      ASSERT_EQ(runProgram({"convert", "-o", out, "--custom-name", "m", c[0]}).status, 0);
    }
    const auto earlier = earlierMovie ? testsupport::readFile(movie) : std::vector<uint8_t>{};
    TempDir sa, sb;
    clitest::Child first({"convert", "-o", out, "--custom-name", "m", a[0]}, "", sa.path());
    ASSERT_TRUE(clitest::waitUntil([&] { return testsupport::partialFiles(out).size() >= 1; }));
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    ASSERT_EQ(fs::exists(movie) ? testsupport::readFile(movie) : std::vector<uint8_t>{}, earlier)
        << "the first run ended before it was held";
    clitest::Child second({"convert", "-o", out, "--custom-name", "m", b[0]}, "", sb.path());
    ASSERT_TRUE(clitest::waitUntil([&] { return testsupport::partialFiles(out).size() >= 2; }));
    ASSERT_EQ(::kill(second.pid(), SIGSTOP), 0);
    ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
    const Result won = first.wait();
    ASSERT_EQ(::kill(second.pid(), SIGCONT), 0);
    const Result lost = second.wait();

    EXPECT_EQ(won.status, 0) << won.err;
    EXPECT_EQ(won.out, movie + "\n");
    EXPECT_EQ(testsupport::probeVideoFrameCount(movie), 40);
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.out, "");
    EXPECT_NE(lost.err.find("written by another program at the same time"), std::string::npos) << lost.err;
    EXPECT_EQ(lost.err.find("the file that was at the path is kept"), std::string::npos) << lost.err;
    EXPECT_EQ(testsupport::partialFiles(out), std::vector<std::string>{});
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
  }
}

}  // namespace
