// The test-side atom walker against a movie that ffmpeg wrote, so that the
// structural checks of our own movies rest on a walker checked elsewhere.
#include <gtest/gtest.h>

#include "support/AtomParser.h"
#include "support/TempDir.h"

using testsupport::AtomParser;

// ffmpeg makes five 64x48 frames with a timecode and a reel name, so each value checked below
// follows from the command and not from our own writer.
TEST(AtomParserPeer, WalksAMovieWrittenByFfmpeg) {
  testsupport::TempDir dir;
  const std::string path = dir.file("ff.mov");
  ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 "
                             "-c:v r10k -timecode 01:02:03:04 -metadata:s:v:0 reel_name=A001 " +
                             testsupport::shellQuote(path)),
            0);
  AtomParser p;
  ASSERT_TRUE(p.open(path)) << p.error();
  // One track for the video and one for the timecode. Track numbers in these paths count from 1.
  EXPECT_EQ(p.count("moov/trak"), 2u);
  const auto entry = p.find("moov/trak[1]/mdia/minf/stbl/stsd/R10k");
  ASSERT_TRUE(entry);
  // Offsets count from the start of the atom, its 8-byte header included.
  EXPECT_EQ(p.u16(*entry, 32), 64u);
  EXPECT_EQ(p.u16(*entry, 34), 48u);
  // The fixed part of a video sample entry is 86 bytes long with its header; extension atoms
  // follow.
  const auto ext = p.childrenAt(*entry, 86);
  ASSERT_FALSE(ext.empty());
  EXPECT_EQ(ext[0].typeString(), "DpxE");
  const std::string stbl = "moov/trak[1]/mdia/minf/stbl";
  EXPECT_EQ(p.sampleSizes(stbl), std::vector<uint32_t>(5, 64 * 48 * 4));
  uint64_t samples = 0;
  const auto rows = p.stsc(stbl);
  const auto chunks = p.chunkOffsets(stbl);
  for (size_t i = 0; i < rows.size(); ++i) {
    // A row holds until the next row's first chunk, and the last one through the final chunk.
    // Chunks count from 1, hence the + 1: with three chunks, rows (1, 2 samples) and (3, 1 sample)
    // give 2 * 2 + 1 * 1 = 5.
    const uint64_t next = i + 1 < rows.size() ? rows[i + 1].firstChunk : chunks.size() + 1;
    samples += (next - rows[i].firstChunk) * rows[i].samplesPerChunk;
  }
  EXPECT_EQ(samples, 5u);
  const auto tcEntry = p.find("moov/trak[2]/mdia/minf/stbl/stsd/tmcd");
  ASSERT_TRUE(tcEntry);
  // The name atom starts at 34, after the entry's fixed fields, and its type is four bytes further
  // on.
  EXPECT_EQ(p.fourcc(*tcEntry, 38), "name");
  EXPECT_EQ(p.find("moov/trak[1]/tref/tmcd").has_value(), true);
  // Reads outside an atom are reported, not made up.
  EXPECT_THROW(p.u32(*entry, entry->size - 2), std::out_of_range);
}

TEST(AtomParserPeer, RefusesAnAtomThatRunsPastTheFile) {
  testsupport::TempDir dir;
  const std::string path = dir.file("bad.mov");
  // The size field claims 100 bytes in a file of 12.
  std::vector<uint8_t> bytes = {0, 0, 0, 100, 'm', 'o', 'o', 'v', 0, 0, 0, 0};
  testsupport::writeFile(path, bytes);
  AtomParser p;
  EXPECT_FALSE(p.open(path));
  EXPECT_NE(p.error().find("moov"), std::string::npos);
}
