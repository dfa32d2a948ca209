// Creating, replacing and closing movie files, and what write failures do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "support/AtomParser.h"
#include "support/FileSizeLimit.h"
#include "toolbox/MovieModel.h"
#include "toolbox/FileLayout.h"
#include "toolbox/MoovWriter.h"
#include "WriterFixtures.h"

using namespace writertest;
using testsupport::AtomParser;

namespace {

OSErr addFrame(Media media, const std::vector<uint8_t>& bytes, ImageDescriptionHandle desc) {
  Handle h = handleWith(bytes);
  const OSErr err =
      AddMediaSample(media, h, 0, bytes.size(), 100, HandleAs<SampleDescription>(AsHandle(desc)), 1, 0, nullptr);
  DisposeHandle(h);
  return err;
}

// A new movie file with one 8 x 4 video track (media time scale 2500) and
// an R10k description for its samples, as the tests of writing one start.
struct NewVideoMovie {
  testsupport::TempDir dir;
  std::string path = dir.file("m.mov");
  DataHandler dh = nullptr;
  Movie movie = nullptr;
  Track track = nullptr;
  Media media = nullptr;
  ImageDescriptionHandle desc = nullptr;

  void create() {
    ASSERT_EQ(createMovieAt(path, &dh, &movie, createMovieFileDeleteCurFile), noErr);
    track = NewMovieTrack(movie, 8 << 16, 4 << 16, 0);
    media = NewTrackMedia(track, VideoMediaType, 2500, nullptr, 0);
    desc = r10kDescription(8, 4);
  }
};

using testsupport::FileSizeLimit;

}  // namespace

TEST(MovieStorage, AnExistingFileIsReplacedOnlyWhenAsked) {
  testsupport::TempDir dir;
  const std::string path = dir.file("m.mov");
  const std::vector<uint8_t> old(10000, 0xAB);
  testsupport::writeFile(path, old);
  std::filesystem::create_hard_link(path, dir.file("other-link"));

  DataHandler dh = nullptr;
  Movie movie = nullptr;
  EXPECT_EQ(createMovieAt(path, &dh, &movie, 0), dupFNErr);
  EXPECT_EQ(dh, nullptr);
  EXPECT_EQ(movie, nullptr);
  EXPECT_EQ(testsupport::readFile(path), old);

  ASSERT_EQ(createMovieAt(path, &dh, &movie, createMovieFileDeleteCurFile), noErr);
  ASSERT_EQ(AddMovieToStorage(movie, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(movie);
  // A new file, nothing of the old one left in it; other links keep theirs.
  AtomParser p;
  ASSERT_TRUE(p.open(path)) << p.error();
  EXPECT_EQ(p.topLevel().back().typeString(), "moov");
  EXPECT_EQ(testsupport::readFile(dir.file("other-link")), old);
  EXPECT_LT(std::filesystem::file_size(path), old.size());
}

TEST(MovieStorage, FilesThatCannotBeCreatedGiveFileStatuses) {
  testsupport::TempDir dir;
  DataHandler dh = nullptr;
  Movie movie = nullptr;
  EXPECT_EQ(createMovieAt(dir.file("no/such/folder/m.mov"), &dh, &movie, createMovieFileDeleteCurFile), fnfErr);
  EXPECT_EQ(dh, nullptr);
  // Something at the path that is not a regular file is refused before
  // anything is written; a link there is replaced by the movie, never
  // written through (the device it names is not opened).
  const std::string fifo = dir.file("fifo.mov");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(createMovieAt(fifo, &dh, &movie, createMovieFileDeleteCurFile), notAFileErr);
  EXPECT_EQ(GetMoviesErrorText(), fifo + " is a FIFO, not a regular file");
  EXPECT_EQ(dh, nullptr);
  EXPECT_EQ(movie, nullptr);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  const std::string link = dir.file("full.mov");
  std::filesystem::create_symlink("/dev/full", link);
  ASSERT_EQ(createMovieAt(link, &dh, &movie, createMovieFileDeleteCurFile), noErr);
  ASSERT_EQ(AddMovieToStorage(movie, dh), noErr);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(movie);
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_regular_file(link));
  if (geteuid() != 0) {
    std::filesystem::create_directories(dir.file("ro"));
    std::filesystem::permissions(dir.file("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(createMovieAt(dir.file("ro/m.mov"), &dh, &movie, createMovieFileDeleteCurFile), wrPermErr);
  }
  EXPECT_EQ(CreateMovieStorage(nullptr, AliasDataHandlerSubType, 0, 0, 0, &dh, &movie), paramErr);
  Handle ref = nullptr;
  EXPECT_EQ(NewDataReferenceFromFullPath("", kQTNativeDefaultPathStyle, 0, &ref, nullptr), paramErr);
  EXPECT_EQ(ref, nullptr);
}

// A sample whose bytes don't fit fails with a disk status; the movie is
// still finished with the samples before it, and closing reports the
// failure so that the file isn't taken for a good one.
TEST(MovieStorage, WriteFailureIsReturnedAndRememberedUntilClose) {
  NewVideoMovie m;
  ASSERT_NO_FATAL_FAILURE(m.create());
  OSErr failed = noErr;
  {
    FileSizeLimit limit(8192);
    ASSERT_EQ(addFrame(m.media, frameBytes(8, 4, 1), m.desc), noErr);
    failed = addFrame(m.media, std::vector<uint8_t>(16384, 0x55), m.desc);
  }
  EXPECT_EQ(failed, dskFulErr);
  EXPECT_EQ(GetMediaSampleCount(m.media), 1);
  ASSERT_EQ(InsertMediaIntoTrack(m.track, 0, 0, GetMediaDuration(m.media), 0x00010000), noErr);
  EXPECT_EQ(AddMovieToStorage(m.movie, m.dh), noErr);
  EXPECT_EQ(CloseMovieStorage(m.dh), dskFulErr);
  DisposeMovie(m.movie);
  DisposeHandle(AsHandle(m.desc));

  // What did get written is a movie of the one frame, without the partial
  // bytes of the failed one.
  AtomParser p;
  ASSERT_TRUE(p.open(m.path)) << p.error();
  ASSERT_EQ(p.topLevel().size(), 4u);
  EXPECT_EQ(p.topLevel()[2].size, 8u + 128);
  EXPECT_EQ(p.topLevel()[3].typeString(), "moov");
  EXPECT_EQ(ffmpegDecode(m.path), expectedPlanar(8, 4, 1));
}

TEST(MovieStorage, WritingTheMovieAgainLeavesOneHeader) {
  NewVideoMovie m;
  ASSERT_NO_FATAL_FAILURE(m.create());
  ASSERT_EQ(addFrame(m.media, frameBytes(8, 4, 0), m.desc), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(m.track, 0, 0, GetMediaDuration(m.media), 0x00010000), noErr);
  ASSERT_EQ(AddMovieToStorage(m.movie, m.dh), noErr);
  // More samples after the header was written: a new mdat after it, and
  // the header written again.
  ASSERT_EQ(addFrame(m.media, frameBytes(8, 4, 1), m.desc), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(m.track, -1, 100, 100, 0x00010000), noErr);
  ASSERT_EQ(AddMovieToStorage(m.movie, m.dh), noErr);
  ASSERT_EQ(CloseMovieStorage(m.dh), noErr);
  DisposeMovie(m.movie);
  DisposeHandle(AsHandle(m.desc));

  AtomParser p;
  ASSERT_TRUE(p.open(m.path)) << p.error();
  size_t moovs = 0;
  for (const auto& a : p.topLevel()) moovs += a.typeString() == "moov" ? 1 : 0;
  EXPECT_EQ(moovs, 1u);
  EXPECT_EQ(ffmpegDecode(m.path), expectedPlanarFrames(8, 4, 2));
}

TEST(MovieStorage, CallsWithoutTheirObjectsAnswerParamErr) {
  EXPECT_EQ(AddMovieToStorage(nullptr, nullptr), paramErr);
  EXPECT_EQ(CloseMovieStorage(nullptr), paramErr);
  EXPECT_EQ(NewMovieTrack(nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetMoviesError(), paramErr);
  EXPECT_EQ(NewTrackMedia(nullptr, VideoMediaType, 600, nullptr, 0), nullptr);
  EXPECT_EQ(GetMoviesError(), paramErr);
  EXPECT_EQ(AddMediaSample(nullptr, nullptr, 0, 0, 0, nullptr, 1, 0, nullptr), paramErr);
  EXPECT_EQ(AddMediaDataRef(nullptr, nullptr, nullptr, 0), paramErr);
  EXPECT_EQ(InsertMediaIntoTrack(nullptr, 0, 0, 0, 0), paramErr);
  EXPECT_EQ(AddTrackReference(nullptr, nullptr, kTimeCodeTrackReference, nullptr), paramErr);
  EXPECT_EQ(GetMediaDuration(nullptr), 0);
  DisposeMovie(nullptr);

  MovieRecord movie;
  Track t = NewMovieTrack(&movie, 8 << 16, 4 << 16, 0);
  Media media = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
  ImageDescriptionHandle desc = r10kDescription(8, 4);
  Handle small = NewHandle(16);
  const auto d = HandleAs<SampleDescription>(AsHandle(desc));
  // More bytes than the handle holds, no samples, no duration.
  EXPECT_EQ(AddMediaSample(media, small, 8, 16, 10, d, 1, 0, nullptr), paramErr);
  EXPECT_EQ(AddMediaSample(media, small, 0, 16, 10, d, 0, 0, nullptr), paramErr);
  EXPECT_EQ(AddMediaSample(media, small, 0, 16, 0, d, 1, 0, nullptr), paramErr);
  // A description whose size field exceeds its handle.
  (*desc)->idSize = 200;
  EXPECT_EQ(AddMediaSample(media, small, 0, 16, 10, d, 1, 0, nullptr), badImageDescription);
  EXPECT_EQ(GetMediaSampleCount(media), 0);
  // A second media for the same track is refused.
  EXPECT_EQ(NewTrackMedia(t, VideoMediaType, 600, nullptr, 0), nullptr);
  DisposeHandle(small);
  DisposeHandle(AsHandle(desc));
}

// A storage opened on an existing file, as updating a movie in place does:
// a header that still fits is written over the old one, the rest becomes
// 'free', and whatever follows in the file stays.
TEST(MovieStorage, HeaderWrittenOverTheOldOneKeepsWhatFollows) {
  NewVideoMovie m;
  ASSERT_NO_FATAL_FAILURE(m.create());
  ASSERT_EQ(addFrame(m.media, frameBytes(8, 4, 0), m.desc), noErr);
  DisposeHandle(AsHandle(m.desc));
  ASSERT_EQ(InsertMediaIntoTrack(m.track, 0, 0, GetMediaDuration(m.media), 0x00010000), noErr);
  ASSERT_EQ(AddMovieToStorage(m.movie, m.dh), noErr);
  ASSERT_EQ(CloseMovieStorage(m.dh), noErr);
  // Something after the header.
  std::vector<uint8_t> file = testsupport::readFile(m.path);
  std::vector<uint8_t> tail(1000, 0x77);
  bytes::storeBE32(tail.data(), 1000);
  bytes::storeBE32(tail.data() + 4, FourCC("skip"));
  file.insert(file.end(), tail.begin(), tail.end());
  testsupport::writeFile(m.path, file);
  AtomParser before;
  ASSERT_TRUE(before.open(m.path));
  const auto oldMoov = before.find("moov");
  ASSERT_TRUE(oldMoov);

  // The movie without its edit list: a smaller header.
  m.track->edits.clear();
  auto* storage = new StorageRecord;
  storage->path = m.path;
  storage->fd.reset(::open(m.path.c_str(), O_RDWR));
  storage->writable = true;
  storage->moovOffset = oldMoov->fileOffset;
  storage->moovSize = oldMoov->size;
  const auto moov = BuildMovieAtom(*m.movie, m.path);
  ASSERT_LT(moov.size() + 8, oldMoov->size);
  ASSERT_EQ(StorageWriteMovieAtom(*storage, moov), noErr);
  ASSERT_EQ(CloseMovieStorage(storage), noErr);
  DisposeMovie(m.movie);

  EXPECT_EQ(std::filesystem::file_size(m.path), file.size());
  AtomParser p;
  ASSERT_TRUE(p.open(m.path)) << p.error();
  std::vector<std::string> types;
  for (const auto& a : p.topLevel()) types.push_back(a.typeString());
  EXPECT_EQ(types, (std::vector<std::string>{"ftyp", "wide", "mdat", "moov", "free", "skip"}));
  EXPECT_FALSE(p.find("moov/trak/edts"));
  EXPECT_EQ(p.fileBytes(file.size() - 10, 10), std::vector<uint8_t>(10, 0x77));
}
