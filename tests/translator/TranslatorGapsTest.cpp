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

  SequenceTranslator t;
  ASSERT_EQ(translate(t, dir.file("shot0002.dpx")), movie);
  const std::vector<uint8_t> selfContained = readFile(movie);
  ASSERT_GT(selfContained.size(), 3u * 64 * 48 * 4);

  for (bool reference : {false, true}) {
    LogCapture log;
    JobOptions jo;
    jo.reference = reference;
    ASSERT_EQ(translate(t, dir.file("shot0001.dpx"), jo), movie);
    EXPECT_EQ(t.m_outFrame, 3) << reference;
    EXPECT_EQ(*t.m_fileList, (std::vector<std::string>{"shot0001.dpx", "shot0002.dpx", "shot0003.dpx"}));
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
