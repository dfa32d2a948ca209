// The frame rate table and the movie path a job forms.
#include "TranslatorTestSupport.h"

#include "platform/FileSystem.h"
#include "translator/FrameRateTable.h"

namespace translator_test {
namespace {

TEST(FrameRateTable, EveryIndex) {
  struct Row {
    int32_t index;
    int32_t timeScale;
    int32_t duration;
    bool drop;
  };
  const std::vector<Row> rows = {
      {0, 2997, 200, false}, {1, 3000, 200, false}, {2, 2997, 125, false}, {3, 600, 25, false},
      {4, 2500, 100, false}, {5, 2997, 100, true},  {6, 2997, 100, false}, {7, 3000, 100, false},
      {8, 5000, 100, false}, {9, 5994, 100, false}, {10, 6000, 100, false},
      // Outside the table: the first row.
      {11, 2997, 200, false}, {-1, 2997, 200, false}, {INT32_MIN, 2997, 200, false}, {1000, 2997, 200, false},
  };
  TempDir dir;
  writeSyntheticSequence(dir.path(), "r.", 1);
  for (const Row& r : rows) {
    const FrameRateRow& row = FrameRateAt(r.index);
    EXPECT_EQ(row.timeScale, r.timeScale) << r.index;
    EXPECT_EQ(row.frameDuration, r.duration) << r.index;
    EXPECT_EQ(row.dropFrame, r.drop) << r.index;
    // The plan takes every field of the row, not just some.
    JobOptions o;
    o.rateIndex = r.index;
    const SequencePlan plan = planFor(dir.file("r.0001.dpx"), o);
    EXPECT_EQ(plan.rateRow, r.index >= 0 && r.index <= 10 ? r.index : 0) << r.index;
    EXPECT_EQ(plan.timeScale, r.timeScale) << r.index;
    EXPECT_EQ(plan.frameDuration, r.duration) << r.index;
    EXPECT_EQ(plan.dropFrame, r.drop) << r.index;
  }
}

// The movie path: folder joined with the movie name, its extension removed,
// "_" and ".mov" appended.
TEST(TranslatorJob, MoviePathForming) {
  TempDir dir;
  const std::string frames = dir.file("reel1");
  const std::string out = dir.file("Movies");
  ASSERT_EQ(run("mkdir -p " + shellQuote(frames) + " " + shellQuote(out)), 0);
  writeSyntheticSequence(frames, "shot.", 2);
  const std::string start = frames + "/shot.0001.dpx";

  struct Case {
    std::string name;
    std::optional<std::string> folder;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"shot", out + "/", out + "/shot_.mov"},
      {"shot", out, out + "/shot_.mov"},
      {"shot.", out, out + "/shot_.mov"},  // a trailing "." is an empty extension
      {"shot.0001", out, out + "/shot_.mov"},
      {"reel_", out, out + "/reel__.mov"},
      {"untitled", out, out + "/untitled_.mov"},
      {".hidden", out, out + "/.hidden_.mov"},  // a leading "." is no extension
      {"a.b.c", out, out + "/a.b_.mov"},
      {"shot", std::nullopt, frames + "/shot_.mov"},  // no folder: beside the frames
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoviePathFor(start, c.name, c.folder), c.expected) << c.name;
    JobOptions o;
    o.movieName = c.name;
    o.folder = c.folder;
    const auto movie = translate(start, o).moviePath;
    ASSERT_TRUE(movie.has_value()) << c.name;
    EXPECT_EQ(*movie, c.expected) << c.name;
    EXPECT_TRUE(fs_services::fileExistsAtPath(c.expected)) << c.expected;
  }
}

// A start frame that is missing or no longer opens as a frame file: no
// plan, no movie and no path, whatever an earlier job wrote.
TEST(TranslatorJob, UnusableStartFrame) {
  TempDir dir;
  writeSyntheticSequence(dir.path(), "shot.", 1);
  JobOptions o;
  o.folder = dir.path();
  ASSERT_TRUE(translate(dir.file("shot.0001.dpx"), o).moviePath.has_value());

  writeFile(dir.file("bad.dpx"), {'n', 'o', 'p', 'e'});
  o.movieName = "other";
  for (const std::string& start : {dir.file("bad.dpx"), dir.file("gone.dpx")}) {
    LogCapture log;
    EXPECT_FALSE(PlanSequence(jobFor(start, o)).has_value()) << start;
    const TranslationOutcome outcome = translate(start, o);
    EXPECT_EQ(outcome.status, kMovieNotWritten) << start;
    EXPECT_FALSE(outcome.moviePath.has_value()) << start;
    EXPECT_EQ(outcome.framesFound, 0) << start;
    EXPECT_FALSE(outcome.movieFileCreated) << start;
    EXPECT_TRUE(outcome.warnings.empty()) << start;
    EXPECT_FALSE(fs_services::fileExistsAtPath(dir.file("other_.mov")));
    EXPECT_TRUE(log.contains(start == dir.file("bad.dpx") ? "Can't identify file " + start
                                                          : "Can't find file at path: " + start))
        << ::testing::PrintToString(log.lines());
  }
}

}  // namespace
}  // namespace translator_test
