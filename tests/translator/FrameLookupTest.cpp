// A frame as the sample loops see it: discovery's facts while the file's
// stamp is unchanged (no header read again), the file read again otherwise.
#include "TranslatorTestSupport.h"
#include "translator/FrameLookup.h"

#include <fcntl.h>

namespace translator_test {
namespace {

TEST(FrameLookup, DiscoverysFactsWhileTheFileIsUnchanged) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 8;
  o.height = 4;
  o.dataOffset = 2048;
  writeSyntheticDpx(dir.file("f.0001.dpx"), o);
  const std::string path = dir.file("f.0001.dpx");
  const std::optional<fileio::FileStamp> stamp = fileio::stampAtPath(path);
  ASSERT_TRUE(stamp);
  // Facts that differ from the header: taken as they are, they show that
  // the header was not read again.
  const SequenceFrame known{"f.0001.dpx", 0, FrameFacts{*stamp, FrameSize{4.0f, 2.0f}, 4096}};

  const fileio::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  for (const int look : {0, 1, 2}) {
    // Opened, looked at by path, looked at by name in the open folder.
    const bool open = look == 0;
    SCOPED_TRACE(look);
    const JobFrame frame = LookAtFrame(&known, path, open, look == 2 ? folder.get() : -1);
    EXPECT_TRUE(frame.usable);
    EXPECT_FALSE(frame.reader);
    EXPECT_EQ(frame.file.has_value(), open);
    EXPECT_EQ(frame.size.width, 4.0f);
    EXPECT_EQ(frame.size.height, 2.0f);
    EXPECT_EQ(frame.dataOffset, 4096);
    EXPECT_EQ(frame.byteOrder, 0u);
    EXPECT_EQ(frame.stamp, *stamp);
  }

  // Another stamp (the file rewritten): read again, its header's facts.
  SequenceFrame stale = known;
  stale.facts->stamp.modifiedNanoseconds ^= 1;
  const SequenceFrame* const looks[] = {&stale, nullptr};
  for (const SequenceFrame* facts : looks) {
    for (const int look : {0, 1, 2}) {
      const bool open = look == 0;
      SCOPED_TRACE(std::string(facts ? "stale " : "unknown ") + std::to_string(look));
      const JobFrame frame = LookAtFrame(facts, path, open, look == 2 ? folder.get() : -1);
      EXPECT_TRUE(frame.usable);
      ASSERT_TRUE(frame.reader);
      EXPECT_EQ(frame.size.width, 8.0f);
      EXPECT_EQ(frame.size.height, 4.0f);
      EXPECT_EQ(frame.dataOffset, 2048);
      EXPECT_EQ(frame.byteOrder, 1u);
      EXPECT_EQ(frame.stamp, *stamp);
      const std::optional<PixelDataRange> range = frame.pixelDataRange();
      ASSERT_TRUE(range);
      EXPECT_EQ(range->offset, 2048u);
      EXPECT_EQ(range->length, 8u * 4 * 4);
      frame.reader->closeFile();
    }
  }

  // Gone, or no frame file any more: unusable, saying why.
  writeFile(dir.file("g.0001.dpx"), {'j', 'u', 'n', 'k'});
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {{dir.file("gone.dpx"), "no such file"},
               {dir.file("g.0001.dpx"), "not a DPX or Cineon file (it begins 0x6a756e6b)"}};
  for (const auto& c : cases) {
    for (const int look : {0, 1, 2}) {
      const bool open = look == 0;
      LogCapture log;
      // known names f.0001.dpx: in the folder, looked at by the case's name.
      SequenceFrame named = known;
      named.name = c.path.substr(c.path.rfind('/') + 1);
      const JobFrame frame = LookAtFrame(&named, c.path, open, look == 2 ? folder.get() : -1);
      EXPECT_FALSE(frame.usable) << c.path;
      EXPECT_EQ(frame.refusal.reason, c.reason) << c.path;
    }
  }
}

}  // namespace
}  // namespace translator_test
