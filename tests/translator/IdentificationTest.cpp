// Frame file identification by the first four bytes.
#include "TranslatorTestSupport.h"

namespace translator_test {
namespace {

// Crosses the two formats with the two byte orders. An options object left at its defaults writes
// a big-endian frame, so the second object changes just that flag.
TEST(FrameIdentification, RecognisedKinds) {
  TempDir dir;
  SyntheticFrameOptions be;
  writeSyntheticDpx(dir.file("be.dpx"), be);
  SyntheticFrameOptions le;
  le.bigEndian = false;
  writeSyntheticDpx(dir.file("le.dpx"), le);
  writeSyntheticCineon(dir.file("be.cin"), be);
  writeSyntheticCineon(dir.file("le.cin"), le);

  // endian is the value expected in byteOrder: 1 for a big-endian file, 0 for a little-endian one.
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
    LogCapture log;
    const IdentifiedFrame identified = IdentifyFrameFile(dir.file(c.name));
    ASSERT_TRUE(identified.reader) << c.name;
    EXPECT_EQ(identified.fileCode, c.code) << c.name;
    EXPECT_EQ(identified.byteOrder, std::optional<uint32_t>(c.endian)) << c.name;
    EXPECT_TRUE(identified.refusal.reason.empty()) << c.name;
    EXPECT_EQ(identified.reader->frameSize().width, 64.0f) << c.name;  // the reader read the header in its order
    // Success has to be silent: a line logged for a good file fails the test.
    EXPECT_TRUE(log.lines().empty()) << c.name;
    EXPECT_TRUE(IsFrameFile(dir.file(c.name))) << c.name;
  }
}

// Whatever the cause, a refusal must leave the same state behind: no reader, kNoFrameFile, no byte
// order, and a single log line.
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

  // message must equal the logged line in full, while reason need only be the start of the
  // refusal's text.
  struct Case {
    std::string path;
    std::string message;
    std::string reason;
  };
  // The ID reads the first byte as the most significant, so 'abcd' gives 0x61626364 and the fifth
  // byte plays no part. With fewer than four bytes the ID is zero: "short" reports 0x00000000 and
  // not its 'a' and 'b'. An ID of 0x2A is shown as the decimal 42, padded to four characters.
  const std::vector<Case> cases = {
      {dir.file("empty"), "Can't identify file " + dir.file("empty") + " - contains unknown ID: '  00' (0x00000000)",
       "not a DPX or Cineon file (it begins 0x00000000)"},
      {dir.file("short"), "Can't identify file " + dir.file("short") + " - contains unknown ID: '  00' (0x00000000)",
       "not a DPX or Cineon file (it begins 0x00000000)"},
      {dir.file("fortytwo"),
       "Can't identify file " + dir.file("fortytwo") + " - contains unknown ID: '  42' (0x0000002a)",
       "not a DPX or Cineon file (it begins 0x0000002a)"},
      {dir.file("text"), "Can't identify file " + dir.file("text") + " - contains unknown ID: 'abcd' (0x61626364)",
       "not a DPX or Cineon file (it begins 0x61626364)"},
      {dir.file("missing"), "Can't find file at path: " + dir.file("missing"), "no such file"},
      {folder, "Error: couldn't open file " + folder, "a folder"},
      {fifo, "Error: couldn't open file " + fifo, "can't be opened for reading ("},
      {"/dev/zero", "Error: couldn't open file /dev/zero", "can't be opened for reading ("},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const IdentifiedFrame identified = IdentifyFrameFile(c.path);
    EXPECT_FALSE(identified.reader) << c.path;
    EXPECT_EQ(identified.fileCode, kNoFrameFile) << c.path;
    EXPECT_FALSE(identified.byteOrder.has_value()) << c.path;  // unknown without a recognised magic
    // Compared as a prefix because the reasons for the fifo and the device go on after the opening
    // bracket with text the table leaves out.
    EXPECT_EQ(identified.refusal.reason.rfind(c.reason, 0), 0u) << c.path << ": " << identified.refusal.reason;
    EXPECT_FALSE(identified.refusal.isFrameFile) << c.path;
    // Checked before IsFrameFile runs below, so whatever that call may log can't upset the count
    // of one.
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.message});
    FrameRefusal refusal;
    EXPECT_FALSE(IsFrameFile(c.path, &refusal));
    EXPECT_EQ(refusal.reason, identified.refusal.reason) << c.path;
  }
}

// "SDPX" but refused by the reader: no message of identification's own,
// and the byte order is recorded all the same.
TEST(FrameIdentification, MagicMatchesButReaderRefuses) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.bigEndian = true;
  // This size is what makes the reader turn the file down, although its magic is good.
  o.fileSize = 2048;
  writeSyntheticDpx(dir.file("short.dpx"), o);
  LogCapture log;
  const IdentifiedFrame identified = IdentifyFrameFile(dir.file("short.dpx"));
  EXPECT_FALSE(identified.reader);
  // The code stays kNoFrameFile although the magic matched, so a caller has to look at
  // refusal.isFrameFile to tell a bad frame file from a file of another kind.
  EXPECT_EQ(identified.fileCode, kNoFrameFile);
  EXPECT_EQ(identified.byteOrder, std::optional<uint32_t>(1));
  EXPECT_TRUE(identified.refusal.isFrameFile);
  EXPECT_FALSE(identified.refusal.reason.empty());
  // The reader may log lines of its own here, so the log isn't required to be empty.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("Can't identify"), std::string::npos) << line;
}

}  // namespace
}  // namespace translator_test
