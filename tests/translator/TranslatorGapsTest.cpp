// Discovery beside a real movie: converting a sequence again finds the
// movie of the earlier run among the candidates (frames shot0001.dpx, movie
// shot_.mov, prefix "shot"), opens it, leaves it out and replaces it.
#include "TranslatorTestSupport.h"
#include "support/SequenceFixtures.h"

namespace translator_test {
namespace {

TEST(SequenceDiscovery, TheMovieOfAnEarlierRunIsLeftOutAndReplaced) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 64;
  o.height = 48;
  writeSyntheticSequence(dir.path(), "shot", 3, o);
  const std::string movie = dir.file("shot_.mov");

  ASSERT_EQ(translate(dir.file("shot0002.dpx")).moviePath, movie);
  const std::vector<uint8_t> selfContained = readFile(movie);
  ASSERT_GT(selfContained.size(), 3u * 64 * 48 * 4);

  for (bool reference : {false, true}) {
    LogCapture log;
    JobOptions jo;
    jo.reference = reference;
    const SequencePlan plan = planFor(dir.file("shot0001.dpx"), jo);
    EXPECT_EQ(plan.frameCount(), 3) << reference;
    ASSERT_EQ(plan.frames.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plan.frames[static_cast<size_t>(i)].name, frameName("shot", i + 1));
    const TranslationOutcome outcome = translate(dir.file("shot0001.dpx"), jo);
    ASSERT_EQ(outcome.moviePath, movie);
    EXPECT_EQ(outcome.framesFound, 3) << reference;
    EXPECT_EQ(outcome.framesInMovie, 3) << reference;
    EXPECT_TRUE(log.contains("Can't identify file " + movie + " - contains unknown ID: '"))
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(probeVideoFrameCount(movie), 3) << reference;
  }
  // The last movie is a reference movie: the earlier one was replaced, not
  // appended to.
  EXPECT_LT(readFile(movie).size(), 3u * 64 * 48 * 4);
}

}  // namespace
}  // namespace translator_test
