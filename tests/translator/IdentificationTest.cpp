// Frame file identification by the first four bytes.
#include "TranslatorTestSupport.h"

namespace translator_test {
namespace {

TEST(FrameIdentification, RecognisedKinds) {
  TempDir dir;
  SyntheticFrameOptions be;
  writeSyntheticDpx(dir.file("be.dpx"), be);
  SyntheticFrameOptions le;
  le.bigEndian = false;
  writeSyntheticDpx(dir.file("le.dpx"), le);
  writeSyntheticCineon(dir.file("be.cin"), be);
  writeSyntheticCineon(dir.file("le.cin"), le);

  struct Case {
    std::string name;
    int32_t code;
    uint32_t endian;
  };
  const std::vector<Case> cases = {
      {"be.dpx", kDpxFrameFile, 1}, {"le.dpx", kDpxFrameFile, 0},
      {"be.cin", kCineonFrameFile, 1}, {"le.cin", kCineonFrameFile, 0},
  };
  for (const Case& c : cases) {
    SequenceTranslator t;
    t.m_endian = c.endian ^ 1u;
    int32_t code = -7;
    LogCapture log;
    FrameReaderPtr reader = t.openFileAtPath(dir.file(c.name), code);
    ASSERT_TRUE(reader) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(t.m_endian, c.endian) << c.name;
    EXPECT_EQ(reader->frameSize().width, 64.0f) << c.name;  // the reader read the header in its order
    EXPECT_TRUE(log.lines().empty()) << c.name;
    EXPECT_TRUE(t.isValidDpxFile(dir.file(c.name))) << c.name;
  }
}

TEST(FrameIdentification, UnrecognisedFilesAndMessages) {
  TempDir dir;
  writeFile(dir.file("empty"), {});
  writeFile(dir.file("fortytwo"), {0, 0, 0, 0x2A, 1, 2});
  writeFile(dir.file("short"), {'a', 'b'});
  writeFile(dir.file("text"), {'a', 'b', 'c', 'd', 'e'});
  const std::string folder = dir.file("folder");
  ASSERT_EQ(run("mkdir " + shellQuote(folder)), 0);
  const std::string fifo = dir.file("shot.0001.dpx");  // opening it would wait for a writer forever
  ASSERT_EQ(run("mkfifo " + shellQuote(fifo)), 0);

  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir.file("empty"), "Can't identify file " + dir.file("empty") + " - contains unknown ID: '  00' (0x00000000)"},
      {dir.file("short"), "Can't identify file " + dir.file("short") + " - contains unknown ID: '  00' (0x00000000)"},
      {dir.file("fortytwo"),
       "Can't identify file " + dir.file("fortytwo") + " - contains unknown ID: '  42' (0x0000002a)"},
      {dir.file("text"), "Can't identify file " + dir.file("text") + " - contains unknown ID: 'abcd' (0x61626364)"},
      {dir.file("missing"), "Can't find file at path: " + dir.file("missing")},
      {folder, "Error: couldn't open file " + folder},
      {fifo, "Error: couldn't open file " + fifo},
      {"/dev/zero", "Error: couldn't open file /dev/zero"},
  };
  for (const Case& c : cases) {
    SequenceTranslator t;
    t.m_endian = 0;
    int32_t code = 5;
    LogCapture log;
    EXPECT_FALSE(t.openFileAtPath(c.path, code)) << c.path;
    EXPECT_EQ(code, kNoFrameFile) << c.path;
    EXPECT_EQ(t.m_endian, 0u) << c.path;  // untouched without a recognised magic
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.message});
    EXPECT_FALSE(t.isValidDpxFile(c.path));
  }
}

// "SDPX" but refused by the reader: no message of identification's own,
// and the byte order is recorded all the same.
TEST(FrameIdentification, MagicMatchesButReaderRefuses) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.bigEndian = true;
  o.fileSize = 2048;
  writeSyntheticDpx(dir.file("short.dpx"), o);
  SequenceTranslator t;
  t.m_endian = 0;
  int32_t code = 1;
  LogCapture log;
  EXPECT_FALSE(t.openFileAtPath(dir.file("short.dpx"), code));
  EXPECT_EQ(code, kNoFrameFile);
  EXPECT_EQ(t.m_endian, 1u);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("Can't identify"), std::string::npos) << line;
}

}  // namespace
}  // namespace translator_test
