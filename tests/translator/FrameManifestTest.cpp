// The manifest's text: what is written reads back the same, names that
// would break a line are escaped as md5sum escapes them, and a damaged
// manifest is refused naming its line.
#include "translator/FrameManifest.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

using namespace fixity;

namespace {

FrameChecksum hexChecksum(const std::string& hex) {
  const std::optional<FrameChecksum> checksum = FrameChecksum::fromHex(hex);
  EXPECT_TRUE(checksum) << hex;
  return checksum.value_or(FrameChecksum{});
}

}  // namespace

TEST(FrameManifestTest, WrittenTextReadsBackIncludingNamesThatNeedEscapes) {
  FrameManifest m;
  m.algorithm = DigestAlgorithm::xxh128;
  m.movieName = "odd\nmovie_.mov";
  m.codec = "R10g";
  m.width = 2048;
  m.height = 1556;
  m.entries = {{hexChecksum(std::string(32, 'a')), 1001, "shot.1001.dpx"},
               {hexChecksum(std::string(32, 'b')), 1002, "two  spaces\\and\nnewline\r.1002.dpx"},
               {hexChecksum(std::string(32, 'c')), 0, "  leading.dpx"}};
  const std::string text = formatManifest(m);
  EXPECT_NE(text.find("\naaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  1001  shot.1001.dpx\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\\bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb  1002  two  spaces\\\\and\\nnewline\\r.1002.dpx\n"),
            std::string::npos)
      << text;
  std::string problem;
  const std::optional<FrameManifest> back = parseManifest(text, std::nullopt, &problem);
  ASSERT_TRUE(back) << problem;
  EXPECT_EQ(back->algorithm, DigestAlgorithm::xxh128);
  EXPECT_EQ(back->movieName, m.movieName);
  EXPECT_EQ(back->codec, "R10g");
  EXPECT_EQ(back->width, 2048);
  EXPECT_EQ(back->height, 1556);
  ASSERT_EQ(back->entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back->entries[i].checksum, m.entries[i].checksum);
    EXPECT_EQ(back->entries[i].frameNumber, m.entries[i].frameNumber);
    EXPECT_EQ(back->entries[i].fileName, m.entries[i].fileName);
  }
}

TEST(FrameManifestTest, DamagedLinesAreRefusedByNumber) {
  const std::string head = "# checksum: md5 of pixels\n";
  const std::string good = "0123456789ABCDEF0123456789abcdef  7  a.7.dpx\n";
  struct Case {
    std::string text;
    const char* problem;
  };
  const Case cases[] = {
      {head + good + "0123  8  a.8.dpx\n", "line 3: \"0123\" is not a checksum"},
      {head + "0123456789abcdef0123456789abcdef  x8  a.8.dpx\n", "line 2: \"x8\" is not a frame number"},
      {head + "0123456789abcdef0123456789abcdef a.8.dpx\n", "line 2: not \""},
      {head + "\\0123456789abcdef0123456789abcdef  8  bad\\q\n", "line 2: bad escape"},
      {"# checksum: sha1\n", "line 1: unknown checksum \"sha1\""},
      {good, "no \"# checksum:\" line"},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_FALSE(parseManifest(c.text, std::nullopt, &problem)) << c.text;
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
  }
  // Without the header line the file's extension tells the checksum; the
  // checksum reads in either case and is written in lowercase.
  const auto m = parseManifest(good, DigestAlgorithm::md5, nullptr);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->entries.at(0).checksum.hex(), "0123456789abcdef0123456789abcdef");
}

// The last group of digits before the extension counts, so "12.34.dpx" gives 34. The fallback, 5
// here, is returned for a name without digits and also for the 19-digit number.
TEST(FrameManifestTest, FrameNumbersComeFromTheNamesDigits) {
  const struct {
    const char* name;
    int64_t number;
  } cases[] = {{"shot.1012.dpx", 1012}, {"shot_0001.dpx", 1}, {"shot1012", 1012}, {"shot.dpx", 5},
               {"12.34.dpx", 34},       {"x.1234567890123456789.dpx", 5}};
  for (const auto& c : cases) EXPECT_EQ(frameNumberOfName(c.name, 5), c.number) << c.name;
  // The checksum's extension is added after ".mov" and does not replace it.
  EXPECT_EQ(manifestPathForMovie("/m/shot_.mov", DigestAlgorithm::md5), "/m/shot_.mov.md5");
}

// The sequence's frame count is a comment line: a manifest with it reads
// back its count, one without it (an older one) reads as before, and a
// reader that knows nothing of it (md5sum-like, skipping "#") sees only the
// frame lines.
TEST(FrameManifestTest, SequenceFrameCountIsACommentLineOlderManifestsLackIt) {
  FrameManifest m;
  m.movieName = "shot_.mov";
  m.codec = "R10k";
  m.width = 8;
  m.height = 6;
  m.entries = {{hexChecksum(std::string(32, 'a')), 1001, "shot.1001.dpx"}, {hexChecksum(std::string(32, 'b')), 1002, "shot.1002.dpx"}};
  for (const int64_t sequence : {2, 5}) {
    m.sequenceFrames = sequence;
    const std::string text = formatManifest(m);
    const std::string line = "\n# sequence frames: " + std::to_string(sequence) +
                             (sequence == 2 ? " (the movie holds them all)\n" : " (the movie is short of frames)\n");
    EXPECT_NE(text.find(line), std::string::npos) << text;
    std::string problem;
    const std::optional<FrameManifest> back = parseManifest(text, std::nullopt, &problem);
    ASSERT_TRUE(back) << problem;
    EXPECT_EQ(back->sequenceFrames, sequence);
    EXPECT_EQ(back->entries.size(), 2u);
    size_t frameLines = 0;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) frameLines += text[at] != '#' ? 1 : 0;
    EXPECT_EQ(frameLines, 2u);
  }
  m.sequenceFrames.reset();
  const std::string older = formatManifest(m);
  EXPECT_EQ(older.find("sequence frames"), std::string::npos);
  std::string problem;
  const std::optional<FrameManifest> back = parseManifest(older, std::nullopt, &problem);
  ASSERT_TRUE(back) << problem;
  EXPECT_FALSE(back->sequenceFrames.has_value());
  EXPECT_EQ(back->entries.size(), 2u);
}

// A manifest file is read a piece at a time: lines that straddle the pieces,
// CRLF endings and a last line without its newline read as from the whole
// text, and a damaged line past the first piece is still named by number.
TEST(FrameManifestTest, FileReadsAsItsWholeTextAcrossPieces) {
  testsupport::TempDir dir;
  std::string text = "# checksum: xxh128 of pixels\r\n";
  for (int i = 0; i < 40000; ++i) {  // about 2 MiB
    text += std::string(32, "0123456789abcdef"[i % 16]) + "  " + std::to_string(i) + "  frame." +
            std::to_string(i) + ".dpx" + (i % 3 == 0 ? "\r\n" : "\n");
  }
  text += "\\ffffffffffffffffffffffffffffffff  40000  last\\nname.dpx";
  const std::string path = dir.file("m.mov.md5");
  testsupport::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  std::string problem;
  const std::optional<FrameManifest> whole = parseManifest(text, DigestAlgorithm::md5, &problem);
  ASSERT_TRUE(whole) << problem;
  const std::optional<FrameManifest> read = readManifest(path, &problem);
  ASSERT_TRUE(read) << problem;
  EXPECT_EQ(read->algorithm, DigestAlgorithm::xxh128);
  ASSERT_EQ(read->entries.size(), 40001u);
  for (size_t i = 0; i < read->entries.size(); ++i) {
    ASSERT_EQ(read->entries[i].checksum, whole->entries[i].checksum) << i;
    ASSERT_EQ(read->entries[i].frameNumber, static_cast<int64_t>(i)) << i;
    ASSERT_EQ(read->entries[i].fileName, whole->entries[i].fileName) << i;
  }
  EXPECT_EQ(read->entries.back().fileName, "last\nname.dpx");

  const size_t damaged = text.find("\n", text.size() * 3 / 4) + 1;  // a line start in the last piece
  text.insert(damaged, "xyz  1  bad.dpx\n");
  testsupport::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_FALSE(parseManifest(text, DigestAlgorithm::md5, &problem));
  const std::string wholeProblem = problem;
  ASSERT_FALSE(readManifest(path, &problem));
  EXPECT_EQ(problem, path + ": " + wholeProblem);
  EXPECT_NE(wholeProblem.find("\"xyz\" is not a checksum"), std::string::npos) << wholeProblem;
}
