// Sequence discovery: prefix, candidates, numeric order.
#include "TranslatorTestSupport.h"

namespace translator_test {
namespace {

// Small DPX frames and junk files are put into temporary folders, then a translator counts the
// frames from a given start file, and its list, prefix, folder and byte order are checked. The
// start file's name gives the prefix, files beginning with it are opened, the unreadable ones drop
// out, and the rest are sorted by number instead of by text. The results stay in the translator's
// members until its next count, so tests that reuse one translator also check that nothing is
// carried over.
void frame(const TempDir& dir, const std::string& name, bool bigEndian = true) {
  SyntheticFrameOptions o;
  o.width = 8;
  o.height = 4;
  o.bigEndian = bigEndian;
  o.dataOffset = 2048;
  writeSyntheticDpx(dir.file(name), o);
}

struct DiscoveryCase {
  std::string label;
  std::vector<std::string> frames;   // frame files in the folder
  std::vector<std::string> others;   // files that are no frames
  std::string start;
  std::string prefix;
  std::vector<std::string> expected;  // the frames' names, in order
};

std::vector<std::string> namesOf(const std::vector<SequenceFrame>& frames) {
  std::vector<std::string> names;
  for (const SequenceFrame& f : frames) names.push_back(f.name);
  return names;
}

TEST(SequenceDiscovery, Table) {
  const std::vector<DiscoveryCase> cases = {
      {"numeric order", {"f10.dpx", "f2.dpx", "f1.dpx"}, {}, "f2.dpx", "f", {"f1.dpx", "f2.dpx", "f10.dpx"}},
      {"padding rollover", {"s.0999.dpx", "s.1000.dpx", "s.10000.dpx", "s.9999.dpx"}, {}, "s.0999.dpx", "s.",
       {"s.0999.dpx", "s.1000.dpx", "s.9999.dpx", "s.10000.dpx"}},
      {"plain prefix test takes both", {"a0001.dpx", "a0002.dpx", "ab0001.dpx"}, {}, "a0001.dpx", "a",
       {"a0001.dpx", "a0002.dpx", "ab0001.dpx"}},
      {"longer prefix takes its own", {"a0001.dpx", "a0002.dpx", "ab0001.dpx"}, {}, "ab0001.dpx", "ab",
       {"ab0001.dpx"}},
      {"empty prefix takes every frame", {"0001.dpx", "0002.dpx", "zz.dpx", "b7.cin.dpx"}, {"notes.txt"},
       "0002.dpx", "", {"0001.dpx", "0002.dpx", "b7.cin.dpx", "zz.dpx"}},
      {"still", {"still.dpx", "still2.dpx", "stills.dpx"}, {}, "still.dpx", "still",
       {"still.dpx", "still2.dpx", "stills.dpx"}},
      {"case-sensitive", {"shot.0001.dpx", "Shot.0001.dpx"}, {}, "shot.0001.dpx", "shot.", {"shot.0001.dpx"}},
      {"extension not looked at", {"shot.0001.dpx", "shot.0002.dpx", "shot.0001.dpx.bak"}, {"shot_.mov"},
       "shot.0002.dpx", "shot.", {"shot.0001.dpx", "shot.0001.dpx.bak", "shot.0002.dpx"}},
      {"start frame in the middle", {"m.0001.dpx", "m.0002.dpx", "m.0003.dpx"}, {"m.0004.txt"}, "m.0003.dpx",
       "m.", {"m.0001.dpx", "m.0002.dpx", "m.0003.dpx"}},
      {"unicode digits stripped", {"r\u0661.dpx", "r\u0662.dpx", "r10.dpx"}, {}, "r\u0662.dpx", "r",
       {"r\u0661.dpx", "r\u0662.dpx", "r10.dpx"}},
      // Names that are no UTF-8: their bytes are characters of their own.
      {"latin-1 bytes", {"caf\xE9.0001.dpx", "caf\xE9.0002.dpx", "caf\xC3\xA9.0001.dpx"}, {}, "caf\xE9.0002.dpx",
       "caf\xE9.", {"caf\xE9.0001.dpx", "caf\xE9.0002.dpx"}},
  };
  for (const DiscoveryCase& c : cases) {
    TempDir dir;
    for (const auto& f : c.frames) frame(dir, f);
    for (const auto& f : c.others) writeFile(dir.file(f), {'j', 'u', 'n', 'k', '!'});
    const DiscoveredSequence found = DiscoverSequence(dir.file(c.start));
    EXPECT_EQ(namesOf(found.frames), c.expected) << c.label;
    EXPECT_EQ(found.prefix, c.prefix) << c.label;
    EXPECT_EQ(found.folder, dir.path()) << c.label;
  }
}

TEST(SequenceDiscovery, NonFramesAreLoggedAndLeftOut) {
  TempDir dir;
  frame(dir, "shot1.dpx");
  frame(dir, "shot2.dpx");
  writeFile(dir.file("shot_.mov"), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  writeFile(dir.file("other.txt"), {'a', 'b', 'c', 'd'});  // no candidate: never opened
  LogCapture log;
  EXPECT_EQ(DiscoverSequence(dir.file("shot1.dpx")).frames.size(), 2u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Can't identify file " + dir.file("shot_.mov") +
                                                  " - contains unknown ID: '  08' (0x00000008)"});
}

// A file named as a frame of the sequence (prefix, number, the start frame's
// extension) that is no readable frame is damaged material, named with why;
// files named otherwise are strays, left out as before.
TEST(SequenceDiscovery, FilesNamedAsFramesButUnreadableAreNamed) {
  TempDir dir;
  frame(dir, "shot.0001.dpx");
  frame(dir, "shot.0002.dpx");
  writeFile(dir.file("shot.0003.dpx"), {'j', 'u', 'n', 'k', '!'});
  writeFile(dir.file("shot.0004.dpx"), {});
  for (const char* stray : {"shot.0003.dpx.bak", "shot.notes.dpx", "shot_.mov", "Shot.0005.dpx", "shot.0006.txt"}) {
    writeFile(dir.file(stray), {'j', 'u', 'n', 'k', '!'});
  }
  const DiscoveredSequence found = DiscoverSequence(dir.file("shot.0002.dpx"));
  EXPECT_EQ(namesOf(found.frames), (std::vector<std::string>{"shot.0001.dpx", "shot.0002.dpx"}));
  ASSERT_EQ(found.unreadable.size(), 2u);
  EXPECT_EQ(found.unreadable[0].name, "shot.0003.dpx");
  EXPECT_EQ(found.unreadable[0].reason, "not a DPX or Cineon file (it begins 0x6a756e6b)");
  EXPECT_EQ(found.unreadable[1].name, "shot.0004.dpx");
  EXPECT_FALSE(found.unreadable[1].reason.empty());
}

TEST(SequenceDiscovery, UnlistableFolderHasNoFrames) {
  TempDir dir;
  frame(dir, "a.0001.dpx");
  frame(dir, "a.0002.dpx");
  EXPECT_EQ(DiscoverSequence(dir.file("a.0001.dpx")).frames.size(), 2u);
  const DiscoveredSequence gone = DiscoverSequence(dir.file("gone/a.0001.dpx"));
  EXPECT_TRUE(gone.frames.empty());
  EXPECT_EQ(gone.folder, dir.file("gone"));
}

// What discovery keeps of each frame is what the file's header and stamp
// say, so that the writer may take it instead of reading the file again.
TEST(SequenceDiscovery, EachFramesFactsAreKept) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 8;
  o.height = 4;
  o.dataOffset = 2048;
  writeSyntheticDpx(dir.file("k.0001.dpx"), o);
  o.width = 12;
  o.height = 6;
  o.dataOffset = 4096;
  o.bigEndian = false;
  writeSyntheticCineon(dir.file("k.0002.cin"), o);
  const DiscoveredSequence found = DiscoverSequence(dir.file("k.0002.cin"));
  ASSERT_EQ(found.frames.size(), 2u);
  const struct {
    float width, height;
    int32_t offset;
    uint32_t byteOrder;
  } expected[] = {{8, 4, 2048, 1}, {12, 6, 4096, 0}};
  for (size_t i = 0; i < 2; ++i) {
    const SequenceFrame& f = found.frames[i];
    ASSERT_TRUE(f.facts) << f.name;
    EXPECT_EQ(f.facts->size.width, expected[i].width) << f.name;
    EXPECT_EQ(f.facts->size.height, expected[i].height) << f.name;
    EXPECT_EQ(f.facts->dataOffset, expected[i].offset) << f.name;
    EXPECT_EQ(f.byteOrder, expected[i].byteOrder) << f.name;
    EXPECT_EQ(std::optional(f.facts->stamp), fileio::stampAtPath(dir.file(f.name))) << f.name;
  }
}

// A folder of thousands of frames is looked at in ranges at once: every
// frame is found once with its own facts, in numeric order, and what the
// files that are no frames log comes in the listing's order, as from one
// walk of the folder.
TEST(SequenceDiscovery, ThousandsOfFramesAsOneWalkFindsThem) {
  TempDir dir;
  constexpr int kFrames = 6500;  // more than one range of names
  std::vector<std::string> junk;
  for (int i = 1; i <= kFrames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "t.%05d.dpx", i);
    if (i % 1000 == 7) {
      writeFile(dir.file(name), {'j', 'u', 'n', 'k', '!'});
      junk.push_back(name);
    } else {
      frame(dir, name, i % 3 != 0);
    }
  }
  LogCapture log;
  const DiscoveredSequence found = DiscoverSequence(dir.file("t.00001.dpx"));
  ASSERT_EQ(found.frames.size(), kFrames - junk.size());
  size_t at = 0;
  for (int i = 1; i <= kFrames; ++i) {
    if (i % 1000 == 7) continue;
    const SequenceFrame& f = found.frames[at++];
    char name[32];
    std::snprintf(name, sizeof name, "t.%05d.dpx", i);
    ASSERT_EQ(f.name, name);
    ASSERT_TRUE(f.facts) << name;
    EXPECT_EQ(f.byteOrder, i % 3 != 0 ? 1u : 0u) << name;
    EXPECT_EQ(std::optional(f.facts->stamp), fileio::stampAtPath(dir.file(name))) << name;
  }
  std::vector<std::string> unreadable;
  for (const UnreadableFrame& u : found.unreadable) unreadable.push_back(u.name);
  EXPECT_EQ(unreadable, junk);

  std::vector<std::string> expectedLines;
  const auto listed = fs_services::contentsOfDirectory(dir.path());
  ASSERT_TRUE(listed);
  for (const std::string& name : *listed) {
    if (std::find(junk.begin(), junk.end(), name) == junk.end()) continue;
    expectedLines.push_back("Can't identify file " + dir.file(name) + " - contains unknown ID: 'junk' (0x6a756e6b)");
  }
  EXPECT_EQ(log.lines(), expectedLines);
}

// The sample description tells the byte order of the movie's frames, not
// of whichever file of the folder was opened last (nor of the start frame).
TEST(SequencePlanning, ByteOrderIsTheFirstFramesOrder) {
  TempDir dir;
  frame(dir, "s.0001.dpx", true);
  frame(dir, "s.0002.dpx", true);
  // A little-endian file that fails its reader but is opened too.
  SyntheticFrameOptions o;
  o.bigEndian = false;
  o.fileSize = 1000;
  writeSyntheticDpx(dir.file("s.0003.dpx"), o);
  LogCapture log;
  const SequencePlan plan = planFor(dir.file("s.0001.dpx"));
  EXPECT_EQ(plan.frames.size(), 2u);
  EXPECT_EQ(plan.byteOrder, 1u);

  TempDir le;
  frame(le, "s.0001.dpx", false);
  frame(le, "s.0002.dpx", false);
  EXPECT_EQ(planFor(le.file("s.0002.dpx")).byteOrder, 0u);

  // A big-endian start frame after a little-endian first frame.
  TempDir mixed;
  frame(mixed, "s.0001.dpx", false);
  frame(mixed, "s.0002.dpx", true);
  EXPECT_EQ(planFor(mixed.file("s.0002.dpx")).byteOrder, 0u);
  JobOptions second;
  second.request.firstFrameNumber = 2;  // the range's first frame is the start frame
  EXPECT_EQ(planFor(mixed.file("s.0002.dpx"), second).byteOrder, 1u);
}

}  // namespace
}  // namespace translator_test
