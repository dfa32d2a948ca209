// Movies whose samples live inside other files: alias data references that
// ffmpeg follows, per-file descriptions and chunks, the index limit, and the
// alias records themselves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "support/AtomParser.h"
#include "toolbox/MovieModel.h"
#include "toolbox/AliasRecord.h"
#include "WriterFixtures.h"

using namespace writertest;
using testsupport::AtomParser;

namespace {

// Builds small frame files and movies whose samples point into them, then checks the result three
// ways: by the atoms written, by what ffmpeg decodes, and by the error codes of refused calls. The
// header length put before the pixels doubles as the sample offset given to the media, so both
// sides must use the same constant. References are added before the samples that name them, and
// storage is closed before a file is parsed. The alias tests read records at fixed byte offsets,
// and the last test swaps files for FIFOs and runs the calls on threads of their own.
constexpr uint16_t kW = 8;
constexpr uint16_t kH = 4;
constexpr uint32_t kHeader = 100;  // bytes before the pixels in each frame file

// A frame file: some header bytes, then the pixel words.
void writeFrameFile(const std::string& path, uint32_t seed) {
  // The filler makes a wrong offset show: reading from byte 0 would decode 0xEE words instead of
  // pixels. An 8 x 4 frame gives 100 + 128 = 228 bytes.
  std::vector<uint8_t> bytes(kHeader, 0xEE);
  const auto px = frameBytes(kW, kH, seed);
  bytes.insert(bytes.end(), px.begin(), px.end());
  testsupport::writeFile(path, bytes);
}

// Writes a movie at moviePath with one referenced sample per frame file,
// each through a data reference and a description of its own.
void writeReferenceMovie(const std::string& moviePath, const std::vector<std::string>& frames) {
  // A failing ASSERT returns from this helper only, not from the calling test.
  DataHandler dh = nullptr;
  Movie movie = nullptr;
  ASSERT_EQ(createMovieAt(moviePath, &dh, &movie), noErr);
  // Movie and media share the scale 2500, so a sample of 100 units lasts 1/25 second.
  SetMovieTimeScale(movie, 2500);
  // Track sizes are 16.16 fixed point: 8 becomes 0x00080000.
  Track track = NewMovieTrack(movie, kW << 16, kH << 16, 0);
  Media media = NewTrackMedia(track, VideoMediaType, 2500, nullptr, 0);
  ASSERT_NE(media, nullptr);
  ImageDescriptionHandle desc = r10kDescription(kW, kH);
  for (const auto& f : frames) {
    Handle frameRef = dataRefFor(f);
    int16_t index = 0;
    ASSERT_EQ(AddMediaDataRef(media, &index, frameRef, AliasDataHandlerSubType), noErr);
    // The handle goes away before the movie is written, so the media can't depend on it
    // afterwards.
    DisposeHandle(frameRef);
    (*desc)->dataRefIndex = static_cast<uint16_t>(index);
    // One description handle serves every round with only its reference index changed. That
    // difference alone makes the media store a separate description per frame file.
    ASSERT_EQ(AddMediaSampleReference(media, kHeader, kW * kH * 4, 100, HandleAs<SampleDescription>(AsHandle(desc)),
                                      1, 0, nullptr),
              noErr);
  }
  DisposeHandle(AsHandle(desc));
  // The whole media is placed at track time 0 at rate 1.0, which is 0x00010000 in fixed point. The
  // duration is asked for only now, when all samples are in.
  ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x00010000), noErr);
  ASSERT_EQ(AddMovieToStorage(movie, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(movie);
}

}  // namespace

// Movie and frame sit in sibling folders, so following the reference means going up from one
// folder and down into the other.
TEST(ReferenceMovie, OneSampleInAnotherFolderIsFollowedByFfmpeg) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.file("seq"));
  std::filesystem::create_directories(dir.file("out"));
  const std::string frame = dir.file("seq/frame.0001.dpx");
  writeFrameFile(frame, 7);
  const std::string moviePath = dir.file("out/ref.mov");
  writeReferenceMovie(moviePath, {frame});

  // The movie holds no pixel bytes; ffmpeg reads them from the frame file.
  EXPECT_LT(std::filesystem::file_size(moviePath), 2000u);
  // ffmpeg's demuxer opens outside files only when enable_drefs is set. The seed must be the one
  // the frame file was written with.
  EXPECT_EQ(ffmpegDecode(moviePath, "-enable_drefs 1"), expectedPlanar(kW, kH, 7));

  // The movie and its frames keep playing after being moved together.
  std::filesystem::rename(dir.path(), dir.path() + "-moved");
  // With the old folder put back empty, the absolute path leads to no frame. A decode that
  // succeeds must have found the frame by its position relative to the movie.
  std::filesystem::create_directories(dir.path());
  EXPECT_EQ(ffmpegDecode(dir.path() + "-moved/out/ref.mov", "-enable_drefs 1"), expectedPlanar(kW, kH, 7));
  // The moved folder no longer has the name dir knows, so it is removed by hand. The check before
  // it is an EXPECT, so this runs even when the decode differs.
  std::filesystem::remove_all(dir.path() + "-moved");
}

TEST(ReferenceMovie, SamplesInTwoFilesGetOneReferenceDescriptionAndChunkEach) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.file("seq"));
  const std::string f1 = dir.file("seq/a.dpx");
  const std::string f2 = dir.file("seq/b.dpx");
  writeFrameFile(f1, 1);
  writeFrameFile(f2, 2);
  const std::string moviePath = dir.file("two.mov");
  writeReferenceMovie(moviePath, {f1, f2});

  AtomParser p;
  ASSERT_TRUE(p.open(moviePath)) << p.error();
  const std::string minf = "moov/trak/mdia/minf";
  const auto dref = p.find(minf + "/dinf/dref");
  ASSERT_TRUE(dref);
  // Offsets count from the start of the atom: size at 0, type at 4, version and flags at 8, entry
  // count at 12.
  ASSERT_EQ(p.u32(*dref, 12), 2u);
  const std::string files[2] = {f1, f2};
  for (int i = 0; i < 2; ++i) {
    // The parser's indices start at 1, the array's at 0.
    const auto entry = p.find(minf + "/dinf/dref/alis[" + std::to_string(i + 1) + "]");
    ASSERT_TRUE(entry);
    EXPECT_GT(entry->size, 150u);
    // An entry is 12 bytes of size, type, version and flags, then the alias record. Flag bit 0
    // marks a self reference. Record offset 130 is therefore read at 142.
    EXPECT_EQ(p.u32(*entry, 8), 0u);  // not a self reference
    // Alias record: version 2, its size field matches the entry.
    EXPECT_EQ(p.u16(*entry, 12 + 4), entry->size - 12);
    EXPECT_EQ(p.u16(*entry, 12 + 6), 2u);
    // Movie in dir, frame in dir/seq: one level from, two down.
    EXPECT_EQ(p.u16(*entry, 12 + 130), 1u);
    EXPECT_EQ(p.u16(*entry, 12 + 132), 2u);
    const auto rec = p.bytes(*entry, 12, entry->size - 12);
    EXPECT_EQ(ResolveAliasRecord(rec, moviePath), files[i]);
  }
  const std::string stbl = minf + "/stbl";
  const auto stsd = p.find(stbl + "/stsd");
  ASSERT_TRUE(stsd);
  ASSERT_EQ(p.u32(*stsd, 12), 2u);
  // The reference index sits at byte 14 of a description, after size, type and six reserved bytes.
  // Description 1 must name reference 1 and description 2 reference 2.
  EXPECT_EQ(p.u16(*p.find(stbl + "/stsd/R10k[1]"), 14), 1u);
  EXPECT_EQ(p.u16(*p.find(stbl + "/stsd/R10k[2]"), 14), 2u);
  // A row of this table holds until the next row's first chunk. The description changes between
  // the chunks, so equal sample counts can't be merged into one row.
  const auto rows = p.stsc(stbl);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].firstChunk, 1u);
  EXPECT_EQ(rows[0].samplesPerChunk, 1u);
  EXPECT_EQ(rows[0].descriptionIndex, 1u);
  EXPECT_EQ(rows[1].firstChunk, 2u);
  EXPECT_EQ(rows[1].samplesPerChunk, 1u);
  EXPECT_EQ(rows[1].descriptionIndex, 2u);
  // Both offsets are 100 because each counts from the start of its own frame file, not of the
  // movie.
  EXPECT_EQ(p.chunkOffsets(stbl), (std::vector<uint64_t>{kHeader, kHeader}));
  EXPECT_EQ(p.sampleSizes(stbl), (std::vector<uint32_t>{kW * kH * 4, kW * kH * 4}));

  const auto probe = ffprobe(moviePath, "-enable_drefs 1");
  ASSERT_FALSE(probe["streams"].empty());
  // ffprobe gives this count as a string. It comes from actually decoding, so both frame files
  // must have been opened.
  EXPECT_EQ(probe["streams"][0]["nb_read_frames"], "2");
}

TEST(ReferenceMovie, SelfReferenceIsMadeLazilyAfterTheAliasEntries) {
  testsupport::TempDir dir;
  const std::string frame = dir.file("f.dpx");
  writeFrameFile(frame, 3);
  const std::string moviePath = dir.file("mixed.mov");
  DataHandler dh = nullptr;
  Movie movie = nullptr;
  ASSERT_EQ(createMovieAt(moviePath, &dh, &movie, createMovieFileDeleteCurFile, 0), noErr);
  Track track = NewMovieTrack(movie, kW << 16, kH << 16, 0);
  Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
  // A media made with a null data reference starts with an empty list, which lets the alias take
  // index 1.
  EXPECT_EQ(GetMediaDataRefCount(media), 0);
  Handle frameRef = dataRefFor(frame);
  int16_t index = 0;
  ASSERT_EQ(AddMediaDataRef(media, &index, frameRef, AliasDataHandlerSubType), noErr);
  EXPECT_EQ(index, 1);
  ImageDescriptionHandle desc = r10kDescription(kW, kH);
  Handle buf = handleWith(frameBytes(kW, kH, 3));
  ASSERT_EQ(AddMediaSample(media, buf, 0, kW * kH * 4, 20, HandleAs<SampleDescription>(AsHandle(desc)), 1, 0,
                           nullptr),
            noErr);
  // Index 0 in the caller's description names the new self reference, 2.
  EXPECT_EQ(GetMediaDataRefCount(media), 2);
  // The caller's handle keeps its 0; the resolved index appears only in the stored description
  // read back below.
  EXPECT_EQ((*desc)->dataRefIndex, 0u);
  SampleDescriptionHandle stored = HandleAs<SampleDescription>(NewHandle(0));
  ASSERT_EQ(GetMediaSampleDescription(media, 1, stored), noErr);
  EXPECT_EQ((*stored)->dataRefIndex, 2u);
  // A description naming a reference that doesn't exist is refused.
  (*desc)->dataRefIndex = 3;
  // Only references 1 and 2 exist, so 3 is the first index out of range.
  EXPECT_EQ(AddMediaSampleReference(media, 0, 16, 20, HandleAs<SampleDescription>(AsHandle(desc)), 1, 0, nullptr),
            badDataRefIndex);
  // Bytes can't be written into another file.
  (*desc)->dataRefIndex = 1;
  // Reference 1 is the frame file. Adding sample bytes needs the movie's own storage; samples in
  // other files go through AddMediaSampleReference.
  EXPECT_EQ(AddMediaSample(media, buf, 0, kW * kH * 4, 20, HandleAs<SampleDescription>(AsHandle(desc)), 1, 0,
                           nullptr),
            invalidDataRef);
  // Neither refused call left a sample behind.
  EXPECT_EQ(GetMediaSampleCount(media), 1);
  Handle back = nullptr;
  OSType type = 0;
  ASSERT_EQ(GetMediaDataRef(media, 1, &back, &type), noErr);
  EXPECT_EQ(type, AliasDataHandlerSubType);
  EXPECT_EQ(GetDataReferencePath(back, type), frame);
  DisposeHandle(back);
  DisposeHandle(AsHandle(stored));
  DisposeHandle(buf);
  DisposeHandle(AsHandle(desc));
  DisposeHandle(frameRef);
  // The media was never inserted into the track, yet its reference list must still be written.
  ASSERT_EQ(AddMovieToStorage(movie, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(movie);

  AtomParser p;
  ASSERT_TRUE(p.open(moviePath)) << p.error();
  const auto first = p.find("moov/trak/mdia/minf/dinf/dref/alis[1]");
  const auto second = p.find("moov/trak/mdia/minf/dinf/dref/alis[2]");
  ASSERT_TRUE(first && second);
  EXPECT_GT(first->size, 150u);
  // A self reference is the 12 header bytes with flag 1 and no alias record.
  EXPECT_EQ(second->size, 12u);
  EXPECT_EQ(p.u32(*second, 8), 1u);
}

TEST(ReferenceMovie, DataReferencePast65535IsRefused) {
  testsupport::TempDir dir;
  Movie movie = nullptr;
  DataHandler dh = nullptr;
  ASSERT_EQ(createMovieAt(dir.file("many.mov"), &dh, &movie, createMovieFileDeleteCurFile, 0), noErr);
  Track track = NewMovieTrack(movie, kW << 16, kH << 16, 0);
  Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
  // The frame file is never created: making and adding a reference doesn't need its target to
  // exist.
  Handle frameRef = dataRefFor(dir.file("frame.dpx"));
  int16_t index = 0;
  for (int i = 1; i <= 65535; ++i) {
    ASSERT_EQ(AddMediaDataRef(media, &index, frameRef, AliasDataHandlerSubType), noErr) << i;
    // From 32768 on the signed index is negative, -32768 first, so it is compared as unsigned.
    ASSERT_EQ(static_cast<uint16_t>(index), i);
  }
  EXPECT_EQ(index, -1);  // 65535 as a signed 16-bit value
  EXPECT_EQ(AddMediaDataRef(media, &index, frameRef, AliasDataHandlerSubType), badDataRefIndex);
  EXPECT_EQ(GetMoviesError(), badDataRefIndex);
  // A refused call sets the index to 0 instead of leaving the last good one.
  EXPECT_EQ(index, 0);
  EXPECT_EQ(GetMediaDataRefCount(media), 65535);
  // No room for the self reference either: a sample of the media's own data fails.
  ImageDescriptionHandle desc = r10kDescription(kW, kH);
  Handle buf = handleWith(frameBytes(kW, kH, 0));
  // Index 0 in the description asks for a self reference, which would be entry 65536.
  EXPECT_EQ(AddMediaSample(media, buf, 0, kW * kH * 4, 20, HandleAs<SampleDescription>(AsHandle(desc)), 1, 0,
                           nullptr),
            badDataRefIndex);
  DisposeHandle(buf);
  DisposeHandle(AsHandle(desc));
  DisposeHandle(frameRef);
  EXPECT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(movie);
}

TEST(AliasRecord, HoldsHfsAndPosixPathsThatResolve) {
  const auto rec = MakeAliasRecord("/data/shots/reel 1/f.0001.dpx");
  ASSERT_GT(rec.size(), 150u);
  // The record's length is at byte 4 and its version at 6. Volume and file names are a length byte
  // followed by text, at 10 and 50.
  EXPECT_EQ(bytes::loadBE16(rec.data() + 4), rec.size());
  EXPECT_EQ(bytes::loadBE16(rec.data() + 6), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data() + 51), rec[50]), "f.0001.dpx");
  // Items: find tags 2 and 18.
  std::string hfs, posix;
  // Each item is a tag, a length and a value padded to an even size. The POSIX path has 29 bytes,
  // so the next item starts 4 + 29 + 1 = 34 bytes on. The loop condition keeps tag and length
  // inside the record, and tag -1 ends the list.
  for (size_t pos = 150; pos + 4 <= rec.size();) {
    const auto tag = static_cast<int16_t>(bytes::loadBE16(rec.data() + pos));
    const uint16_t len = bytes::loadBE16(rec.data() + pos + 2);
    if (tag == -1) break;
    const std::string value(reinterpret_cast<const char*>(rec.data() + pos + 4), len);
    if (tag == 2) hfs = value;
    if (tag == 18) posix = value;
    pos += 4 + len + (len % 2);
  }
  const std::string volume(reinterpret_cast<const char*>(rec.data() + 11), rec[10]);
  EXPECT_EQ(hfs, volume + ":data:shots:reel 1:f.0001.dpx");
  EXPECT_EQ(posix, "/data/shots/reel 1/f.0001.dpx");
  EXPECT_EQ(AliasRecordPath(rec), "/data/shots/reel 1/f.0001.dpx");
}

TEST(AliasRecord, AFileAlreadyOpenGivesTheSameRecordAsOneLookedAt) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("f.0001.dpx"), std::vector<uint8_t>(100, 7));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("f.0001.dpx").c_str(), &st), 0);
  const auto looked = MakeAliasRecord(dir.file("f.0001.dpx"));
  // With the inode and time that stat gave, the two records must match byte for byte.
  EXPECT_EQ(MakeAliasRecordForFile(dir.file("f.0001.dpx"), st.st_ino, st.st_mtime), looked);
  // The inode and time given are the ones recorded (bytes 114 and 118).
  const auto given = MakeAliasRecordForFile(dir.file("f.0001.dpx"), 4242, 0);
  EXPECT_EQ(bytes::loadBE32(given.data() + 114), 4242u);
  // Time 0 is 1970 while the file was written just now, so the recorded times must differ.
  EXPECT_NE(bytes::loadBE32(given.data() + 118), bytes::loadBE32(looked.data() + 118));
}

TEST(AliasRecord, LevelsAreRelativeToTheMovieFolder) {
  struct Case {
    const char* movie;
    const char* target;
    uint16_t from, to;
  };
  // Each level counts the names after the deepest common folder, file name included. For
  // /a/b/c/m.mov and /a/f.dpx that folder is /a, giving 3 (b, c, m.mov) and 1 (f.dpx). The last
  // case needs dots and doubled slashes resolved before counting.
  const Case cases[] = {
      {"/a/b/m.mov", "/a/b/f.dpx", 1, 1},
      {"/a/out/m.mov", "/a/seq/f.dpx", 2, 2},
      {"/m.mov", "/x/y/f.dpx", 1, 3},
      {"/a/b/c/m.mov", "/a/f.dpx", 3, 1},
      {"/a/./b/../out/m.mov", "/a/seq//f.dpx", 2, 2},
  };
  for (const auto& c : cases) {
    const auto rec = AliasRecordForMovieAt(MakeAliasRecord(c.target), c.movie);
    EXPECT_EQ(bytes::loadBE16(rec.data() + 130), c.from) << c.movie << " -> " << c.target;
    EXPECT_EQ(bytes::loadBE16(rec.data() + 132), c.to) << c.movie << " -> " << c.target;
  }
  // Until a movie is known, the levels are unknown.
  const auto fresh = MakeAliasRecord("/a/f.dpx");
  EXPECT_EQ(static_cast<int16_t>(bytes::loadBE16(fresh.data() + 130)), -1);
}

namespace {

// Runs call on a thread and answers its result; when it has not returned
// within two seconds (blocked opening a FIFO), a writer opens the FIFO to let
// it go and the test fails instead of hanging.
template <typename Call>
auto returnsPromptly(const std::string& fifo, Call call) {
  auto result = std::async(std::launch::async, call);
  if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on the FIFO " << fifo;
    // A non-blocking open for writing fails at once when no reader waits, so the rescue itself
    // can't hang.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  // Waits for the call to end, so variables it captured by reference outlive it.
  return result.get();
}

}  // namespace

TEST(ReferenceMovie, AFifoAsTheMovieOrAsADataReferenceIsRefusedWithoutBlocking) {
  testsupport::TempDir dir;
  const std::string frame = dir.file("f.dpx");
  writeFrameFile(frame, 5);
  const std::string moviePath = dir.file("ref.mov");
  writeReferenceMovie(moviePath, {frame});
  // The swap comes after the movie is written, so its alias was made for a regular file and now
  // leads to a FIFO.
  std::filesystem::remove(frame);
  ASSERT_EQ(::mkfifo(frame.c_str(), 0600), 0);

  Movie movie = nullptr;
  // Opening the movie succeeds because the sample's file is only needed once a sample is read.
  ASSERT_EQ(NewMovieFromPath(moviePath, &movie), noErr);
  Media media = GetTrackMedia(GetMovieIndTrack(movie, 1));
  Handle data = NewHandle(0);
  const OSErr read = returnsPromptly(frame, [&] {
    return GetMediaSample(media, data, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  });
  EXPECT_EQ(read, notAFileErr);
  DisposeHandle(data);
  Handle target = dataRefFor(dir.file("flat.mov"));
  // The status of a call is kept per thread: asked on the thread that flattened.
  const auto [flat, flattenErr] = returnsPromptly(frame, [&] {
    const Movie m =
        FlattenMovieDataToDataRef(movie, 0, target, AliasDataHandlerSubType, 0, 0, createMovieFileDeleteCurFile);
    return std::make_pair(m, GetMoviesError());
  });
  EXPECT_EQ(flat, nullptr);
  EXPECT_EQ(flattenErr, notAFileErr);
  // A failed flatten must not leave its partly made target behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("flat.mov")));
  DisposeHandle(target);
  DisposeMovie(movie);

  const std::string fifoMovie = dir.file("fifo.mov");
  ASSERT_EQ(::mkfifo(fifoMovie.c_str(), 0600), 0);
  Movie none = nullptr;
  // A FIFO as the movie itself answers badMovieFileErr, where one behind a data reference answers
  // notAFileErr.
  EXPECT_EQ(returnsPromptly(fifoMovie, [&] { return NewMovieFromPath(fifoMovie, &none); }), badMovieFileErr);
  EXPECT_EQ(none, nullptr);
  Handle ref = dataRefFor(fifoMovie);
  DataHandler dh = nullptr;
  EXPECT_EQ(returnsPromptly(fifoMovie, [&] { return OpenMovieStorage(ref, AliasDataHandlerSubType, kDataHCanRead, &dh); }),
            badMovieFileErr);
  EXPECT_EQ(dh, nullptr);
  DisposeHandle(ref);
}
