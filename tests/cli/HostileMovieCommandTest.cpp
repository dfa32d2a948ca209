// Hostile movie files given to the inspection commands: a message and
// status 1 within the memory a movie's header needs, or a summary whatever
// bytes its texts hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "platform/ByteOrder.h"
#include "platform/Types.h"
#include "support/TempDir.h"

namespace {

using testsupport::shellQuote;

// Millions of empty top-level atoms and no movie header: what the reader
// keeps while it looks for the header must not grow with their number.
TEST(HostileMovie, MillionsOfTinyTopLevelAtomsUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  testsupport::TempDir tmp;
  const std::string movie = tmp.file("tiny.mov");
  std::vector<uint8_t> atoms(size_t{8} * 6'000'000);
  for (size_t at = 0; at < atoms.size(); at += 8) {
    bytes::storeBE32(atoms.data() + at, 8);
    bytes::storeBE32(atoms.data() + at + 4, FourCC("free"));
  }
  testsupport::writeFile(movie, atoms);
  const std::string errFile = tmp.file("err");
  const int status = testsupport::run(
      "bash -c " + shellQuote("ulimit -v 150000; exec " + shellQuote(clitest::programPath()) + " inspect " +
                              shellQuote(movie)) +
      " 2>" + shellQuote(errFile));
  const auto errBytes = testsupport::readFile(errFile);
  const std::string err(errBytes.begin(), errBytes.end());
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("no movie header ('moov') among its top-level atoms"), std::string::npos) << err;
}

// An ffmpeg movie at path whose codec name ("Lavc...") starts with byte
// instead of 'L'.
void writeMovieWithCodecNameByte(const testsupport::TempDir& tmp, const std::string& path, uint8_t byte) {
  const std::string made = tmp.file("made.mov");
  ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=25 "
                             "-frames:v 2 -c:v r10k " + shellQuote(made) + " 2>&1"),
            0);
  auto file = testsupport::readFile(made);
  const std::string name = "Lavc";
  const auto at = std::search(file.begin(), file.end(), name.begin(), name.end());
  ASSERT_NE(at, file.end());
  *at = byte;
  testsupport::writeFile(path, file);
}

// Codec names are 8-bit text of the file's choosing and file names are any
// bytes: the JSON summary still comes out, with what is not UTF-8 replaced.
TEST(HostileMovie, CodecNameAndPathThatAreNotUtf8) {
  testsupport::TempDir tmp;
  const std::string movie = tmp.file("caf\xE9.mov");
  ASSERT_NO_FATAL_FAILURE(writeMovieWithCodecNameByte(tmp, movie, 0xE9));  // a Latin-1 e with an acute accent
  std::string out;
  ASSERT_EQ(testsupport::run(shellQuote(clitest::programPath()) + " inspect --json " + shellQuote(movie) + " 2>&1", &out),
            0)
      << out;
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["codecName"].get<std::string>().rfind("\uFFFDavc", 0), 0u) << j["codecName"];
  EXPECT_EQ(j["path"], tmp.file("caf\uFFFD.mov"));
  EXPECT_EQ(j["width"], 64);
}

// The readable summary shows a codec name's control bytes as '?': a name
// from a file never drives the terminal.
TEST(HostileMovie, CodecNameWithAnEscapeSequence) {
  testsupport::TempDir tmp;
  const std::string movie = tmp.file("esc.mov");
  ASSERT_NO_FATAL_FAILURE(writeMovieWithCodecNameByte(tmp, movie, 0x1B));
  std::string out;
  ASSERT_EQ(testsupport::run(shellQuote(clitest::programPath()) + " inspect " + shellQuote(movie) + " 2>&1", &out), 0)
      << out;
  EXPECT_EQ(out.find('\x1B'), std::string::npos);
  EXPECT_NE(out.find("Codec:            R10k (?avc"), std::string::npos) << out;
}

}  // namespace
