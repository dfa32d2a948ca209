// The frame rate table and the movie path a job forms.
#include "TranslatorTestSupport.h"

#include "platform/FileSystem.h"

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
  SequenceTranslator t;
  EXPECT_EQ(t.m_movieTimescale, 2997);  // a new translator has 29.97 without dropping
  EXPECT_EQ(t.m_frameDuration, 100);
  EXPECT_FALSE(t.m_tcDropFrame);
  for (const Row& r : rows) {
    t.m_tcDropFrame = !r.drop;  // every field must be set, not just some
    t.setFrameRateIndex(r.index);
    EXPECT_EQ(t.m_movieTimescale, r.timeScale) << r.index;
    EXPECT_EQ(t.m_frameDuration, r.duration) << r.index;
    EXPECT_EQ(t.m_tcDropFrame, r.drop) << r.index;
  }
}

TEST(TranslatorJob, InitialState) {
  SequenceTranslator t;
  EXPECT_EQ(t.m_startTimecode, 0xFFFFFFFFu);
  EXPECT_EQ(t.m_endian, 1u);
  EXPECT_EQ(t.m_codecType, FourCC("R10g"));
  EXPECT_FALSE(t.m_bMakeReferenceMovie);
  EXPECT_EQ(t.m_inFrame, 0);
  EXPECT_EQ(t.m_outFrame, 0);
  EXPECT_FALSE(t.getTargetFilePath().has_value());
  EXPECT_FALSE(t.m_fileList.has_value());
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
    SequenceTranslator t;
    JobOptions o;
    o.movieName = c.name;
    o.folder = c.folder;
    const auto movie = translate(t, start, o);
    ASSERT_TRUE(movie.has_value()) << c.name;
    EXPECT_EQ(*movie, c.expected) << c.name;
    EXPECT_TRUE(fs_services::fileExistsAtPath(c.expected)) << c.expected;
  }
}

TEST(TranslatorJob, NoStartFrameOrUnusableStartFrame) {
  TempDir dir;
  writeSyntheticSequence(dir.path(), "shot.", 1);
  SequenceTranslator t;
  JobOptions o;
  o.folder = dir.path();

  t.translateSequence(std::nullopt, "x", o.folder, false, FourCC("R10k"), 3, std::nullopt, 0, nullptr);
  EXPECT_FALSE(t.getTargetFilePath().has_value());
  EXPECT_EQ(t.m_movieTimescale, 600);  // the settings are stored all the same

  const auto first = translate(t, dir.file("shot.0001.dpx"), o);
  ASSERT_TRUE(first.has_value());

  // A start frame that no longer opens: no movie, the previous path stays.
  writeFile(dir.file("bad.dpx"), {'n', 'o', 'p', 'e'});
  LogCapture log;
  o.movieName = "other";
  EXPECT_EQ(translate(t, dir.file("bad.dpx"), o), first);
  EXPECT_FALSE(fs_services::fileExistsAtPath(dir.file("other_.mov")));
  EXPECT_TRUE(log.contains("Can't identify file"));
}

}  // namespace
}  // namespace translator_test
