// Hostile movie files given to the inspection commands end in a message and
// status 1, within the memory a movie's header needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace
