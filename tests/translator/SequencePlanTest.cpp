// The sequence plan as a value: what planning puts into it, and its text,
// one fact a line and then the frames.
#include <thread>

#include "TranslatorTestSupport.h"

namespace translator_test {
namespace {

std::string stampText(const std::string& path) {
  const std::optional<fileio::FileStamp> s = fileio::stampAtPath(path);
  EXPECT_TRUE(s) << path;
  if (!s) return {};
  return FormatLogMessage("file %llu bytes, device %llu inode %llu, modified %lld.%09lld",
                          static_cast<unsigned long long>(s->size), static_cast<unsigned long long>(s->device),
                          static_cast<unsigned long long>(s->inode), static_cast<long long>(s->modified),
                          static_cast<long long>(s->modifiedNanoseconds));
}

// A range, a timecode typed in and a frame missing: every fact of the plan
// shows in its text, and the frames outside the range are marked.
TEST(SequencePlan, DescribesEveryFactThenTheFrames) {
  TempDir dir, out;
  SyntheticFrameOptions o;
  o.width = 8;
  o.height = 4;
  o.dataOffset = 2048;
  o.timecode = 0x01000000;
  o.filmFrameRateBits = 0x41C80000;  // 25.0
  for (int n : {1, 2, 4}) {
    o.bigEndian = n != 2;
    writeSyntheticDpx(dir.file(frameName("p.", n)), o);
  }
  JobOptions jo;
  jo.folder = out.path();
  jo.movieName = "reel";
  jo.rateIndex = 5;  // 29.97df
  jo.source = "A001";
  jo.codec = FourCC("R10g");
  jo.colorRange = 2;
  jo.reference = true;
  jo.checksums = fixity::DigestAlgorithm::xxh128;
  jo.request.firstFrameNumber = 2;
  jo.request.startTimecode = 0x10000000;
  jo.request.reelNamed = true;
  jo.request.keepExistingMovie = true;
  const SequencePlan plan = planFor(dir.file(frameName("p.", 4)), jo);

  const std::string expected =
      "start frame: " + dir.file("p.0004.dpx") + "\n" +
      "file kind: DPX\n"
      "folder: " + dir.path() + "\n" +
      "name prefix: \"p.\"\n"
      "frames found: 3\n"
      "frames kept: 2 (indexes 1 to 2)\n"
      "frame size: 8x4\n"
      "byte order: little-endian\n"  // the range's first frame's
      "start timecode: 10:00:00:00\n"
      "drop-frame: yes\n"
      "rate row: 5\n"
      "time scale: 2997\n"
      "frame duration: 100\n"
      "header rate: 25\n"
      "source name: \"A001\"\n"
      "reel named: yes\n"
      "codec: R10g\n"
      "colour range: 2\n"
      "movie kind: reference\n"
      "movie path: " + out.file("reel_.mov") + "\n" +
      "checksums: xxh128\n"
      "keep existing movie: yes\n"
      "flush only to replace: no\n"
      "warning: p.: frame 3 missing\n"
      "warning: p.: the first frame's header says 25 fps, but the movie is made at 29.97df fps\n"
      "frame 0: p.0001.dpx (not kept), big-endian, 8x4, data at 2048, " + stampText(dir.file("p.0001.dpx")) + "\n" +
      "frame 1: p.0002.dpx, little-endian, 8x4, data at 2048, " + stampText(dir.file("p.0002.dpx")) + "\n" +
      "frame 2: p.0004.dpx, big-endian, 8x4, data at 2048, " + stampText(dir.file("p.0004.dpx")) + "\n";
  EXPECT_EQ(DescribeSequencePlan(plan), expected);
}

// What a plan made by hand shows where it holds less: no timecode, no
// range kept, a frame discovery could not read.
TEST(SequencePlan, DescribesWhatIsNotThere) {
  SequencePlan plan = planOfNames("/frames", {"a.1.dpx"}, 2, 1);
  plan.endFrame = 0;
  plan.byteOrder = 0;
  const std::string text = DescribeSequencePlan(plan);
  for (const char* line : {"file kind: none\n", "frames kept: 0\n", "byte order: little-endian\n",
                           "start timecode: none\n", "source name: none\n", "checksums: none\n",
                           "movie kind: self-contained\n",
                           "frame 0: a.1.dpx (not kept), big-endian, not read by discovery\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
  EXPECT_EQ(text.find("warning:"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

// Nothing of a job outlives it, so two jobs at once on two threads each get
// their own movie of their own frames.
TEST(SequencePlan, TwoJobsAtOnce) {
  TempDir a, b;
  SyntheticFrameOptions o;
  o.width = 16;
  o.height = 8;
  writeSyntheticSequence(a.path(), "a.", 12, o);
  o.width = 24;
  o.bigEndian = false;
  writeSyntheticSequence(b.path(), "b.", 9, o, 100);
  TranslationOutcome outcomes[2];
  std::thread first([&] { outcomes[0] = translate(a.file("a.0001.dpx")); });
  std::thread second([&] { outcomes[1] = translate(b.file("b.0100.dpx")); });
  first.join();
  second.join();
  const struct {
    const TempDir* dir;
    std::string prefix;
    int count, first;
  } jobs[] = {{&a, "a.", 12, 1}, {&b, "b.", 9, 100}};
  for (int j = 0; j < 2; ++j) {
    const TranslationOutcome& outcome = outcomes[j];
    ASSERT_TRUE(outcome.moviePath) << j;
    EXPECT_EQ(outcome.status, noErr) << j;
    EXPECT_EQ(outcome.framesInMovie, jobs[j].count) << j;
    AtomParser p;
    ASSERT_TRUE(p.open(*outcome.moviePath)) << p.error();
    const std::vector<StoredSample> samples = storedVideoSamples(p, *outcome.moviePath);
    ASSERT_EQ(samples.size(), static_cast<size_t>(jobs[j].count));
    for (int i = 0; i < jobs[j].count; ++i) {
      EXPECT_EQ(readRange(samples[static_cast<size_t>(i)].file, samples[static_cast<size_t>(i)].offset,
                          samples[static_cast<size_t>(i)].size),
                expectedPixelBytes(jobs[j].dir->file(frameName(jobs[j].prefix, jobs[j].first + i))))
          << j << " " << i;
    }
  }
}

}  // namespace
}  // namespace translator_test
