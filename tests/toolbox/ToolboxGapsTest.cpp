// Reader cases the movie-reader tests leave out: edit lists whose times
// would overflow the timeline arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Log.h"
#include "support/AtomParser.h"
#include "support/TempDir.h"
#include "WriterFixtures.h"

namespace {

using testsupport::AtomParser;

// ffmpeg's movie with its video track's edit list replaced by a 64-bit one
// holding the given edits (duration, media time).
std::vector<uint8_t> withEdits(const std::string& path, const std::vector<std::pair<uint64_t, int64_t>>& edits) {
  AtomParser p;
  EXPECT_TRUE(p.open(path)) << p.error();
  const auto elst = p.find("moov/trak[1]/edts/elst");
  EXPECT_TRUE(elst.has_value());
  if (!elst) return {};
  std::vector<uint8_t> list(16 + 20 * edits.size());
  bytes::storeBE32(list.data(), static_cast<uint32_t>(list.size()));
  bytes::storeBE32(list.data() + 4, FourCC("elst"));
  bytes::storeBE32(list.data() + 8, 0x01000000);  // version 1
  bytes::storeBE32(list.data() + 12, static_cast<uint32_t>(edits.size()));
  for (size_t i = 0; i < edits.size(); ++i) {
    bytes::storeBE64(list.data() + 16 + 20 * i, edits[i].first);
    bytes::storeBE64(list.data() + 24 + 20 * i, static_cast<uint64_t>(edits[i].second));
    bytes::storeBE32(list.data() + 32 + 20 * i, 0x00010000);
  }
  auto file = testsupport::readFile(path);
  const auto grow = static_cast<uint32_t>(list.size() - elst->size);
  for (const char* parent : {"moov", "moov/trak[1]", "moov/trak[1]/edts"}) {
    const auto a = p.find(parent);
    bytes::storeBE32(file.data() + a->fileOffset, static_cast<uint32_t>(a->size) + grow);
  }
  file.erase(file.begin() + static_cast<ptrdiff_t>(elst->fileOffset),
             file.begin() + static_cast<ptrdiff_t>(elst->fileOffset + elst->size));
  file.insert(file.begin() + static_cast<ptrdiff_t>(elst->fileOffset), list.begin(), list.end());
  return file;
}

// Edits as long as 64-bit fields allow: the track's timeline would run past
// the range of its times. Such a list is refused when the file is read; a
// list of honest length still reads.
TEST(EditListBounds, TimesPastTheTimelinesRangeAreRefused) {
  testsupport::TempDir tmp;
  const std::string made = tmp.file("made.mov");
  ASSERT_TRUE(writertest::makeFfmpegMovie(made, "25", 5));
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, int64_t>> edits;
    bool readable;
  };
  const uint64_t huge = (uint64_t{1} << 62) + 5;
  const Case cases[] = {
      {"two edits of 2^62 units", {{huge, 0}, {huge, 0}}, false},
      {"one edit at media time 2^63 - 1", {{1000, INT64_MAX}}, false},
      {"five frames in two edits", {{400, 0}, {600, 2048}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.file("edits.mov");
    testsupport::writeFile(path, withEdits(made, c.edits));
    LogCapture log;
    Movie movie = nullptr;
    const OSErr err = NewMovieFromPath(path, &movie);
    if (c.readable) {
      EXPECT_EQ(err, noErr);
      EXPECT_EQ(GetMovieDuration(movie), 1000);
    } else {
      EXPECT_EQ(err, badMovieFileErr);
      EXPECT_TRUE(log.contains("edit")) << testing::PrintToString(log.lines());
    }
    DisposeMovie(movie);
  }
}

}  // namespace
