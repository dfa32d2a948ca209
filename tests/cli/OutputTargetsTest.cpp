// Every file the program writes appears whole or not at all, beside nothing
// but (at worst) a temporary file, and never takes the place of something it
// must not: a device, a FIFO, a folder, one of the command's own inputs, or
// the file a symbolic link points at.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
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

}  // namespace
