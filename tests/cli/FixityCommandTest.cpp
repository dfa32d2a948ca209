// Fixity from the command line: convert --checksums writes a manifest whose
// checksums are md5sum's and xxhsum's of each frame file's pixel bytes, and
// verify proves a movie still holds those frames, or names the ones it lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/MovieBytes.h"
#include "support/DpxFixtures.h"
#include "support/LoopMount.h"
#include "support/TempDir.h"

using clitest::Result;
using clitest::runProgram;
using testsupport::shellQuote;
using testsupport::TempDir;

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The data offset field of a DPX header, in the byte order its magic tells.
uint64_t dpxDataOffset(const std::string& path) {
  const std::vector<uint8_t> b = testsupport::readFile(path);
  if (b.size() < 8) return 0;
  const bool big = b[0] == 'S';
  return big ? (uint64_t{b[4]} << 24 | uint64_t{b[5]} << 16 | uint64_t{b[6]} << 8 | b[7])
             : (uint64_t{b[7]} << 24 | uint64_t{b[6]} << 16 | uint64_t{b[5]} << 8 | b[4]);
}

// md5sum or xxhsum of the pixel bytes: dd from the data offset, as a user
// checks one frame by hand.
std::string peerPixelChecksum(const std::string& tool, const std::string& frame, uint64_t pixelBytes) {
  std::string out;
  const std::string cmd = "dd if=" + shellQuote(frame) + " iflag=skip_bytes,count_bytes skip=" +
                          std::to_string(dpxDataOffset(frame)) + " count=" + std::to_string(pixelBytes) +
                          " status=none | " + (tool == "md5" ? "md5sum" : "xxhsum -H2");
  if (testsupport::run(cmd, &out) != 0) return "(failed: " + cmd + ")";
  return out.substr(0, out.find(' '));
}

// The frame lines of a manifest, split into their three fields.
struct Line {
  std::string checksum, number, name;
};
std::vector<Line> frameLines(const std::string& manifest) {
  std::vector<Line> out;
  std::istringstream in(manifest);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find("  "), b = line.find("  ", a + 2);
    out.push_back({line.substr(0, a), line.substr(a + 2, b - a - 2), line.substr(b + 2)});
  }
  return out;
}

using testsupport::withoutTimes;

class Fixity : public ::testing::Test {
 protected:
  TempDir dir;

  // Frames f.1000.dpx ... made by ImageMagick (big-endian) or turned
  // little-endian by oiiotool.
  std::vector<std::string> makeFrames(const std::string& folder, int count, bool littleEndian = false,
                                      uint32_t seedBase = 1) {
    std::filesystem::create_directories(dir.file(folder));
    std::vector<std::string> frames;
    for (int i = 0; i < count; ++i) {
      const std::string name = "f." + std::to_string(1000 + i) + ".dpx";
      const std::string frame = dir.file(folder + "/" + name);
      if (!littleEndian) {
        EXPECT_TRUE(testsupport::makeDpxWithImageMagick(frame, 24, 10, "", seedBase + static_cast<uint32_t>(i)));
      } else {
        const std::string big = dir.file(folder + "/.big.dpx");
        EXPECT_TRUE(testsupport::makeDpxWithImageMagick(big, 24, 10, "", seedBase + static_cast<uint32_t>(i)));
        EXPECT_EQ(testsupport::run("oiiotool " + shellQuote(big) + " -o " + shellQuote(frame) + " 2>&1"), 0);
        std::filesystem::remove(big);
      }
      frames.push_back(frame);
    }
    return frames;
  }
};

TEST_F(Fixity, ManifestHoldsThePeerChecksumOfEachFramesPixelBytes) {
  struct Case {
    const char* kind;
    const char* flag;
    const char* extension;
    bool littleEndian;
  };
  const Case cases[] = {
      {"--self-contained", "--checksums", "md5", false},
      {"--reference", "--checksums", "md5", true},
      {"--self-contained", "--checksums=xxh128", "xxh128", true},
      {"--reference", "--checksums=xxh128", "xxh128", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = "seq" + std::to_string(n++);
    SCOPED_TRACE(std::string(c.kind) + " " + c.flag + " in " + folder);
    const std::vector<std::string> frames = makeFrames(folder, 3, c.littleEndian);
    const Result r = runProgram({"convert", c.kind, c.flag, frames[0]});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string movie = dir.file(folder + "/f_.mov");
    ASSERT_EQ(r.out, movie + "\n");
    const std::string manifest = readText(movie + "." + c.extension);
    EXPECT_NE(manifest.find("# movie: f_.mov\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("# codec: R10k\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("# frame size: 24x10\n"), std::string::npos) << manifest;
    const std::vector<Line> lines = frameLines(manifest);
    ASSERT_EQ(lines.size(), frames.size()) << manifest;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(lines[i].checksum, peerPixelChecksum(c.extension, frames[i], 24 * 10 * 4));
      EXPECT_EQ(lines[i].number, std::to_string(1000 + i));
      EXPECT_EQ(lines[i].name, std::filesystem::path(frames[i]).filename().string());
    }
    // A fresh movie verifies against its manifest.
    const Result v = runProgram({"verify", movie});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(v.out, "3 frames verified\n");
    // No temporary file is left beside it.
    EXPECT_EQ(testsupport::partialFiles(dir.file(folder)), std::vector<std::string>{});
  }
}

// A frame of more than one piece of the copy, and not a whole number of
// them: every piece is hashed once and in order, and the movie holds the
// same bytes as one converted without checksums.
TEST_F(Fixity, ChecksumsOfFramesCopiedInSeveralPiecesLeaveTheMovieAsItIs) {
  constexpr uint32_t kWidth = 700, kHeight = 400;  // 1 MiB and 71,424 bytes of pixels
  std::filesystem::create_directories(dir.file("seq"));
  std::vector<std::string> frames;
  for (uint32_t i = 0; i < 2; ++i) {
    frames.push_back(dir.file("seq/f." + std::to_string(1000 + i) + ".dpx"));
    ASSERT_TRUE(testsupport::makeDpxWithImageMagick(frames.back(), kWidth, kHeight, "", 7 + i));
  }
  for (const char* folder : {"plain", "md5", "xxh128"}) std::filesystem::create_directories(dir.file(folder));
  const Result plain = runProgram({"convert", "-o", dir.file("plain"), frames[0]});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::vector<uint8_t> expected = withoutTimes(testsupport::readFile(dir.file("plain/f_.mov")));
  ASSERT_GT(expected.size(), 2 * kWidth * kHeight * 4);
  for (const char* kind : {"md5", "xxh128"}) {
    SCOPED_TRACE(kind);
    const std::string out = dir.file(kind);
    const Result r = runProgram({"convert", "-o", out, std::string("--checksums=") + kind, frames[0]});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(withoutTimes(testsupport::readFile(out + "/f_.mov")) == expected) << "not the plain movie's bytes";
    const std::vector<Line> lines = frameLines(readText(out + "/f_.mov." + kind));
    ASSERT_EQ(lines.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(lines[i].checksum, peerPixelChecksum(kind, frames[i], kWidth * kHeight * 4)) << frames[i];
    }
  }
}

TEST_F(Fixity, ConvertReportsAManifestItCannotWriteAndRefusesAMisspeltKind) {
  const std::vector<std::string> frames = makeFrames("seq", 2);
  // A folder where the manifest should go: the movie is written, the
  // manifest is not, and the run fails saying so.
  std::filesystem::create_directories(dir.file("seq/f_.mov.md5"));
  Result r = runProgram({"convert", "--checksums", frames[0]});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("f_.mov: no checksum manifest written"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("seq/f_.mov.md5")));

  // "--checksums xxh128" would take the kind for a path.
  r = runProgram({"convert", "--checksums", "xxh128", frames[0]});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--checksums=xxh128"), std::string::npos) << r.err;
  r = runProgram({"convert", "--checksums=sha1", frames[0]});
  EXPECT_EQ(r.status, 2);
  r = runProgram({"convert", "--frameChecksums", "crc", frames[0]});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("md5 or xxh128"), std::string::npos) << r.err;
}

// Flips the byte at the middle of needle's first occurrence in the file,
// as damage does: the file's modification time stays as it was.
void flipByteOf(const std::string& path, const std::vector<uint8_t>& needle) {
  const auto modified = std::filesystem::last_write_time(path);
  std::vector<uint8_t> bytes = testsupport::readFile(path);
  const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(at, bytes.end()) << "the bytes are not in " << path;
  at[static_cast<ptrdiff_t>(needle.size() / 2)] ^= 0x01;
  testsupport::writeFile(path, bytes);
  std::filesystem::last_write_time(path, modified);
}

// A movie replaced without --checksums: the earlier run's manifest is left
// to the user, convert says it no longer matches, and verify says the
// manifest is older than the movie, so the mismatch is not taken for damage.
TEST_F(Fixity, AManifestLeftByAnEarlierRunIsNamedStale) {
  const std::string movie = dir.file("s/f_.mov");
  const std::string md5 = movie + ".md5";
  std::vector<std::string> frames = makeFrames("s", 3);
  ASSERT_EQ(runProgram({"convert", "--checksums", frames[0]}).status, 0);
  Result r = runProgram({"verify", "--json", movie});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["manifestOlderThanMovie"], false);
  const std::string manifest = readText(md5);

  frames = makeFrames("s", 3, false, /*seedBase=*/40);
  r = runProgram({"convert", frames[0]});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string warning = "seq2mov: warning: " + md5 + " describes the movie this run replaced; it no longer matches\n";
  const size_t at = r.err.find(warning);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << "warned twice: " << r.err;
  EXPECT_EQ(readText(md5), manifest) << "the user's manifest is kept";

  r = runProgram({"verify", movie});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("0 of 3 frames verified; the manifest " + md5 + " is older than the movie"), std::string::npos)
      << r.out;
  r = runProgram({"verify", "--json", movie});
  EXPECT_EQ(nlohmann::json::parse(r.out)["manifestOlderThanMovie"], true) << r.out;

  // With --checksums the new manifest is the one verify takes; only the
  // other kind's, left from before, is named.
  r = runProgram({"convert", "--checksums=xxh128", frames[0]});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(movie + ".xxh128 describes"), std::string::npos) << r.err;
  r = runProgram({"verify", "--json", movie});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(nlohmann::json::parse(r.out)["manifestOlderThanMovie"], false) << r.out;
}

TEST_F(Fixity, VerifyNamesTheFrameWhoseSampleOrFileChangedOrWentMissing) {
  // Self-contained: one byte of the second sample flipped inside the movie.
  std::vector<std::string> frames = makeFrames("self", 3);
  ASSERT_EQ(runProgram({"convert", "--checksums", frames[0]}).status, 0);
  flipByteOf(dir.file("self/f_.mov"), testsupport::expectedPixelBytes(frames[1]));
  Result r = runProgram({"verify", dir.file("self/f_.mov")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "frame 1001: checksum differs\n2 of 3 frames verified\n") << r.err;

  // Reference: a frame file changed after the movie was made, another
  // removed, a third cut short.
  frames = makeFrames("ref", 4, /*littleEndian=*/true);
  ASSERT_EQ(runProgram({"convert", "--reference", "--checksums=xxh128", frames[0]}).status, 0);
  const std::string movie = dir.file("ref/f_.mov");
  ASSERT_EQ(runProgram({"verify", movie}).status, 0);
  flipByteOf(frames[1], testsupport::expectedPixelBytes(frames[1]));
  std::filesystem::remove(frames[2]);
  std::filesystem::resize_file(frames[3], 8192 + 100);
  r = runProgram({"verify", movie});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "frame 1001: checksum differs\nframe 1002: frame file missing\nframe 1003: frame file unreadable\n"
            "1 of 4 frames verified\n")
      << r.err;
  r = runProgram({"verify", "--json", movie});
  EXPECT_EQ(r.status, 1);
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  EXPECT_EQ(j["basis"], "manifest");
  EXPECT_EQ(j["checksum"], "xxh128");
  EXPECT_EQ(j["isReference"], true);
  EXPECT_EQ(j["verified"], 1);
  EXPECT_EQ(j["frames"], 4);
  EXPECT_EQ(j["allMatch"], false);
  ASSERT_EQ(j["problems"].size(), 3u);
  EXPECT_EQ(j["problems"][1]["frame"], 1002);
  EXPECT_EQ(j["problems"][1]["file"], "f.1002.dpx");
  EXPECT_EQ(j["problems"][1]["problem"], "frame file missing");

  // Without the manifest, the files the movie names are what it can check:
  // the removed one is missing, the cut one can't give the sample's bytes,
  // the changed one still holds its pixels where the movie reads them.
  std::filesystem::remove(movie + ".xxh128");
  r = runProgram({"verify", movie});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("frame 1002: frame file missing\nframe 1003: frame file unreadable\n2 of 4 frames verified", 0),
            0u)
      << r.out;
}

TEST_F(Fixity, VerifyAgainstAFolderComparesEveryFrameByteForByte) {
  const std::vector<std::string> frames = makeFrames("seq", 4);
  ASSERT_EQ(runProgram({"convert", "--self-contained", "-o", dir.path(), frames[0]}).status, 0);
  const std::string movie = dir.file("f_.mov");
  // The same frames elsewhere verify; another sequence differs where its
  // frames differ and lacks the frame it lacks.
  std::filesystem::copy(dir.file("seq"), dir.file("copy"));
  Result r = runProgram({"verify", movie, "--frames", dir.file("copy")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4 frames verified\n");
  const std::vector<std::string> other = makeFrames("other", 4, false, /*seedBase=*/1);
  ASSERT_TRUE(testsupport::makeDpxWithImageMagick(other[2], 24, 10, "", 77));
  r = runProgram({"verify", movie, "--frames", dir.file("other")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "frame 1002: pixel data differ\n3 of 4 frames verified\n") << r.err;

  // A self-contained movie has nothing else to be checked against.
  r = runProgram({"verify", movie});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no checksum manifest beside the movie"), std::string::npos) << r.err;
  // Nor has a movie saved from it: its samples are the other movie's, not
  // frame files that went missing; that movie's manifest checks them.
  ASSERT_EQ(runProgram({"convert", "--self-contained", "--checksums", "-o", dir.path(), frames[0]}).status, 0);
  ASSERT_EQ(runProgram({"save", movie, dir.file("saved.mov")}).status, 0);
  r = runProgram({"verify", dir.file("saved.mov")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("its samples lie in another movie (" + movie + "), not in frame files"), std::string::npos)
      << r.err;
  r = runProgram({"verify", dir.file("saved.mov"), "--manifest", movie + ".md5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("4 frames verified", 0), 0u) << r.out;
  std::filesystem::remove(movie + ".md5");
  // A manifest of a longer movie: its last frame is not in this one.
  ASSERT_EQ(runProgram({"convert", "--checksums", frames[0]}).status, 0);
  std::filesystem::remove(frames[3]);
  ASSERT_EQ(runProgram({"convert", "--self-contained", "-o", dir.path(), frames[0]}).status, 0);
  r = runProgram({"verify", movie, "--manifest", dir.file("seq/f_.mov.md5")});
  EXPECT_EQ(r.status, 1);
  // It was written before the movie: the summary says so.
  EXPECT_EQ(r.out, "frame 1003: not in the movie\n3 of 4 frames verified; the manifest " + dir.file("seq/f_.mov.md5") +
                       " is older than the movie: it may describe a movie this one replaced, not damage\n")
      << r.err;
  r = runProgram({"verify", dir.file("no-such.mov")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no-such.mov: no such file"), std::string::npos) << r.err;
}

// Manifest lines pair with samples by frame number, not by place: a line
// taken out, doubled or added names that frame only, once, and the counts
// add up; a garbled manifest stops verify against it, not verify --frames.
TEST_F(Fixity, ManifestLinesPairWithTheirFramesWhereverTheyStand) {
  // The manifest's frame lines, edited: each case keeps the lines whose
  // indexes it lists, in that order (frames 1000-1004 are lines 0-4).
  struct Case {
    const char* what;
    std::vector<int> keep;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"unchanged", {0, 1, 2, 3, 4}, "5 frames verified\n"},
      {"middle line removed", {0, 1, 3, 4}, "frame 1002: not in the manifest\n4 of 5 frames verified\n"},
      {"first line removed", {1, 2, 3, 4}, "frame 1000: not in the manifest\n4 of 5 frames verified\n"},
      {"last line removed", {0, 1, 2, 3}, "frame 1004: not in the manifest\n4 of 5 frames verified\n"},
      {"line duplicated", {0, 1, 2, 2, 3, 4},
       "frame 1002: listed more than once in the manifest\n5 of 5 frames verified\n"},
      {"line moved", {0, 2, 1, 3, 4}, "5 frames verified\n"},
  };
  for (const bool reference : {false, true}) {
    const std::string folder = reference ? "ref" : "self";
    const std::vector<std::string> frames = makeFrames(folder, 5, false, reference ? 40 : 20);
    ASSERT_EQ(runProgram({"convert", reference ? "--reference" : "--self-contained", "--checksums", frames[0]}).status,
              0);
    const std::string movie = dir.file(folder + "/f_.mov");
    const std::string original = readText(movie + ".md5");
    std::string comments;
    std::vector<std::string> frameLinesText;
    {
      std::istringstream in(original);
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '#') {
          comments += line + "\n";
        } else {
          frameLinesText.push_back(line);
        }
      }
    }
    ASSERT_EQ(frameLinesText.size(), 5u) << original;
    for (const Case& c : cases) {
      SCOPED_TRACE(folder + ": " + c.what);
      std::string edited = comments;
      for (int i : c.keep) edited += frameLinesText[static_cast<size_t>(i)] + "\n";
      testsupport::writeFile(dir.file("edited.md5"), std::vector<uint8_t>(edited.begin(), edited.end()));
      const Result r = runProgram({"verify", movie, "--manifest", dir.file("edited.md5")});
      // The same whether the samples carry their frame numbers (reference)
      // or not (self-contained).
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.status, c.out.find(" of ") == std::string::npos ? 0 : 1) << r.err;
    }
    // A line the movie has no frame for comes after the samples' problems.
    std::string longer = original + frameLinesText[4].substr(0, frameLinesText[4].find("  ")) + "  1005  f.1005.dpx\n";
    testsupport::writeFile(dir.file("edited.md5"), std::vector<uint8_t>(longer.begin(), longer.end()));
    Result r = runProgram({"verify", movie, "--manifest", dir.file("edited.md5")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "frame 1005: not in the movie\n5 of 6 frames verified\n") << folder;

    // Garbled beside the movie: verify against it names the line; against
    // the frames it is not read.
    testsupport::writeFile(movie + ".md5", std::vector<uint8_t>{'#', '\n', 'x', 'y', '\n'});
    r = runProgram({"verify", movie});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line"), std::string::npos) << r.err;
    r = runProgram({"verify", movie, "--frames", dir.file(folder)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "5 frames verified\n");
  }

  // A reference movie whose frame file went, checked against a copy of the
  // frames: the frame is named once, and the counts are the movie's.
  std::filesystem::copy(dir.file("ref"), dir.file("ref-copy"));
  std::filesystem::remove(dir.file("ref/f.1002.dpx"));
  const Result r = runProgram({"verify", dir.file("ref/f_.mov"), "--frames", dir.file("ref-copy")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "frame 1002: frame file missing\n4 of 5 frames verified\n") << r.err;
}

// Where the movie shares the frames' blocks, the checksums come from the
// frame files (the copy reads nothing) and the blocks are still shared.
TEST_F(Fixity, ChecksumsKeepBlockSharing) {
  testsupport::LoopXfs xfs;
  if (!xfs.mounted()) GTEST_SKIP() << xfs.skipReason();
  const std::string seq = xfs.file("seq");
  std::filesystem::create_directories(seq);
  std::vector<std::string> frames;
  for (int i = 0; i < 3; ++i) {
    frames.push_back(seq + "/f." + std::to_string(1000 + i) + ".dpx");
    // 256 x 128 x 4: 32 whole blocks of pixels from offset 8192.
    ASSERT_TRUE(testsupport::makeDpxWithImageMagick(frames.back(), 256, 128, "", static_cast<uint32_t>(i + 1)));
  }
  for (const char* flag : {"--checksums", "--checksums=xxh128"}) {
    SCOPED_TRACE(flag);
    const Result r = runProgram({"convert", flag, frames[0]});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string movie = seq + "/f_.mov";
    EXPECT_GE(testsupport::sharedBytes(movie), 3 * 256 * 128 * 4);
    const std::string kind = flag[11] == '=' ? "xxh128" : "md5";
    const std::vector<Line> lines = frameLines(readText(movie + "." + kind));
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].checksum, peerPixelChecksum(kind, frames[i], 256 * 128 * 4));
    const Result v = runProgram({"verify", movie, "--manifest", movie + "." + kind});
    EXPECT_EQ(v.status, 0) << v.out;
  }
}

}  // namespace
