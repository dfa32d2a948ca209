// The reading side of the toolbox on movies written by ffmpeg (not by us),
// on variants of them that exercise the layouts old writers use, and on
// damaged and hostile files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Log.h"
#include "support/AtomParser.h"
#include "support/TempDir.h"
#include "toolbox/Toolbox.h"
#include "toolbox/WriterFixtures.h"

namespace {

using testsupport::AtomParser;
using testsupport::TempDir;
using writertest::ffmpegVideoPackets;
using writertest::makeFfmpegMovie;

// Opens small movies through NewMovieFromPath, walks from track to media to sample, and compares
// what comes back with ffmpeg's packets, with known frame patterns or with the header stored in
// the file. The fixture makes one five-frame movie with a timecode track, and its tests either
// read that file directly or rewrite its bytes first: variant and widenAtom build equivalent
// layouts, while findType locates fields to damage. Movies made through the toolbox itself cover
// edit lists and references to other files; there the storage must be closed before the path is
// opened again. Helpers that return a value use EXPECT and carry on, because googletest's ASSERT
// macros work only in functions returning void.
constexpr Fixed kRate1 = 0x00010000;

// Disposes the movie however the test body ends, including the early return of a failed ASSERT.
// When opening fails, m is still null and the destructor passes that null on. A copy of this
// holder would dispose the same movie a second time, so keep one holder per movie.
struct MovieCloser {
  Movie m = nullptr;
  ~MovieCloser() { DisposeMovie(m); }
};

// The index counts from 1 among the tracks whose media has the given type, so the answer doesn't
// depend on the order in which the file stores its tracks.
Track firstTrackOfType(Movie movie, OSType type) { return GetMovieIndTrackType(movie, 1, type, movieTrackMediaType); }

// Reads the one sample that covers media time t, which is a time in the media's own scale and not
// a sample number. A failed read gives an empty vector, so a test that expects failure passes
// status to learn the reason.
std::vector<uint8_t> sampleBytes(Media media, TimeValue t, OSErr* status = nullptr) {
  Handle h = NewHandle(0);
  long size = 0;
  const OSErr err = GetMediaSample(media, h, 0, &size, t, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr);
  if (status != nullptr) *status = err;
  std::vector<uint8_t> out;
  // The handle is dereferenced after the call because growing it from zero bytes may move its
  // block. The bytes are copied out here since the pointer is no longer valid once the handle is
  // disposed.
  if (err == noErr) out.assign(*h, *h + size);
  DisposeHandle(h);
  return out;
}

// The movie's header as PutMovieIntoHandle gives it.
std::vector<uint8_t> headerBytes(Movie movie) {
  Handle h = NewHandle(0);
  EXPECT_EQ(PutMovieIntoHandle(movie, h), noErr);
  std::vector<uint8_t> out(*h, *h + GetHandleSize(h));
  DisposeHandle(h);
  return out;
}

// The stored 'moov' atom of a file.
std::vector<uint8_t> storedHeader(const std::string& path) {
  AtomParser p;
  EXPECT_TRUE(p.open(path));
  const auto moov = p.find("moov");
  // An empty result can't equal a real header, so the caller's comparison fails as well.
  if (!moov) return {};
  // Offset 0 is the atom's size field, so the result includes the 8-byte atom header, as the
  // output of PutMovieIntoHandle must too for the two to compare equal.
  return p.bytes(*moov, 0, moov->size);
}

// Gives its tests a fresh movie of five 64x48 frames at 25 frames a second, with timecode starting
// at 01:02:03:04. The numbers expected below (five samples, 12288 bytes a frame, frame 93079)
// follow from these settings. A fatal failure in SetUp makes googletest skip the test body.
class MovieReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = m_tmp.file("t.mov");
    ASSERT_TRUE(makeFfmpegMovie(m_path, "25", 5, "01:02:03:04"));
  }
  TempDir m_tmp;
  std::string m_path;
};

TEST_F(MovieReaderTest, FfmpegMovieStructureTimingAndSamples) {
  MovieCloser movie;
  ASSERT_EQ(NewMovieFromPath(m_path, &movie.m), noErr);
  // The video track and the timecode track that ffmpeg adds for the start timecode.
  ASSERT_EQ(GetMovieTrackCount(movie.m), 2);
  Track video = firstTrackOfType(movie.m, VideoMediaType);
  Track tc = firstTrackOfType(movie.m, TimeCodeMediaType);
  ASSERT_NE(video, nullptr);
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(GetTrackReference(video, kTimeCodeTrackReference, 1), tc);
  Media media = GetTrackMedia(video);
  EXPECT_EQ(GetMediaSampleCount(media), 5);
  const TimeScale scale = GetMediaTimeScale(media);
  ASSERT_GT(scale, 0);

  // Sample starts walked forward, then backward from the end.
  std::vector<TimeValue> starts;
  TimeValue t = 0;
  TimeValue d = 0;
  // nextTimeEdgeOK lets a sample starting exactly at 0 count as found; without it the search would
  // begin after 0 and miss the first sample. The steps inside the loop leave it out, or they would
  // find the same start again and never advance.
  GetMediaNextInterestingTime(media, nextTimeMediaSample | nextTimeEdgeOK, 0, kRate1, &t, &d);
  while (t >= 0) {
    starts.push_back(t);
    // A frame lasts scale / 25 ticks: with a time scale of 12800, for example, that is 512, and
    // the starts are 0, 512, 1024, 1536 and 2048.
    EXPECT_EQ(d, scale / 25);
    GetMediaNextInterestingTime(media, nextTimeMediaSample, t, kRate1, &t, &d);
  }
  ASSERT_EQ(starts.size(), 5u);
  for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i], static_cast<TimeValue>(i) * (scale / 25));
  // The media's duration is the end of the last sample, so the first start met going backward is
  // that sample's own.
  GetMediaNextInterestingTime(media, nextTimeMediaSample, GetMediaDuration(media), -kRate1, &t, nullptr);
  EXPECT_EQ(t, starts.back());

  // The same walk at movie level, through the edit list, lands on as many frames.
  int frames = 0;
  // The type list holds just the video type, so the timecode track's sample isn't counted as a
  // frame. Times here are in the movie's scale, not the media's.
  GetMovieNextInterestingTime(movie.m, nextTimeMediaSample | nextTimeEdgeOK, 1, &VideoMediaType, 0, kRate1, &t,
                              nullptr);
  // The cap of 100 ends the walk with a wrong count, rather than a hang, if the time never turns
  // negative.
  while (t >= 0 && frames < 100) {
    ++frames;
    GetMovieNextInterestingTime(movie.m, nextTimeMediaSample, 1, &VideoMediaType, t, kRate1, &t, nullptr);
  }
  EXPECT_EQ(frames, 5);
  EXPECT_EQ(TrackTimeToMediaTime(0, video), 0);
  // A track's end is exclusive: the time equal to the duration lies in no edit and maps to -1.
  EXPECT_EQ(TrackTimeToMediaTime(GetMovieDuration(movie.m), video), -1);

  // Every sample's bytes are the packets ffmpeg itself reads from the file.
  const auto packets = ffmpegVideoPackets(m_path);
  // One frame is 64 * 48 * 4 = 12288 bytes. This has to be an ASSERT, because the comparison below
  // reads packets at i * 12288 without a bounds check of its own.
  ASSERT_EQ(packets.size(), 5u * 64 * 48 * 4);
  for (size_t i = 0; i < starts.size(); ++i) {
    // Asking one tick after the start shows that a time inside a sample finds that sample, not
    // just its exact start.
    const auto bytesRead = sampleBytes(media, starts[i] + 1);
    ASSERT_EQ(bytesRead.size(), 64u * 48 * 4);
    EXPECT_TRUE(std::equal(bytesRead.begin(), bytesRead.end(), packets.begin() + static_cast<ptrdiff_t>(i * 12288)))
        << "sample " << i;
  }
}

TEST_F(MovieReaderTest, TimecodeOfFfmpegTrack) {
  MovieCloser movie;
  ASSERT_EQ(NewMovieFromPath(m_path, &movie.m), noErr);
  Media tcMedia = GetTrackMedia(firstTrackOfType(movie.m, TimeCodeMediaType));
  MediaHandler mh = GetMediaHandler(tcMedia);
  const TimeScale scale = GetMediaTimeScale(tcMedia);
  struct Case {
    TimeValue frameOffset;
    const char* text;
  };
  for (const Case& c : {Case{0, "01:02:03:04"}, Case{3, "01:02:03:07"}}) {
    long frame = 0;
    TimeCodeDef def;
    TimeCodeRecord rec;
    // The frame offset is turned into media time first. Three frames in, the label moves from :04
    // to :07, since the track stores a start number and later frames count on from it.
    ASSERT_EQ(TCGetTimeCodeAtTime(mh, c.frameOffset * (scale / 25), &frame, &def, &rec, nullptr), noErr);
    EXPECT_EQ(def.numFrames, 25);
    unsigned char text[256];
    ASSERT_EQ(TCTimeCodeToString(mh, &def, &rec, text), noErr);
    // The text is a Pascal string: byte 0 holds the length and the characters follow without a
    // terminator. 256 bytes hold the longest one possible, 255 characters and the length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), c.text);
    // 01:02:03 is 3723 seconds, so the start is 3723 * 25 + 4 = 93079, and the case three frames
    // later expects 93082.
    EXPECT_EQ(frame, ((1 * 60 + 2) * 60 + 3) * 25 + 4 + c.frameOffset);
  }
  long frame = 0;
  TimeCodeDef def;
  TimeCodeRecord rec;
  EXPECT_NE(TCGetTimeCodeAtTime(mh, GetMediaDuration(tcMedia) + 10, &frame, &def, &rec, nullptr), noErr);
}

TEST(TimecodeNumbering, DropFrameRecordsAndTextMatchTheSmpteCount) {
  // A handler is needed only as a token for the numbering calls.
  MovieCloser movie;
  TempDir tmp;
  ASSERT_TRUE(makeFfmpegMovie(tmp.file("a.mov"), "25", 1, "00:00:00:00"));
  ASSERT_EQ(NewMovieFromPath(tmp.file("a.mov"), &movie.m), noErr);
  MediaHandler mh = GetMediaHandler(GetTrackMedia(firstTrackOfType(movie.m, TimeCodeMediaType)));
  TimeCodeDef def;
  // The 24-hour flag is what makes the count wrap to 00:00:00;00 in the last case below.
  def.flags = tcDropFrame | tc24HourMax;
  // 30000 / 1001 is about 29.97 frames a second, while the labels count 30 to the second.
  // Drop-frame numbering makes up the difference by skipping labels, not frames.
  def.fTimeScale = 30000;
  def.frameDuration = 1001;
  def.numFrames = 30;
  struct Case {
    long n;
    const char* text;
  };
  // Labels ;00 and ;01 are skipped at the start of each minute except every tenth. Frame 1800 is
  // therefore 00:01:00;02, and 28 frames later comes 00:01:01;00. Ten minutes hold 18000 - 9 * 2 =
  // 17982 frames, an hour 6 * 17982 = 107892 and a day 24 * 107892 = 2589408, the first number
  // that wraps.
  for (const Case& c : {Case{1799, "00:00:59;29"}, Case{1800, "00:01:00;02"}, Case{1828, "00:01:01;00"},
                        Case{17982, "00:10:00;00"}, Case{107892, "01:00:00;00"}, Case{2589407, "23:59:59;29"},
                        Case{2589408, "00:00:00;00"}}) {
    TimeCodeRecord rec;
    ASSERT_EQ(TCFrameNumberToTimeCode(mh, c.n, &def, &rec), noErr);
    unsigned char text[256];
    ASSERT_EQ(TCTimeCodeToString(mh, &def, &rec, text), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), c.text) << c.n;
    long back = -1;
    ASSERT_EQ(TCTimeCodeToFrameNumber(mh, &def, &rec, &back), noErr);
    // The modulo matters for the last case alone: 2589408 was labelled as midnight, so it comes
    // back as 0.
    EXPECT_EQ(back, c.n % 2589408) << "round trip of " << c.n;
  }
}

// ---- Layouts of other writers ---------------------------------------------------

std::vector<uint8_t> be32(uint32_t v) {
  std::vector<uint8_t> b(4);
  bytes::storeBE32(b.data(), v);
  return b;
}

// Re-emits a 'moov' atom with the 64-bit forms: version 1 'mvhd', 'tkhd',
// 'mdhd' and 'elst', and 'co64' for 'stco'. Sizes are worked out again.
std::vector<uint8_t> widenAtom(const uint8_t* p, size_t size, bool compactSizes = false) {
  // Takes one whole atom with a plain 8-byte header, so size must be at least 8 or n would wrap.
  // With compactSizes set, the sample size tables are converted and the other leaf atoms are
  // copied unchanged.
  const uint32_t type = bytes::loadBE32(p + 4);
  const uint8_t* body = p + 8;
  const size_t n = size - 8;
  std::vector<uint8_t> out;
  auto put32 = [&](uint32_t v) {
    const auto b = be32(v);
    out.insert(out.end(), b.begin(), b.end());
  };
  auto put64 = [&](uint64_t v) {
    put32(static_cast<uint32_t>(v >> 32));
    put32(static_cast<uint32_t>(v));
  };
  auto raw = [&](const uint8_t* from, size_t count) { out.insert(out.end(), from, from + count); };
  // These hold nothing but child atoms, so they can be walked straight from the body. Atoms such
  // as 'stsd' and 'dref' have a version and a count before their children and are copied whole
  // instead.
  const bool container = type == FourCC("moov") || type == FourCC("trak") || type == FourCC("mdia") ||
                         type == FourCC("minf") || type == FourCC("stbl") || type == FourCC("edts");
  // A placeholder for the size, filled in at the end once the children and widened fields have
  // been written.
  put32(0);
  put32(type);
  if (container) {
    for (size_t at = 0; at + 8 <= n;) {
      const uint32_t childSize = bytes::loadBE32(body + at);
      const auto child = widenAtom(body + at, childSize, compactSizes);
      raw(child.data(), child.size());
      // Steps by the child's old size, because the rewritten child may be longer or shorter than
      // the one being read. A child size of 0 would never advance, so the input must be well
      // formed.
      at += childSize;
    }
  } else if (compactSizes && type == FourCC("stsz")) {
    // A table of 16-bit sizes ('stz2') in place of the constant size.
    out[4] = 's', out[5] = 't', out[6] = 'z', out[7] = '2';
    // Handles just the constant-size form of 'stsz', where one size stands for all samples. It
    // must fit in 16 bits: 12288 is 0x3000 and is written as the bytes 30 00 once per sample.
    const uint32_t each = bytes::loadBE32(body + 4);
    const uint32_t count = bytes::loadBE32(body + 8);
    put32(0);
    put32(16);
    put32(count);
    for (uint32_t i = 0; i < count; ++i) {
      out.push_back(static_cast<uint8_t>(each >> 8));
      out.push_back(static_cast<uint8_t>(each));
    }
  } else if (compactSizes) {
    raw(body, n);
  } else if (type == FourCC("mvhd") || type == FourCC("mdhd")) {
    // The top byte is the version, here 1. It makes both times and the duration 64 bits wide while
    // the time scale stays at 32, so the atom grows by 12 bytes and whatever follows the duration
    // is copied as it was.
    put32(0x01000000);
    put64(bytes::loadBE32(body + 4));
    put64(bytes::loadBE32(body + 8));
    put32(bytes::loadBE32(body + 12));           // time scale
    put64(bytes::loadBE32(body + 16));           // duration
    raw(body + 20, n - 20);
  } else if (type == FourCC("tkhd")) {
    // The low 24 bits are kept because a track header's flags say whether the track is enabled;
    // clearing them would change the movie and not just its layout.
    put32(0x01000000 | (bytes::loadBE32(body) & 0xFFFFFF));
    put64(bytes::loadBE32(body + 4));
    put64(bytes::loadBE32(body + 8));
    put32(bytes::loadBE32(body + 12));  // track ID
    // The reserved field between the track ID and the duration stays 32 bits wide in version 1.
    put32(0);
    put64(bytes::loadBE32(body + 20));  // duration
    raw(body + 24, n - 24);
  } else if (type == FourCC("elst")) {
    const uint32_t count = bytes::loadBE32(body + 4);
    put32(0x01000000);
    put32(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = body + 8 + 12 * i;
      put64(bytes::loadBE32(e));
      // Media time is signed, and -1 marks an empty edit. Going through int32_t turns 0xFFFFFFFF
      // into a 64-bit -1; plain widening would give 4294967295, an ordinary and far too late media
      // time.
      put64(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(bytes::loadBE32(e + 4)))));
      put32(bytes::loadBE32(e + 8));
    }
  } else if (type == FourCC("stco")) {
    // Overwrites the type already written at the front of out. The offsets keep their values
    // because the header lies after the sample data, so its growth moves no sample.
    out[4] = 'c', out[5] = 'o', out[6] = '6', out[7] = '4';
    const uint32_t count = bytes::loadBE32(body + 4);
    put32(0);
    put32(count);
    for (uint32_t i = 0; i < count; ++i) put64(bytes::loadBE32(body + 8 + 4 * i));
  } else {
    raw(body, n);
  }
  bytes::storeBE32(out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

// Rewrites the ffmpeg movie (mdat before moov) in another top-level form;
// the chunk offsets stay valid because everything before the mdat data is
// kept the same length.
std::vector<uint8_t> variant(const std::vector<uint8_t>& file, const std::string& kind) {
  AtomParser p;
  EXPECT_TRUE(p.openBytes(file));
  const auto moov = *p.find("moov");
  const auto mdat = *p.find("mdat");
  // Keeps what precedes the header, the sample data included. Bytes after the header, if there
  // were some, would not be carried over.
  std::vector<uint8_t> head(file.begin(), file.begin() + static_cast<ptrdiff_t>(moov.fileOffset));
  std::vector<uint8_t> moovBytes(file.begin() + static_cast<ptrdiff_t>(moov.fileOffset),
                                 file.begin() + static_cast<ptrdiff_t>(moov.fileOffset + moov.size));
  if (kind == "mdat64") {
    // 'wide' + 'mdat' become one 16-byte header.
    const uint64_t at = mdat.fileOffset - 8;
    std::vector<uint8_t> h(16);
    // A 32-bit size of 1 says that the real size follows the type as a 64-bit number.
    bytes::storeBE32(h.data(), 1);
    bytes::storeBE32(h.data() + 4, FourCC("mdat"));
    // The atom now begins 8 bytes earlier and ends where it did, so its size grows by 8. The
    // sample data still start 16 bytes after the old 'wide' atom's first byte, and the chunk
    // offsets hold.
    bytes::storeBE64(h.data() + 8, mdat.size + 8);
    std::copy(h.begin(), h.end(), head.begin() + static_cast<ptrdiff_t>(at));
    head.insert(head.end(), moovBytes.begin(), moovBytes.end());
    return head;
  }
  if (kind == "compactSizes") {
    const auto compact = widenAtom(moovBytes.data(), moovBytes.size(), true);
    head.insert(head.end(), compact.begin(), compact.end());
    return head;
  }
  if (kind == "wideForms") {
    const auto wide = widenAtom(moovBytes.data(), moovBytes.size());
    head.insert(head.end(), wide.begin(), wide.end());
    return head;
  }
  if (kind == "moovSizeZero") {
    bytes::storeBE32(moovBytes.data(), 0);  // the last atom runs to the end of the file
    head.insert(head.end(), moovBytes.begin(), moovBytes.end());
    return head;
  }
  if (kind == "freeAndSkip") {
    // Unknown and free atoms around the header.
    for (OSType t : {FourCC("free"), FourCC("skip"), FourCC("pnot"), FourCC("junk")}) {
      // Twelve bytes are the size, the type and four bytes of filler. These atoms go after the
      // sample data, so they don't shift it.
      auto b = be32(12);
      const auto type = be32(t);
      b.insert(b.end(), type.begin(), type.end());
      b.insert(b.end(), 4, 0xAB);
      head.insert(head.end(), b.begin(), b.end());
    }
    head.insert(head.end(), moovBytes.begin(), moovBytes.end());
    return head;
  }
  if (kind == "cmov") {
    // Builds a compressed header from the inside out, since each enclosing atom needs the finished
    // length of its contents: 'dcom' names the method, 'cmvd' holds the data, 'cmov' wraps both
    // and an outer 'moov' wraps that.
    uLongf packedSize = compressBound(static_cast<uLong>(moovBytes.size()));
    std::vector<uint8_t> packed(packedSize);
    EXPECT_EQ(compress(packed.data(), &packedSize, moovBytes.data(), static_cast<uLong>(moovBytes.size())), Z_OK);
    // compressBound gave the worst case; compress has since set packedSize to the length really
    // used. Without the cut, unused bytes would be counted in the atom's size.
    packed.resize(packedSize);
    std::vector<uint8_t> dcom = be32(12);
    for (const auto& part : {be32(FourCC("dcom")), be32(FourCC("zlib"))}) dcom.insert(dcom.end(), part.begin(), part.end());
    // The 12 bytes before the packed data are the size, the type and the header's unpacked length.
    std::vector<uint8_t> cmvd = be32(static_cast<uint32_t>(12 + packed.size()));
    for (const auto& part : {be32(FourCC("cmvd")), be32(static_cast<uint32_t>(moovBytes.size()))}) {
      cmvd.insert(cmvd.end(), part.begin(), part.end());
    }
    cmvd.insert(cmvd.end(), packed.begin(), packed.end());
    std::vector<uint8_t> cmov = be32(static_cast<uint32_t>(8 + dcom.size() + cmvd.size()));
    const auto cmovType = be32(FourCC("cmov"));
    cmov.insert(cmov.end(), cmovType.begin(), cmovType.end());
    cmov.insert(cmov.end(), dcom.begin(), dcom.end());
    cmov.insert(cmov.end(), cmvd.begin(), cmvd.end());
    std::vector<uint8_t> outer = be32(static_cast<uint32_t>(8 + cmov.size()));
    const auto moovType = be32(FourCC("moov"));
    outer.insert(outer.end(), moovType.begin(), moovType.end());
    outer.insert(outer.end(), cmov.begin(), cmov.end());
    head.insert(head.end(), outer.begin(), outer.end());
    return head;
  }
  ADD_FAILURE() << "unknown variant " << kind;
  return {};
}

TEST_F(MovieReaderTest, OtherTopLevelLayoutsReadTheSame) {
  const auto original = testsupport::readFile(m_path);
  MovieCloser reference;
  ASSERT_EQ(NewMovieFromPath(m_path, &reference.m), noErr);
  // Taken from the untouched file, so a layout passes by giving the same pixels, not merely by
  // opening.
  const auto expected = sampleBytes(GetTrackMedia(firstTrackOfType(reference.m, VideoMediaType)), 0);
  for (const char* kind : {"mdat64", "moovSizeZero", "freeAndSkip", "cmov", "wideForms", "compactSizes"}) {
    SCOPED_TRACE(kind);
    const std::string path = m_tmp.file(std::string(kind) + ".mov");
    testsupport::writeFile(path, variant(original, kind));
    MovieCloser movie;
    ASSERT_EQ(NewMovieFromPath(path, &movie.m), noErr);
    EXPECT_EQ(GetMovieTrackCount(movie.m), 2);
    Media media = GetTrackMedia(firstTrackOfType(movie.m, VideoMediaType));
    EXPECT_EQ(GetMediaSampleCount(media), 5);
    EXPECT_EQ(GetMovieDuration(movie.m), GetMovieDuration(reference.m));
    EXPECT_EQ(sampleBytes(media, 0), expected);
    // The variants are real movies: ffmpeg reads them too.
    EXPECT_EQ(ffmpegVideoPackets(path).size(), 5u * 12288);
    // Confirms that the rewriting took place. Without this check, a widenAtom that copied its
    // input would let the case pass while testing the ordinary layout.
    if (std::string(kind) == "compactSizes") {
      AtomParser p;
      ASSERT_TRUE(p.open(path));
      EXPECT_TRUE(p.find("moov/trak/mdia/minf/stbl/stz2").has_value());
    }
    if (std::string(kind) == "wideForms") {
      AtomParser p;
      ASSERT_TRUE(p.open(path));
      EXPECT_TRUE(p.find("moov/trak/mdia/minf/stbl/co64").has_value());
      // Byte 8 is the version, the first byte after the atom's 8-byte header.
      EXPECT_EQ(p.u8(*p.find("moov/mvhd"), 8), 1);
      EXPECT_EQ(p.u8(*p.find("moov/trak/edts/elst"), 8), 1);
    }
  }
}

// ---- Damaged and hostile files ---------------------------------------------------

// Offset of the first occurrence of a four-character type in the bytes.
size_t findType(const std::vector<uint8_t>& file, const char* type) {
  // Starts at 4 so that i - 4 can't wrap below zero. This is a plain byte search and not an atom
  // walk: it gives the first match in the file, so for a table that both tracks have, the later
  // one is left alone.
  for (size_t i = 4; i + 4 <= file.size(); ++i) {
    if (std::memcmp(file.data() + i, type, 4) == 0) return i - 4;  // the atom's size field
  }
  ADD_FAILURE() << "no " << type;
  return 0;
}

TEST_F(MovieReaderTest, DamagedFilesGiveAStatusAndAMessage) {
  const auto original = testsupport::readFile(m_path);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // The offset counts from the atom's size field, so 12 is the first field after the header and
  // version. The returned function captures by value because these parameters are gone by the time
  // it runs.
  auto setField = [](size_t atomOffset, size_t fieldOffset, uint32_t value) {
    return [=](std::vector<uint8_t>& f) { bytes::storeBE32(f.data() + atomOffset + fieldOffset, value); };
  };
  const size_t moov = findType(original, "moov");
  // The huge counts are chosen around 32-bit arithmetic: 0x40000000 entries of 4 bytes, or
  // 0x20000000 of 8, make exactly 2^32 bytes, which wraps to 0 and would pass a careless length
  // check. In 'stsc', offset 24 is the first row's description index. In 'mdhd' and 'mvhd', offset
  // 20 is the time scale, by which later conversions divide.
  const std::vector<Case> cases = {
      {"empty file", [](std::vector<uint8_t>& f) { f.clear(); }},
      {"not a movie", [](std::vector<uint8_t>& f) { std::fill(f.begin(), f.end(), 0x5A); }},
      {"cut inside the header", [&](std::vector<uint8_t>& f) { f.resize(moov + 200); }},
      {"header size past the end", setField(moov, 0, 0x7FFFFFF0)},
      {"child larger than its parent", setField(findType(original, "trak"), 0, 0x00FFFFFF)},
      {"child smaller than its header", setField(findType(original, "mdia"), 0, 4)},
      {"huge sample size table", [&](std::vector<uint8_t>& f) {
         // A constant size of 0 means that a table of sizes follows. Both writes are needed,
         // because with a constant size a large count would call for no table at all.
         bytes::storeBE32(f.data() + findType(original, "stsz") + 12, 0);  // a table of sizes ...
         bytes::storeBE32(f.data() + findType(original, "stsz") + 16, 0x40000000);  // ... that isn't there
       }},
      {"huge chunk count", setField(findType(original, "stco"), 12, 0x40000000)},
      {"huge time-to-sample count", setField(findType(original, "stts"), 12, 0x20000000)},
      {"huge description count", setField(findType(original, "stsd"), 12, 0x10000000)},
      {"huge data reference count", setField(findType(original, "dref"), 12, 0x10000000)},
      {"description beyond the table", setField(findType(original, "stsc"), 24, 7)},
      {"zero media time scale", setField(findType(original, "mdhd"), 20, 0)},
      {"zero movie time scale", setField(findType(original, "mvhd"), 20, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a fresh copy, so the damage of one case doesn't carry into the next.
    auto file = original;
    c.damage(file);
    const std::string path = m_tmp.file("bad.mov");
    testsupport::writeFile(path, file);
    LogCapture log;
    MovieCloser movie;
    const OSErr err = NewMovieFromPath(path, &movie.m);
    EXPECT_NE(err, noErr);
    EXPECT_EQ(movie.m, nullptr);
    // An ASSERT, because front() on an empty list is undefined. The first line must name the file,
    // so that the user can tell which one was refused.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines().front().find("bad.mov"), std::string::npos) << log.lines().front();
  }
}

TEST_F(MovieReaderTest, SamplesThatLieAboutTheirPlaceAreRefusedWhenRead) {
  auto file = testsupport::readFile(m_path);
  // A sample size far beyond the file: the header is accepted (the size is
  // only a number), reading the sample is not, and nothing of that size is
  // allocated.
  bytes::storeBE32(file.data() + findType(file, "stsz") + 12, 0xFFFFFF00u);
  const std::string path = m_tmp.file("lying.mov");
  testsupport::writeFile(path, file);
  MovieCloser movie;
  ASSERT_EQ(NewMovieFromPath(path, &movie.m), noErr);
  OSErr err = noErr;
  // The bytes are empty after any failure, so the status is what tells a sample running past the
  // end of the file from other errors.
  EXPECT_TRUE(sampleBytes(GetTrackMedia(firstTrackOfType(movie.m, VideoMediaType)), 0, &err).empty());
  EXPECT_EQ(err, eofErr);

}

// A track that starts late and plays part of its media: the movie-level walk
// and time mapping go through the edit list, before and after the movie is
// written and read back.
TEST(MovieReaderEdits, EditListsMapMovieTimeToMediaTime) {
  TempDir tmp;
  const std::string path = tmp.file("edits.mov");
  DataHandler dh = nullptr;
  Movie made = nullptr;
  ASSERT_EQ(writertest::createMovieAt(path, &dh, &made), noErr);
  // The movie counts 600 units a second and the media 2500, so the 100 ticks of a sample last 100
  // * 600 / 2500 = 24 movie units. Using different scales shows up a missing conversion.
  SetMovieTimeScale(made, 600);
  Track track = NewMovieTrack(made, 8 << 16, 4 << 16, 0);
  Media media = NewTrackMedia(track, VideoMediaType, 2500, nullptr, 0);
  ImageDescriptionHandle desc = writertest::r10kDescription(8, 4);
  for (uint32_t i = 0; i < 4; ++i) {
    Handle h = writertest::handleWith(writertest::frameBytes(8, 4, i));
    ASSERT_EQ(AddMediaSample(media, h, 0, 128, 100, HandleAs<SampleDescription>(AsHandle(desc)), 1, 0, nullptr), noErr);
    DisposeHandle(h);
  }
  DisposeHandle(AsHandle(desc));
  // Media 150..400 (from the middle of sample 1) shown from movie time 120.
  ASSERT_EQ(InsertMediaIntoTrack(track, 120, 150, 250, kRate1), noErr);
  ASSERT_EQ(AddMovieToStorage(made, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);

  MovieCloser read;
  ASSERT_EQ(NewMovieFromPath(path, &read.m), noErr);
  // Everything written is read: the header written again is the same.
  EXPECT_EQ(headerBytes(read.m), storedHeader(path));
  // Runs the same checks on the movie still in memory and on the one read back, so a difference
  // points to the writing or the reading.
  for (Movie movie : {made, read.m}) {
    Track t = GetMovieIndTrack(movie, 1);
    std::vector<TimeValue> shown;
    std::vector<TimeValue> durations;
    TimeValue at = 0;
    TimeValue d = 0;
    // Time 0 lies in the empty edit, so even with nextTimeEdgeOK the first answer is 120, where
    // the media begins to show.
    GetMovieNextInterestingTime(movie, nextTimeMediaSample | nextTimeEdgeOK, 1, &VideoMediaType, 0, kRate1, &at, &d);
    while (at >= 0 && shown.size() < 10) {
      shown.push_back(at);
      durations.push_back(d);
      GetMovieNextInterestingTime(movie, nextTimeMediaSample, 1, &VideoMediaType, at, kRate1, &at, &d);
    }
    // The 250 media ticks last 60 movie units, from 120 to 180. Half of sample 1 is shown
    // (150..200, 12 units), then samples 2 and 3 whole (24 units each), which gives starts at 120,
    // 132 and 156. The first of them is the edit's start, not the sample's.
    EXPECT_EQ(shown, (std::vector<TimeValue>{120, 132, 156}));
    EXPECT_EQ(durations, (std::vector<TimeValue>{12, 24, 24}));
    GetMovieNextInterestingTime(movie, nextTimeMediaSample, 1, &VideoMediaType, 180, -kRate1, &at, nullptr);
    EXPECT_EQ(at, 156);
    // Without nextTimeEdgeOK, a backward search from exactly 132 passes over the frame starting
    // there and finds the one before.
    GetMovieNextInterestingTime(movie, nextTimeMediaSample, 1, &VideoMediaType, 132, -kRate1, &at, nullptr);
    EXPECT_EQ(at, 120);
    EXPECT_EQ(TrackTimeToMediaTime(0, t), -1);  // the empty edit before the media
    EXPECT_EQ(TrackTimeToMediaTime(120, t), 150);
    EXPECT_EQ(TrackTimeToMediaTime(132, t), 200);
    // 59 movie units into the edit are 59 * 2500 / 600 = 245.8 media ticks, cut to 245, and 150 +
    // 245 = 395. One unit later the edit is over, so 180 maps to -1.
    EXPECT_EQ(TrackTimeToMediaTime(179, t), 395);
    EXPECT_EQ(TrackTimeToMediaTime(180, t), -1);
  }
  // The sample shown at movie time 120 is sample 1.
  EXPECT_EQ(sampleBytes(GetTrackMedia(GetMovieIndTrack(read.m, 1)), TrackTimeToMediaTime(120, GetMovieIndTrack(read.m, 1))),
            writertest::frameBytes(8, 4, 1));
  DisposeMovie(made);
}

// Samples in other files named by 'url ' and 'alis' references, mixed in
// one media: each sample is read from its own file; a file that is gone
// gives a status, not a crash.
TEST(MovieReaderReferences, EachSampleComesFromItsOwnFile) {
  TempDir tmp;
  std::vector<std::string> frames;
  for (uint32_t i = 0; i < 3; ++i) {
    frames.push_back(tmp.file("f" + std::to_string(i) + ".raw"));
    auto bytesOut = std::vector<uint8_t>(100, 0xEE);  // a header the samples skip
    const auto pixels = writertest::frameBytes(8, 4, i);
    bytesOut.insert(bytesOut.end(), pixels.begin(), pixels.end());
    testsupport::writeFile(frames.back(), bytesOut);
  }
  const std::string path = tmp.file("refs.mov");
  DataHandler dh = nullptr;
  Movie made = nullptr;
  ASSERT_EQ(writertest::createMovieAt(path, &dh, &made), noErr);
  Track track = NewMovieTrack(made, 8 << 16, 4 << 16, 0);
  Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
  for (size_t i = 0; i < frames.size(); ++i) {
    Handle frameRef = nullptr;
    // Files 0 and 2 are named by alias references and file 1 by a URL, so both kinds take part in
    // one media.
    OSType type = AliasDataHandlerSubType;
    if (i == 1) {
      const std::string url = "file://" + frames[i];
      frameRef = writertest::handleWith(std::vector<uint8_t>(url.begin(), url.end() + 1));
      type = URLDataHandlerSubType;
    } else {
      frameRef = writertest::dataRefFor(frames[i]);
    }
    // Receives the number of the new data reference. It goes into the sample description below,
    // which is how a sample is tied to its file.
    int16_t index = 0;
    ASSERT_EQ(AddMediaDataRef(media, &index, frameRef, type), noErr);
    DisposeHandle(frameRef);
    // Without the DPX byte-order extension: the files are not frame files,
    // and a description that carries it is read only from a frame file.
    std::vector<uint8_t> plain = writertest::r10kDescriptionBytes(8, 4, 1, 0, static_cast<uint16_t>(index));
    // The fixed part of an image description is 86 bytes, with extensions after it. The size at
    // the front has to be rewritten too, or it would still count the part cut off.
    plain.resize(86);
    bytes::storeBE32(plain.data(), 86);
    ImageDescriptionHandle desc = HandleAs<ImageDescription>(writertest::handleWith(plain));
    // Records where the sample lies without copying it: 128 bytes (8 * 4 * 4) at offset 100, just
    // past the 0xEE filler, lasting 60 ticks. A reader that ignored the offset would return
    // filler.
    ASSERT_EQ(AddMediaSampleReference(media, 100, 128, 60, HandleAs<SampleDescription>(AsHandle(desc)), 1, 0, nullptr),
              noErr);
    DisposeHandle(AsHandle(desc));
  }
  ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), kRate1), noErr);
  ASSERT_EQ(AddMovieToStorage(made, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(made);

  MovieCloser movie;
  ASSERT_EQ(NewMovieFromPath(path, &movie.m), noErr);
  Media read = GetTrackMedia(GetMovieIndTrack(movie.m, 1));
  // The three descriptions differ in their data reference number, so they must not be merged into
  // one.
  EXPECT_EQ(GetMediaSampleDescriptionCount(read), 3);
  EXPECT_EQ(headerBytes(movie.m), storedHeader(path));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(sampleBytes(read, static_cast<TimeValue>(60 * i)), writertest::frameBytes(8, 4, i)) << i;
  // File 1 was read successfully a moment ago. Expecting fnfErr now means that its bytes may not
  // be served from a cache or from a descriptor left open.
  std::filesystem::remove(frames[1]);
  OSErr err = noErr;
  EXPECT_TRUE(sampleBytes(read, 60, &err).empty());
  EXPECT_EQ(err, fnfErr);
  // The missing file spoils its own sample and no other.
  EXPECT_EQ(sampleBytes(read, 120), writertest::frameBytes(8, 4, 2));
}

// The reel name ffmpeg stores in its timecode description comes back as the
// source reference's 'name' text.
TEST(MovieReaderTimecode, SourceNameOfAnFfmpegTimecodeTrack) {
  TempDir tmp;
  const std::string path = tmp.file("reel.mov");
  ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=8x4:rate=25 -frames:v 2 "
                             "-c:v r10k -timecode 00:00:10:00 -metadata:s:v:0 reel_name=A001 " +
                             testsupport::shellQuote(path) + " 2>&1"),
            0);
  MovieCloser movie;
  ASSERT_EQ(NewMovieFromPath(path, &movie.m), noErr);
  Media tcMedia = GetTrackMedia(firstTrackOfType(movie.m, TimeCodeMediaType));
  MediaHandler mh = GetMediaHandler(tcMedia);
  long frame = 0;
  TimeCodeDef def;
  TimeCodeRecord rec;
  UserData source = nullptr;
  ASSERT_EQ(TCGetTimeCodeAtTime(mh, 0, &frame, &def, &rec, &source), noErr);
  // Ten seconds at 25 frames a second.
  EXPECT_EQ(frame, 250);
  ASSERT_NE(source, nullptr);
  Handle text = NewHandle(0);
  ASSERT_EQ(GetUserDataText(source, text, FourCC("name"), 1, 0), noErr);
  // The text has no length byte or terminator to go by, so the handle's size gives its end.
  EXPECT_EQ(std::string(*text, *text + GetHandleSize(text)), "A001");
  DisposeHandle(text);
  // The caller owns the user data that both timecode calls hand out, and disposes it after use.
  DisposeUserData(source);

  // The same through the description itself.
  Handle desc = NewHandle(0);
  ASSERT_EQ(GetMediaSampleDescription(tcMedia, 1, HandleAs<SampleDescription>(desc)), noErr);
  UserData again = nullptr;
  ASSERT_EQ(TCGetSourceRef(mh, HandleAs<TimeCodeDescription>(desc), &again), noErr);
  EXPECT_EQ(CountUserDataType(again, FourCC("name")), 1);
  DisposeUserData(again);
  DisposeHandle(desc);
}

TEST(MovieReaderMissing, NoFileGivesFnfErr) {
  // Has to exist before the call whose message it captures.
  LogCapture log;
  Movie m = nullptr;
  EXPECT_EQ(NewMovieFromPath("/nonexistent/dir/x.mov", &m), fnfErr);
  EXPECT_EQ(m, nullptr);
  EXPECT_TRUE(log.contains("/nonexistent/dir/x.mov"));
}

// A media read with composition offsets (ffmpeg's H.264 with B-frames)
// takes no further samples: its 'ctts' would no longer match them. A media
// without such tables (the same movie's new timecode media) still does.
TEST(KeptSampleTables, MediaWithPerSampleTablesRefusesNewSamples) {
  TempDir tmp;
  const std::string path = tmp.file("bframes.mov");
  ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=25 "
                             "-frames:v 10 -c:v libx264 -bf 2 " + testsupport::shellQuote(path) + " 2>&1"),
            0);
  Movie movie = nullptr;
  ASSERT_EQ(NewMovieFromPath(path, &movie), noErr);
  Track track = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
  ASSERT_NE(track, nullptr);
  Media media = GetTrackMedia(track);
  const long before = GetMediaSampleCount(media);
  ASSERT_EQ(before, 10);
  Handle description = NewHandle(0);
  // The media's own description is passed back to it, so the refusals below can't come from one
  // that doesn't fit.
  GetMediaSampleDescription(media, 1, HandleAs<SampleDescription>(description));
  Handle sample = NewHandleClear(16);
  LogCapture log;
  EXPECT_EQ(AddMediaSample(media, sample, 0, 16, 512, HandleAs<SampleDescription>(description), 1, 0, nullptr),
            invalidMedia);
  // A sample added by reference would extend the same tables without storing data, so this way in
  // has to be closed as well.
  EXPECT_EQ(AddMediaSampleReference(media, 0, 16, 512, HandleAs<SampleDescription>(description), 1, 0, nullptr),
            invalidMedia);
  // A refused call must leave nothing half added.
  EXPECT_EQ(GetMediaSampleCount(media), before);
  EXPECT_TRUE(log.contains("composition offsets ('ctts')")) << testing::PrintToString(log.lines());
  DisposeHandle(sample);
  DisposeHandle(description);
  DisposeMovie(movie);
}

}  // namespace
