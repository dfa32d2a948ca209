// convertPaths fed by a path source: the sequences of the paths already
// taken are converted before the source is asked for the next, the run's
// shared state holds across the list, and with several jobs the source is
// asked from the jobs' threads one call at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "seq2mov/Convert.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using testsupport::TempDir;

namespace {

TEST(PathSource, EachSequenceStartsBeforeTheNextPathIsAskedFor) {
  TempDir dir;
  const auto a = testsupport::writeDpxSequence(dir.file("a"), "a", 3);
  const auto b = testsupport::writeDpxSequence(dir.file("b"), "b", 2);
  // The source answers its second path only once the first movie exists,
  // an empty path (unusable), a path that names nothing, then ends.
  std::vector<std::string> asked;
  bool firstMovieThereWhenAsked = false;
  const std::vector<std::string> list = {a[0], b[0], "", dir.file("none.dpx")};
  size_t next = 0;
  const seq2mov::PathSource source = [&](std::string& path) {
    if (next == 1) firstMovieThereWhenAsked = std::filesystem::exists(dir.file("a/a_.mov"));
    if (next >= list.size()) return false;
    path = list[next++];
    asked.push_back(path);
    return true;
  };
  const seq2mov::ConversionReport report = seq2mov::convertPaths(source);
  EXPECT_TRUE(firstMovieThereWhenAsked);
  EXPECT_EQ(asked, list);
  ASSERT_EQ(report.sequences.size(), 2u);
  EXPECT_TRUE(report.sequences[0].status.ok()) << report.sequences[0].status.message;
  EXPECT_TRUE(report.sequences[1].status.ok()) << report.sequences[1].status.message;
  ASSERT_EQ(report.unusablePaths.size(), 1u);
  EXPECT_EQ(report.unusablePaths[0].path, "");
  EXPECT_EQ(report.unusablePaths[0].reason, "empty path");
  ASSERT_EQ(report.withoutSequence.size(), 1u);
  EXPECT_EQ(report.withoutSequence[0].path, dir.file("none.dpx"));
}

TEST(PathSource, SeveralJobsShareTheClaimsOfOneRun) {
  TempDir dir;
  // Six reels all named "shot.": one movie path in the output folder, so
  // the run makes it for the first and refuses the others, whichever job
  // takes them.
  std::vector<std::string> starts;
  for (int r = 0; r < 6; ++r) {
    starts.push_back(testsupport::writeDpxSequence(dir.file("r" + std::to_string(r)), "shot", 2)[0]);
  }
  std::filesystem::create_directories(dir.file("out"));
  seq2mov::ConvertOptions options;
  options.outputDirectory = dir.file("out");
  options.jobs = 3;
  std::atomic<int> inSource{0};
  std::atomic<bool> overlapped{false};
  size_t next = 0;
  const seq2mov::PathSource source = [&](std::string& path) {
    if (inSource.fetch_add(1) != 0) overlapped = true;
    const bool more = next < starts.size();
    if (more) path = starts[next++];
    inSource.fetch_sub(1);
    return more;
  };
  const seq2mov::ConversionReport report = seq2mov::convertPaths(source, options);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(report.sequences.size(), starts.size());
  EXPECT_TRUE(report.sequences[0].status.ok()) << report.sequences[0].status.message;
  for (size_t i = 1; i < report.sequences.size(); ++i) {
    EXPECT_EQ(report.sequences[i].startFrame, starts[i]);
    EXPECT_FALSE(report.sequences[i].status.ok());
    EXPECT_NE(report.sequences[i].status.message.find("is the movie of " + starts[0]), std::string::npos)
        << report.sequences[i].status.message;
  }
}

}  // namespace
