// A movie command that meets the file size limit of its shell (ulimit -f)
// fails with a message instead of being killed part way through a write.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "CliRunner.h"
#include "support/TempDir.h"

namespace {

using testsupport::shellQuote;

TEST(WriteLimit, AddTimecodeOverTheFileSizeLimitFailsAndLeavesTheMovieUsable) {
  testsupport::TempDir tmp;
  const std::string movie = tmp.file("m.mov");
  ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 "
                             "-c:v r10k " + shellQuote(movie) + " 2>&1"),
            0);
  const auto before = testsupport::readFile(movie);
  // bash counts the limit in KiB: less than the new header needs on top.
  const auto blocks = std::filesystem::file_size(movie) / 1024 + 1;
  const std::string program = shellQuote(clitest::programPath());
  const std::string errFile = tmp.file("err");
  const int status = testsupport::run("bash -c " + shellQuote("ulimit -f " + std::to_string(blocks) + "; exec " +
                                                              program + " add-timecode " + shellQuote(movie)) +
                                      " 2>" + shellQuote(errFile));
  const auto errBytes = testsupport::readFile(errFile);
  const std::string err(errBytes.begin(), errBytes.end());
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("can't write " + movie + ": file too large; " + movie + " is left as it was"), std::string::npos)
      << err;
  EXPECT_EQ(testsupport::readFile(movie), before);

  // The movie is as it was, and can still be given its timecode track.
  std::string out;
  ASSERT_EQ(testsupport::run(program + " inspect --json " + shellQuote(movie), &out), 0);
  EXPECT_EQ(nlohmann::json::parse(out)["frameCount"], 5);
  EXPECT_EQ(testsupport::run(program + " add-timecode " + shellQuote(movie) + " 2>&1"), 0);
}

}  // namespace
