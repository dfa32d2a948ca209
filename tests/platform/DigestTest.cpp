// Checksums against md5sum and xxhsum over the same bytes, fed at once, in
// uneven pieces, and from a file range read in pieces.
#include "platform/Digest.h"
#include "platform/DigestQueue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "support/TempDir.h"

using namespace fixity;
using testsupport::TempDir;

namespace {

// What the peer tool prints for a file: its first field.
std::string peerDigest(DigestAlgorithm algorithm, const std::string& path) {
  const std::string tool = algorithm == DigestAlgorithm::md5 ? "md5sum " : "xxhsum -H2 ";
  std::string out;
  if (testsupport::run(tool + testsupport::shellQuote(path), &out) != 0) return "(" + tool + "failed)";
  return out.substr(0, out.find(' '));
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

}  // namespace

TEST(DigestTest, MatchesPeerToolsAtOnceInPiecesAndFromAFileRange) {
  TempDir dir;
  // Sizes around the hashes' block lengths and the file reader's 1 MiB piece.
  const size_t sizes[] = {0, 1, 63, 64, 65, 240, 1000, (size_t{1} << 20) + 3, 3 * (size_t{1} << 20) - 1};
  for (DigestAlgorithm algorithm : {DigestAlgorithm::md5, DigestAlgorithm::xxh128}) {
    for (size_t size : sizes) {
      SCOPED_TRACE(std::string(digestAlgorithmName(algorithm)) + " of " + std::to_string(size) + " bytes");
      const std::vector<uint8_t> bytes = randomBytes(size, static_cast<unsigned>(size));
      const std::string path = dir.file("bytes");
      testsupport::writeFile(path, bytes);
      const std::string expected = peerDigest(algorithm, path);
      ASSERT_EQ(expected.size(), digestHexLength(algorithm));

      EXPECT_EQ(digestHex(algorithm, bytes.data(), bytes.size()), expected);

      Digest pieces(algorithm);
      pieces.update("stale", 5);  // reset() must forget it
      pieces.reset();
      for (size_t at = 0, step = 1; at < size; at += step, step = step * 3 + 1) {
        pieces.update(bytes.data() + at, std::min(step, size - at));
      }
      EXPECT_EQ(pieces.finishHex(), expected);
      // finishHex leaves the digest ready for the next frame.
      pieces.update(bytes.data(), bytes.size());
      EXPECT_EQ(pieces.finishHex(), expected);

      // The same bytes inside a file, after a header of 17 bytes.
      std::vector<uint8_t> framed(17 + size + 1, 0xAB);
      std::copy(bytes.begin(), bytes.end(), framed.begin() + 17);
      testsupport::writeFile(path, framed);
      const int fd = ::open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      Digest fromFile(algorithm);
      EXPECT_EQ(digestFileRange(fromFile, fd, 17, size), noErr);
      EXPECT_EQ(fromFile.finishHex(), expected);
      ::close(fd);
    }
  }
}

TEST(DigestTest, FileRangeBeyondTheEndIsReportedNotHashedShort) {
  TempDir dir;
  testsupport::writeFile(dir.file("short"), randomBytes(100, 7));
  const int fd = ::open(dir.file("short").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Digest digest(DigestAlgorithm::md5);
  EXPECT_EQ(digestFileRange(digest, fd, 10, 91), eofErr);
  ::close(fd);
}

TEST(DigestTest, AlgorithmNames) {
  EXPECT_EQ(digestAlgorithmNamed("md5"), DigestAlgorithm::md5);
  EXPECT_EQ(digestAlgorithmNamed("xxh128"), DigestAlgorithm::xxh128);
  EXPECT_EQ(digestAlgorithmNamed("MD5"), std::nullopt);
  EXPECT_EQ(digestAlgorithmNamed("sha1"), std::nullopt);
  EXPECT_STREQ(digestAlgorithmName(DigestAlgorithm::xxh128), "xxh128");
}

// Jobs hashed on several workers come back in the order queued, whatever
// order the workers finish them in, with a limit on copied bytes that makes
// adding wait, and a file range that can't be read reported for its own job.
TEST(DigestQueueTest, ResultsInQueueOrderWithAByteLimitAndFailuresKeptToTheirJob) {
  TempDir dir;
  const std::vector<uint8_t> fileBytes = randomBytes(5000, 3);
  testsupport::writeFile(dir.file("frame"), fileBytes);
  for (DigestAlgorithm algorithm : {DigestAlgorithm::md5, DigestAlgorithm::xxh128}) {
    // Three workers and room for about two jobs' bytes: adding must wait.
    DigestQueue queue(algorithm, 3, 2 * 70000);
    std::vector<std::string> expected;
    for (int round = 0; round < 2; ++round) {
      expected.clear();
      for (unsigned i = 0; i < 24; ++i) {
        if (i % 5 == 4) {
          queue.addFileRange(dir.file("frame"), i, 4000);
          expected.push_back(digestHex(algorithm, fileBytes.data() + i, 4000));
        } else {
          // Big and small jobs alternate, so later ones often end first.
          const std::vector<uint8_t> bytes = randomBytes(i % 2 ? 70000 : 10, i);
          queue.addBytes(bytes.data(), bytes.size());
          expected.push_back(digestHex(algorithm, bytes.data(), bytes.size()));
        }
      }
      // Bytes handed over rather than copied.
      std::vector<uint8_t> handed = randomBytes(90000, 99);
      expected.push_back(digestHex(algorithm, handed.data(), handed.size()));
      queue.addBytes(std::move(handed));
      queue.addFileRange(dir.file("frame"), 4000, 1001);  // one byte past the end
      queue.addFileRange(dir.file("gone"), 0, 10);
      const std::vector<DigestQueue::Result> results = queue.finish();
      ASSERT_EQ(results.size(), expected.size() + 2);
      ASSERT_EQ(expected.size(), 25u);
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(results[i].checksum) << i << ": " << results[i].problem;
        EXPECT_EQ(*results[i].checksum, expected[i]) << i;
      }
      EXPECT_FALSE(results[25].checksum);
      EXPECT_NE(results[25].problem.find("ends before its pixel data do"), std::string::npos) << results[25].problem;
      EXPECT_FALSE(results[26].checksum);
      EXPECT_NE(results[26].problem.find("gone"), std::string::npos) << results[26].problem;
    }
  }
}
