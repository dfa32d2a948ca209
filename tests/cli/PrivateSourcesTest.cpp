// Nothing leaked: a data reference is followed only to a file the user could
// read anyway and, for this program's own reference movies, only to the
// frame the movie recorded; every output is placed no more readable than
// what it was made from; and a failure after a file took its place is told.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using clitest::Result;
using clitest::runProgram;
using testsupport::shellQuote;
using testsupport::TempDir;

const std::string kMarker = "PRIVATE-MARKER-8c1f2e";

bool holdsMarker(const std::string& path) {
  const std::vector<uint8_t> b = testsupport::readFile(path);
  return std::search(b.begin(), b.end(), kMarker.begin(), kMarker.end()) != b.end();
}

// Any file under root holding the marker.
std::vector<std::string> filesWithMarker(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && !e.is_symlink() && holdsMarker(e.path().string())) found.push_back(e.path().string());
  }
  return found;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// The frame file of a reference movie turned into something else: each is
// refused by name, by flatten (no byte of it in any file), verify and
// inspect --frame.
TEST(PrivateSources, AReferenceLeadsOnlyToTheFrameItRecorded) {
  struct Case {
    const char* what;
    const char* reason;  // as verify reports it
    bool needsRoot;
  };
  const Case cases[] = {
      {"a link to a private file", "no longer a frame file", false},
      {"a frame whose pixel data moved", "no longer the frame the movie recorded", false},
      {"a frame of another size", "no longer the frame the movie recorded", false},
      {"another user's private frame", "not readable by you (mode 0600, owner 65534)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "[ note ] not root: \"" << c.what << "\" can't be made here\n";
      continue;
    }
    TempDir dir;
    const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "f", 3, 64, 48);
    ASSERT_EQ(runProgram({"convert", "--reference", frames[0]}).status, 0);
    const std::string movie = dir.file("seq/f_.mov");
    const std::string frame = frames[1];
    std::vector<uint8_t> bytes = testsupport::readFile(frame);
    std::string markerHome = frame;  // the one file that holds the marker
    if (std::string(c.what) == "a link to a private file") {
      // Larger than the frame, so that the sample's range lies inside it.
      std::string secret = kMarker;
      secret.resize(bytes.size() + 4096, 'x');
      const std::string privateFile = dir.file("private.txt");
      testsupport::writeFile(privateFile, std::vector<uint8_t>(secret.begin(), secret.end()));
      ASSERT_EQ(::chmod(privateFile.c_str(), 0600), 0);
      fs::remove(frame);
      fs::create_symlink(privateFile, frame);
      markerHome = privateFile;
    } else if (std::string(c.what) == "a frame whose pixel data moved") {
      // The header's data offset (big-endian, bytes 4-7) now says 4 later.
      ASSERT_EQ(bytes[0], 'S');
      bytes[7] = static_cast<uint8_t>(bytes[7] + 4);
      std::copy(kMarker.begin(), kMarker.end(), bytes.end() - static_cast<ptrdiff_t>(kMarker.size()));
      testsupport::writeFile(frame, bytes);
    } else if (std::string(c.what) == "a frame of another size") {
      // One pixel wider (the first image element's width, bytes 772-775).
      ASSERT_EQ(bytes[0], 'S');
      bytes[775] = static_cast<uint8_t>(bytes[775] + 1);
      std::copy(kMarker.begin(), kMarker.end(), bytes.end() - static_cast<ptrdiff_t>(kMarker.size()));
      testsupport::writeFile(frame, bytes);
    } else {
      std::copy(kMarker.begin(), kMarker.end(), bytes.end() - static_cast<ptrdiff_t>(kMarker.size()));
      testsupport::writeFile(frame, bytes);
      ASSERT_EQ(::chown(frame.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod(frame.c_str(), 0600), 0);
    }

    // Over a previous file and over nothing: neither gets a byte of it.
    const std::string previous = dir.file("previous.mov");
    testsupport::writeFile(previous, std::vector<uint8_t>(100, 7));
    for (const std::string& out : {previous, dir.file("flat.mov")}) {
      const Result r = runProgram({"flatten", movie, out});
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(frame + ": " + c.reason), std::string::npos) << r.err;
    }
    EXPECT_EQ(testsupport::readFile(previous), std::vector<uint8_t>(100, 7));
    EXPECT_FALSE(fs::exists(dir.file("flat.mov")));
    EXPECT_EQ(filesWithMarker(dir.path()), std::vector<std::string>{markerHome});
    EXPECT_EQ(testsupport::partialFiles(dir.path()), std::vector<std::string>{});

    Result r = runProgram({"verify", movie});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("frame 2: " + std::string(c.reason)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 of 3 frames verified"), std::string::npos) << r.out;
    r = runProgram({"inspect", "--frame", "1", movie});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(frame + ": " + c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kMarker), std::string::npos);
    // The frames it may read are read as before.
    EXPECT_EQ(runProgram({"inspect", "--frame", "0", movie}).status, 0);
  }
}

// Private frames (0600) give private outputs, whatever the command; the
// umask takes away what it always did; a replaced file keeps its mode and,
// as root, its owner and group.
TEST(PrivateSources, OutputsAreNoMoreReadableThanTheirSources) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "f", 3, 64, 48);
  for (const std::string& f : frames) ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
  fs::create_directory(dir.file("out"));
  ASSERT_EQ(runProgram({"convert", "--reference", frames[0]}).status, 0);
  const std::string reference = dir.file("seq/f_.mov");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"reference movie", {"convert", "--reference", frames[0]}, reference},
      {"self-contained movie", {"convert", "--self-contained", "-o", dir.file("out"), frames[0]}, dir.file("out/f_.mov")},
      {"checksum manifest", {"convert", "--self-contained", "--checksums", "-o", dir.file("out"), frames[0]},
       dir.file("out/f_.mov.md5")},
      {"flattened copy", {"flatten", reference, dir.file("out/flat.mov")}, dir.file("out/flat.mov")},
      {"saved copy", {"save", reference, dir.file("out/saved.mov")}, dir.file("out/saved.mov")},
      {"preview", {"preview", frames[0], "-o", dir.file("out/p.png")}, dir.file("out/p.png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = runProgram(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modeOf(c.output) & 077, 0u) << std::oct << modeOf(c.output);
  }

  // Frames anyone may read, and umask 077: the movie is its owner's only.
  for (const std::string& f : frames) ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
  std::string shown;
  ASSERT_EQ(testsupport::run("umask 077 && " + shellQuote(clitest::programPath()) + " convert --self-contained -o " +
                                 shellQuote(dir.file("out")) + " --custom-name u " + shellQuote(frames[0]) + " 2>&1",
                             &shown),
            0)
      << shown;
  EXPECT_EQ(modeOf(dir.file("out/u_.mov")), 0600u);
  // Without umask 077, 0644 frames give the usual 0644 (less the umask of
  // the test's own process, 022 or stricter), through a new reference movie
  // (the one replaced above keeps its 0600) and its flattened copy.
  ASSERT_EQ(runProgram({"convert", "--reference", "-o", dir.file("out"), "--custom-name", "o", frames[0]}).status, 0);
  ASSERT_EQ(runProgram({"flatten", dir.file("out/o_.mov"), dir.file("out/open.mov")}).status, 0);
  EXPECT_EQ(modeOf(dir.file("out/open.mov")) & ~0644u, 0u);
  EXPECT_NE(modeOf(dir.file("out/open.mov")) & 0400u, 0u);

  // A replaced file keeps its mode (less what the sources withhold) and its owner.
  if (::geteuid() != 0) GTEST_SKIP() << "not root: a file of another user can't be made here";
  const std::string theirs = dir.file("out/theirs.mov");
  testsupport::writeFile(theirs, std::vector<uint8_t>(10, 1));
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0640), 0);
  // From a movie anyone may read (the reference of 0600 frames is private).
  ASSERT_EQ(runProgram({"flatten", dir.file("out/open.mov"), theirs}).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_GT(st.st_size, 10);
}

// Failures after the new file took the target's place (injected by strace
// at the named calls): each is reported with exit 1, saying what is where.
TEST(PrivateSources, AFailureAfterTheFileIsInPlaceIsTold) {
  if (testsupport::run("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace to inject the failures";
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "f", 3, 64, 48);
  ASSERT_EQ(runProgram({"convert", "--reference", frames[0]}).status, 0);
  const std::string movie = dir.file("seq/f_.mov");
  struct Case {
    const char* inject;
    std::string says;
    bool newInPlace;  // the target holds the flattened movie afterwards
    bool leftBehind;  // a file is left beside it
  };
  const std::string target = dir.file("out.mov");
  const Case cases[] = {
      // The file's flush, then the folder's.
      {"-e inject=fsync:error=EIO:when=2", target + " is in place, but flushing its folder failed", true, false},
      {"-e inject=unlink:error=EIO:when=1", target + " is in place, but the file it replaced could not be removed", true,
       true},
      {"-e inject=renameat2:error=EIO:when=1 -e inject=unlink:error=EIO",
       "can't move the new file to " + target + ": input/output error; its unfinished file ", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inject);
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().find(".seq2mov-partial-") != std::string::npos) fs::remove(e.path());
    }
    testsupport::writeFile(target, std::vector<uint8_t>(10, 3));
    std::string shown;
    const int status = testsupport::run("ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null " + std::string(c.inject) + " " +
                                            shellQuote(clitest::programPath()) + " flatten " + shellQuote(movie) + " " +
                                            shellQuote(target) + " 2>&1",
                                        &shown);
    EXPECT_EQ(status, 1) << shown;
    EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
    EXPECT_EQ(testsupport::readFile(target) != std::vector<uint8_t>(10, 3), c.newInPlace);
    const auto left = testsupport::partialFiles(dir.path());
    EXPECT_EQ(left.size(), c.leftBehind ? 1u : 0u);
    // A file left behind is named with its path.
    for (const std::string& path : left) EXPECT_NE(shown.find(fs::path(path).filename().string()), std::string::npos);
    if (!c.newInPlace) {
      EXPECT_NE(shown.find(target + " is left as it was"), std::string::npos) << shown;
    }
  }
}

}  // namespace
