// MyMovie cases the main inspection tests leave out: an update of the
// movie's own file that can't be written whole, and the frame rate that
// worked-out timecode counts in.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "inspection/InspectionFixtures.h"
#include "inspection/MyMovie.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

namespace {

using namespace inspecttest;
using testsupport::TempDir;

// The header an update writes is larger than the one in the file. When the
// disk fills before it is written whole, the file must still be the movie it
// was: its old header stays in force. ffmpeg puts its header last, so one
// case grows it where it stands (a track without samples) and one after
// sample data the update appends first (the timecode track's sample).
TEST(MovieUpdate, HeaderThatCantBeWrittenWholeLeavesTheMovieAsItWas) {
  struct Case {
    const char* name;
    std::function<void(MyMovie&)> grow;
  };
  const Case cases[] = {
      {"timecode track", [](MyMovie& m) { ASSERT_EQ(m.addDummyTimecodeTrackToMovie(), noErr); }},
      {"empty track",
       [](MyMovie& m) {
         Track t = NewMovieTrack(m.QTMovie(), 64 << 16, 48 << 16, 0);
         ASSERT_NE(NewTrackMedia(t, VideoMediaType, 2500, nullptr, 0), nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp.file("m.mov");
    ASSERT_TRUE(makeFfmpegMovie(path, "25", 5));
    const auto packets = ffmpegVideoPackets(path);
    {
      MyMovie movie(path, false);
      ASSERT_NE(movie.QTMovie(), nullptr);
      ASSERT_NO_FATAL_FAILURE(c.grow(movie));
      testsupport::FileSizeLimit limit(std::filesystem::file_size(path) + 100);
      EXPECT_EQ(movie.updateMovieFile(), dskFulErr);
    }
    MyMovie again(path, false);
    if (again.QTMovie() == nullptr) {
      ADD_FAILURE() << "the movie can no longer be read";
      continue;
    }
    EXPECT_EQ(GetMovieTrackCount(again.QTMovie()), 1);
    EXPECT_FALSE(again.hasTimeCodeTrack());
    EXPECT_EQ(again.frameCount(), 5);
    EXPECT_EQ(ffmpegVideoPackets(path), packets);
  }
}

}  // namespace
