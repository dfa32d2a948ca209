// Sample tables and file layout decisions of the writer: chunking and
// description entries, sync and size tables, 32/64-bit offsets and mdat
// headers, edits, and samples kept for a movie that has no storage yet.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/AtomParser.h"
#include "toolbox/MovieModel.h"
#include "toolbox/DataReferences.h"
#include "toolbox/FileLayout.h"
#include "toolbox/MoovWriter.h"
#include "toolbox/SampleTables.h"
#include "WriterFixtures.h"

using namespace writertest;
using testsupport::AtomParser;

namespace {

// A video media in movie (8 x 4, time scale 600) whose samples lie in the
// frame file /frames/f.dpx, through data reference number *index.
void newFrameFileMedia(MovieRecord& movie, Media* media, int16_t* index) {
  // Track width and height are 16.16 fixed point, so 8 << 16 stands for 8 pixels.
  Track t = NewMovieTrack(&movie, 8 << 16, 4 << 16, 0);
  *media = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
  Handle ref = dataRefFor("/frames/f.dpx");
  // A failed ASSERT leaves only this helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE; otherwise a test would go on with a data reference that was not
  // added.
  ASSERT_EQ(AddMediaDataRef(*media, index, ref, AliasDataHandlerSubType), noErr);
  DisposeHandle(ref);
}

// A movie created in a temporary folder, closed and disposed at the end.
struct WrittenMovie {
  // Must stay declared before path: members are initialised in declaration order, and path's
  // initialiser calls dir.file.
  testsupport::TempDir dir;
  std::string path = dir.file("m.mov");
  DataHandler dh = nullptr;
  Movie movie = nullptr;
  // ASSERT macros cannot be used in a constructor, so a failed creation is only recorded here and
  // the test body still runs.
  WrittenMovie() { EXPECT_EQ(createMovieAt(path, &dh, &movie, createMovieFileDeleteCurFile, 0), noErr); }
  Media newVideoMedia(TimeScale scale = 600) {
    Track t = NewMovieTrack(movie, 8 << 16, 4 << 16, 0);
    return NewTrackMedia(t, VideoMediaType, scale, nullptr, 0);
  }
  // Places the media in their tracks, stores the header, closes the file and disposes the movie.
  // Tests add all samples before this call and parse the file only after it; Media and Track
  // values must not be used afterwards.
  void finish() {
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i) {
      Track t = GetMovieIndTrack(movie, i);
      Media m = GetTrackMedia(t);
      // A track that already has a duration keeps the edits the test gave it, and a media without
      // samples has nothing to insert.
      if (GetTrackDuration(t) == 0 && GetMediaDuration(m) > 0) {
        EXPECT_EQ(InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(m), 0x00010000), noErr);
      }
    }
    // The header goes through dh, so it has to be stored before the storage is closed.
    EXPECT_EQ(AddMovieToStorage(movie, dh), noErr);
    EXPECT_EQ(CloseMovieStorage(dh), noErr);
    DisposeMovie(movie);
    movie = nullptr;
  }
};

// Adds the whole vector as one sample. The handle is disposed whether or not the add worked, and
// the status goes back so that the caller can assert on it.
OSErr addBytes(Media media, const std::vector<uint8_t>& bytes, TimeValue duration, ImageDescriptionHandle desc,
               int16_t flags = 0) {
  Handle h = handleWith(bytes);
  const OSErr err = AddMediaSample(media, h, 0, bytes.size(), duration, asSample(desc), 1, flags, nullptr);
  DisposeHandle(h);
  return err;
}

}  // namespace

// Samples a, a, b, a give three chunks. The first two share a chunk because bytes and description
// both continue; each later change of description starts a new one.
TEST(MovieLayout, DescriptionChangesSyncFlagsAndSizesShapeTheTables) {
  WrittenMovie w;
  Media media = w.newVideoMedia();
  ImageDescriptionHandle a = r10kDescription(8, 4, 1);
  ImageDescriptionHandle b = r10kDescription(8, 4, 0);  // differs in its 'DpxE' payload
  const auto frame = frameBytes(8, 4, 0);
  // 64 bytes against the 128 of a frame (8 x 4 pixels of 4 bytes), so no constant sample size can
  // describe the media.
  const std::vector<uint8_t> small(64, 1);
  ASSERT_EQ(addBytes(media, frame, 10, a), noErr);
  ASSERT_EQ(addBytes(media, frame, 10, a, mediaSampleNotSync), noErr);
  ASSERT_EQ(addBytes(media, small, 20, b), noErr);
  ASSERT_EQ(addBytes(media, frame, 20, a), noErr);
  EXPECT_EQ(GetMediaSampleCount(media), 4);
  // Three and not two: going back to a after b adds a third entry instead of reusing the first, as
  // the last stsc row (3, 1, 3) confirms.
  EXPECT_EQ(GetMediaSampleDescriptionCount(media), 3);
  EXPECT_EQ(GetMediaDuration(media), 60);
  DisposeHandle(AsHandle(a));
  DisposeHandle(AsHandle(b));
  w.finish();

  AtomParser p;
  ASSERT_TRUE(p.open(w.path)) << p.error();
  const std::string stbl = "moov/trak/mdia/minf/stbl";
  const auto rows = p.stsc(stbl);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ((std::vector<uint32_t>{rows[0].firstChunk, rows[0].samplesPerChunk, rows[0].descriptionIndex}),
            (std::vector<uint32_t>{1, 2, 1}));
  EXPECT_EQ((std::vector<uint32_t>{rows[1].firstChunk, rows[1].samplesPerChunk, rows[1].descriptionIndex}),
            (std::vector<uint32_t>{2, 1, 2}));
  EXPECT_EQ((std::vector<uint32_t>{rows[2].firstChunk, rows[2].samplesPerChunk, rows[2].descriptionIndex}),
            (std::vector<uint32_t>{3, 1, 3}));
  // Time-to-sample runs follow durations alone: 10, 10, 20, 20 makes two runs, although the
  // description changes inside the second.
  EXPECT_EQ(p.stts(stbl), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 10}, {2, 20}}));
  EXPECT_EQ(p.sampleSizes(stbl), (std::vector<uint32_t>{128, 128, 64, 128}));
  // Offsets given to u32 count from the atom's size field: 8 bytes of header and 4 of version and
  // flags put the constant sample size at 12. Zero there means that a table of sizes follows.
  EXPECT_EQ(p.u32(*p.find(stbl + "/stsz"), 12), 0u);
  const auto stss = p.find(stbl + "/stss");
  ASSERT_TRUE(stss);
  // Sync samples are numbered from 1. Sample 2 was added with mediaSampleNotSync, so the three
  // entries are 1, 3 and 4.
  ASSERT_EQ(p.u32(*stss, 12), 3u);
  EXPECT_EQ(p.u32(*stss, 16), 1u);
  EXPECT_EQ(p.u32(*stss, 20), 3u);
  EXPECT_EQ(p.u32(*stss, 24), 4u);
  // The chunks follow one another in the mdat.
  const auto offsets = p.chunkOffsets(stbl);
  ASSERT_EQ(offsets.size(), 3u);
  // The first chunk holds two frames, 2 x 128 = 256 bytes; the second holds the 64-byte sample.
  EXPECT_EQ(offsets[1], offsets[0] + 256);
  EXPECT_EQ(offsets[2], offsets[1] + 64);
  EXPECT_EQ(p.fileBytes(offsets[1], 64), small);
  EXPECT_EQ(p.fileBytes(offsets[2], 128), frame);
}

TEST(MovieLayout, InterleavedMediaGetOneChunkPerSampleInOneStscRun) {
  WrittenMovie w;
  Media m1 = w.newVideoMedia();
  Media m2 = w.newVideoMedia();
  ImageDescriptionHandle d = r10kDescription(8, 4);
  // Adding in turn puts a frame of the other media between any two of one media. No two samples of
  // a media are adjacent in the file, so none can share a chunk.
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(addBytes(m1, frameBytes(8, 4, i), 10, d), noErr);
    // Seeds from 10 up keep the second media's frames apart from the first's, so a mixed-up offset
    // shows in the byte comparison below.
    ASSERT_EQ(addBytes(m2, frameBytes(8, 4, 10 + i), 10, d), noErr);
  }
  DisposeHandle(AsHandle(d));
  w.finish();
  AtomParser p;
  ASSERT_TRUE(p.open(w.path)) << p.error();
  for (int t = 1; t <= 2; ++t) {
    const std::string stbl = "moov/trak[" + std::to_string(t) + "]/mdia/minf/stbl";
    const auto rows = p.stsc(stbl);
    // Three chunks with the same sample count and description collapse into one row; a row is
    // needed only where one of these changes.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].samplesPerChunk, 1u);
    const auto offsets = p.chunkOffsets(stbl);
    ASSERT_EQ(offsets.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(p.fileBytes(offsets[i], 128), frameBytes(8, 4, (t - 1) * 10 + i));
    }
  }
}

// Both offsets are only numbers in sample references and the header is built in memory, so no
// large file is needed.
TEST(MovieLayout, ChunkOffsetTableWidensOnlyPast4GiB) {
  struct Case {
    uint64_t last;
    bool wide;
  };
  // In the first case the last sample starts at 0xFFFFFF7F and ends at 0xFFFFFFFF, still within 32
  // bits. In the second it starts at 0x100000000, the first offset that a 32-bit entry cannot
  // hold.
  for (const Case c : {Case{0xFFFFFFFFull - 128, false}, Case{0x100000000ull, true}}) {
    MovieRecord movie;
    Media media = nullptr;
    int16_t index = 0;
    ASSERT_NO_FATAL_FAILURE(newFrameFileMedia(movie, &media, &index));
    ImageDescriptionHandle d = r10kDescription(8, 4, 1, static_cast<uint16_t>(index));
    // 4096 + 128 does not reach the second sample's offset, so the two references become two
    // chunks and the table has two entries.
    ASSERT_EQ(AddMediaSampleReference(media, 4096, 128, 10, asSample(d), 1, 0, nullptr), noErr);
    ASSERT_EQ(AddMediaSampleReference(media, static_cast<int64_t>(c.last), 128, 10, asSample(d), 1, 0, nullptr),
              noErr);
    DisposeHandle(AsHandle(d));
    AtomParser p;
    ASSERT_TRUE(p.openBytes(BuildMovieAtom(movie, "/movies/m.mov"))) << p.error();
    const std::string stbl = "moov/trak/mdia/minf/stbl";
    EXPECT_EQ(p.find(stbl + "/co64").has_value(), c.wide);
    // The two tables exclude each other: the header has either stco or co64, never both.
    EXPECT_EQ(p.find(stbl + "/stco").has_value(), !c.wide);
    EXPECT_EQ(p.chunkOffsets(stbl), (std::vector<uint64_t>{4096, c.last}));
  }
}

TEST(MovieLayout, MdatHeaderTurnsIntoA64BitHeaderOverWide) {
  // One end position of the mdat with the header patch expected for it. An empty at means that no
  // patch can be made, and size64 is 0 where the 32-bit header is enough.
  struct Case {
    uint64_t end;
    bool wide;
    std::optional<uint64_t> at;
    uint32_t size32;
    uint64_t size64;
  };
  const uint64_t mdat = 28;  // after ftyp (20) and wide (8)
  // The size runs from the header to end. 0xFFFFFFFF is the largest that fits the 32-bit field.
  // One more needs a 16-byte header, which starts 8 bytes earlier over the wide atom, so the size
  // grows by 8 to 0x100000008 and the 32-bit field holds 1. Without a wide atom there is no room
  // for it.
  const Case cases[] = {
      {mdat + 8, true, mdat, 8, 0},
      {mdat + 0xFFFFFFFFull, true, mdat, 0xFFFFFFFFu, 0},
      {mdat + 0x100000000ull, true, mdat - 8, 1, 0x100000008ull},
      {mdat + 0x100000000ull, false, std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    const auto patch = MdatHeaderFor(mdat, c.end, c.wide);
    ASSERT_EQ(patch.has_value(), c.at.has_value()) << c.end;
    if (!patch) continue;
    EXPECT_EQ(patch->offset, *c.at);
    EXPECT_EQ(bytes::loadBE32(patch->bytes.data()), c.size32);
    EXPECT_EQ(bytes::loadBE32(patch->bytes.data() + 4), FourCC("mdat"));
    EXPECT_EQ(patch->bytes.size(), c.size64 ? 16u : 8u);
    if (c.size64) {
      EXPECT_EQ(bytes::loadBE64(patch->bytes.data() + 8), c.size64);
    }
  }
}

// A sparse file whose sample data pass 4 GiB: nothing but the headers and
// two small samples is ever written to disk.
TEST(MovieLayout, MovieBeyond4GiBUses64BitMdatAndCo64) {
  WrittenMovie w;
  Media media = w.newVideoMedia();
  ImageDescriptionHandle d = r10kDescription(8, 4);
  ASSERT_EQ(addBytes(media, frameBytes(8, 4, 1), 10, d), noErr);
  const uint64_t skip = (uint64_t{9} << 29);  // 4.5 GiB of data that stays a hole
  // Moving the write position ahead makes the next sample land 4.5 GiB further on without writing
  // the bytes between.
  w.movie->storage->writeOffset += skip;
  ASSERT_EQ(addBytes(media, frameBytes(8, 4, 2), 10, d), noErr);
  DisposeHandle(AsHandle(d));
  w.finish();

  AtomParser p;
  ASSERT_TRUE(p.open(w.path)) << p.error();
  const auto& top = p.topLevel();
  // Just ftyp, mdat and moov: the wide atom is gone because the 16-byte mdat header took its
  // place, which is also why mdat starts at 20 and not at 28.
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[1].typeString(), "mdat");
  EXPECT_EQ(top[1].fileOffset, 20u);
  EXPECT_EQ(top[1].headerSize, 16u);
  EXPECT_EQ(top[1].size, 16 + 256 + skip);
  EXPECT_EQ(top[2].typeString(), "moov");
  const std::string stbl = "moov/trak/mdia/minf/stbl";
  ASSERT_TRUE(p.find(stbl + "/co64"));
  // Sample data start at 20 + 16 = 36. The second sample follows the first one's 128 bytes and the
  // hole.
  EXPECT_EQ(p.chunkOffsets(stbl), (std::vector<uint64_t>{36, 36 + 128 + skip}));
  EXPECT_EQ(p.fileBytes(36 + 128 + skip, 128), frameBytes(8, 4, 2));
  const auto probe = ffprobe(w.path, "");
  ASSERT_FALSE(probe["streams"].empty());
  EXPECT_EQ(probe["streams"][0]["nb_frames"], "2");
  EXPECT_EQ(probe["streams"][0]["nb_read_frames"], "2");
  std::filesystem::remove(w.path);
}

TEST(MovieLayout, EditsFollowInsertionsAndTimeScaleChanges) {
  MovieRecord movie;
  SetMovieTimeScale(&movie, 600);
  Track t = NewMovieTrack(&movie, 8 << 16, 4 << 16, 0);
  Media media = NewTrackMedia(t, VideoMediaType, 2500, nullptr, 0);
  ImageDescriptionHandle d = r10kDescription(8, 4);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(addBytes(media, frameBytes(8, 4, 0), 100, d), noErr);
  DisposeHandle(AsHandle(d));
  ASSERT_EQ(GetMediaDuration(media), 1000);
  // Media duration 1000/2500 s is 240 units of the movie's 600.
  ASSERT_EQ(InsertMediaIntoTrack(t, 0, 0, 1000, 0x00010000), noErr);
  // No edit existed, so this insertion at 0 becomes the track's first edit.
  EXPECT_EQ(GetTrackDuration(t), 240);
  // After a gap: an empty edit first.
  ASSERT_EQ(InsertMediaIntoTrack(t, 300, 500, 500, 0x00010000), noErr);
  ASSERT_EQ(t->edits.size(), 3u);
  EXPECT_EQ(t->edits[1].mediaTime, -1);
  EXPECT_EQ(t->edits[1].trackDuration, 60);
  // 240 + 60 of gap + 120, as 500/2500 s is 120 movie units.
  EXPECT_EQ(GetMovieDuration(&movie), 420);
  // Into the middle: the edit there is split.
  ASSERT_EQ(InsertMediaIntoTrack(t, 120, 0, 250, 0x00010000), noErr);
  // The insertion adds one edit, and splitting the edit it falls into adds another: 3 + 2 = 5.
  ASSERT_EQ(t->edits.size(), 5u);
  EXPECT_EQ(t->edits[0].trackDuration, 120);
  EXPECT_EQ(t->edits[1].trackDuration, 60);
  EXPECT_EQ(t->edits[2].trackDuration, 120);
  // The second half of the split edit resumes where the first stopped: 120/600 s into the media is
  // 500 of its 2500 units per second.
  EXPECT_EQ(t->edits[2].mediaTime, 500);
  EXPECT_EQ(GetMovieDuration(&movie), 480);
  // Past the media's end is refused.
  EXPECT_EQ(InsertMediaIntoTrack(t, 0, 900, 200, 0x00010000), invalidTime);
  SetMovieTimeScale(&movie, 1200);
  // Changing the time scale converts the edits, so the movie still lasts 0.8 s: 480 units of 600
  // become 960 of 1200.
  EXPECT_EQ(GetMovieDuration(&movie), 960);
  EXPECT_EQ(GetMovieTimeScale(&movie), 1200);
}

TEST(MovieLayout, SamplesOfAMovieWithoutStorageAreKeptUntilWritten) {
  // On the heap because DisposeMovie releases it below; the tests that keep a MovieRecord on the
  // stack never pass it there.
  auto* movie = new MovieRecord;
  Track t = NewMovieTrack(movie, 8 << 16, 4 << 16, 0);
  Media media = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
  ImageDescriptionHandle d = r10kDescription(8, 4);
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(addBytes(media, frameBytes(8, 4, i), 20, d), noErr);
  DisposeHandle(AsHandle(d));
  // Samples added one after another are gathered in a single pending block of 3 x 128 bytes, not
  // one block each.
  ASSERT_EQ(media->pending.size(), 1u);
  EXPECT_EQ(media->pending[0].bytes.size(), 3u * 128);
  ASSERT_EQ(InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(media), 0x00010000), noErr);

  testsupport::TempDir dir;
  const std::string path = dir.file("later.mov");
  Handle ref = dataRefFor(path);
  DataHandler dh = nullptr;
  ASSERT_EQ(CreateMovieStorage(ref, AliasDataHandlerSubType, 0, smCurrentScript,
                               createMovieFileDeleteCurFile | createMovieFileDontCreateMovie, &dh, nullptr),
            noErr);
  ASSERT_EQ(AddMovieToStorage(movie, dh), noErr);
  // Storing the movie wrote the kept bytes to the file and emptied the list; the decoded frames at
  // the end show that the chunk offsets point at them.
  EXPECT_TRUE(media->pending.empty());
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(movie);
  DisposeHandle(ref);

  EXPECT_EQ(ffmpegDecode(path), expectedPlanarFrames(8, 4, 3));
}

TEST(MovieLayout, LocatingSamplesAndTimes) {
  MovieRecord movie;
  Media media = nullptr;
  int16_t index = 0;
  ASSERT_NO_FATAL_FAILURE(newFrameFileMedia(movie, &media, &index));
  ImageDescriptionHandle d = r10kDescription(8, 4, 1, 1);
  // Two samples contiguous (one chunk), then one elsewhere.
  ASSERT_EQ(AddMediaSampleReference(media, 1000, 200, 10, asSample(d), 2, 0, nullptr), noErr);
  // The first call gave the total size of two samples, 200 bytes, but the duration of each one,
  // 10. They cover times 0 to 20 and this sample covers 20 to 50.
  ASSERT_EQ(AddMediaSampleReference(media, 5000, 50, 30, asSample(d), 1, 0, nullptr), noErr);
  DisposeHandle(AsHandle(d));
  ASSERT_EQ(media->chunks.size(), 2u);
  // Sample indexes start at 0 here, so 1 is the second sample: 1000 + 200 / 2 = 1100, starting at
  // time 10.
  const auto s1 = LocateSample(*media, 1);
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->offset, 1100u);
  EXPECT_EQ(s1->size, 100u);
  EXPECT_EQ(s1->startTime, 10);
  const auto s2 = LocateSample(*media, 2);
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->chunkIndex, 1u);
  EXPECT_EQ(s2->offset, 5000u);
  EXPECT_EQ(s2->duration, 30u);
  EXPECT_FALSE(LocateSample(*media, 3));
  EXPECT_EQ(SampleAtMediaTime(*media, 0), 0u);
  // A sample covers its start but not its end: 19 still belongs to sample 1, 20 to sample 2, and
  // 50, the media's end, to none.
  EXPECT_EQ(SampleAtMediaTime(*media, 19), 1u);
  EXPECT_EQ(SampleAtMediaTime(*media, 20), 2u);
  EXPECT_FALSE(SampleAtMediaTime(*media, 50));
  EXPECT_FALSE(SampleAtMediaTime(*media, -1));
  EXPECT_EQ(DataRefPath(*media, 1), "/frames/f.dpx");
}
