// Movies written through the toolbox, read back by ffprobe/ffmpeg and by the
// test-side atom walker.
#include <gtest/gtest.h>

#include "support/AtomParser.h"
#include "toolbox/MovieModel.h"
#include "toolbox/MoovReader.h"
#include "toolbox/MoovWriter.h"
#include "toolbox/FileLayout.h"
#include "WriterFixtures.h"

using namespace writertest;
using testsupport::AtomParser;

namespace {

// Settings for the timecode track that writeMovie adds. Scale and frameDuration also set the video
// track's timing, so one spec drives both: 2500 / 100 is 25 frames a second. numFrames is the
// whole number of frames counted per second, 30 for a rate of 2997 / 100. With an empty source no
// name is attached to the description.
struct TimecodeSpec {
  int32_t flags = tc24HourMax;
  TimeScale scale = 2500;
  TimeValue frameDuration = 100;
  uint8_t numFrames = 25;
  TimeCodeRecord start{1, 0, 0, 0};
  std::string source = "A001";
};

// The movie the translator writes: a video track of R10k frames, and a
// disabled timecode track that the video track refers to.
void writeMovie(const std::string& path, uint16_t w, uint16_t h, int frames, const TimecodeSpec* tc) {
  // The ASSERT macros return from the function they stand in without a value, so this helper has
  // to be void.
  DataHandler dh = nullptr;
  Movie movie = nullptr;
  ASSERT_EQ(createMovieAt(path, &dh, &movie), noErr);
  // Movie, video media and timecode media all get this one scale, so a duration read from one can
  // be used in another without conversion. Without a spec the rate is 25 frames a second.
  const TimeScale scale = tc ? tc->scale : 2500;
  const TimeValue frameDuration = tc ? tc->frameDuration : 100;
  SetMovieTimeScale(movie, scale);
  Track video = NewMovieTrack(movie, FixRatio(static_cast<int16_t>(w), 1), FixRatio(static_cast<int16_t>(h), 1), 0);
  ASSERT_NE(video, nullptr);
  Media media = NewTrackMedia(video, VideoMediaType, scale, nullptr, 0);
  ASSERT_NE(media, nullptr);
  ImageDescriptionHandle desc = r10kDescription(w, h);
  ASSERT_EQ(BeginMediaEdits(media), noErr);
  for (int i = 0; i < frames; ++i) {
    Handle buf = handleWith(frameBytes(w, h, static_cast<uint32_t>(i)));
    // Starts at a value no sample can have, so the check below fails if the call leaves it unset.
    // Samples follow each other without gaps: at 100 units a frame they start at 0, 100 and 200.
    TimeValue at = -1;
    ASSERT_EQ(AddMediaSample(media, buf, 0, static_cast<unsigned long>(GetHandleSize(buf)), frameDuration,
                             HandleAs<SampleDescription>(AsHandle(desc)), 1, 0, &at),
              noErr);
    EXPECT_EQ(at, i * frameDuration);
    // The buffer goes away after each sample, while the description has to live until the loop
    // ends because every sample is added with it.
    DisposeHandle(buf);
  }
  ASSERT_EQ(EndMediaEdits(media), noErr);
  DisposeHandle(AsHandle(desc));
  // Adding samples fills only the media; this edit puts them on the track's timeline. It covers
  // the whole media from time 0 at rate 1.0 (0x00010000 in 16.16 fixed point), and has to come
  // before the movie's duration is read for the timecode sample.
  ASSERT_EQ(InsertMediaIntoTrack(video, 0, 0, GetMediaDuration(media), 0x00010000), noErr);

  if (tc != nullptr) {
    // Created after the video track, so it is the second track in the file. The height 0x00140000
    // is 20 in 16.16 fixed point.
    Track tcTrack = NewMovieTrack(movie, FixRatio(static_cast<int16_t>(w), 1), 0x00140000, 0);
    Media tcMedia = NewTrackMedia(tcTrack, TimeCodeMediaType, scale, nullptr, 0);
    MediaHandler mh = GetMediaHandler(tcMedia);
    ASSERT_NE(mh, nullptr);
    // Read while the timecode track is still empty, so this is the length of the video: 3 frames
    // of 100 give 300. A single timecode sample then spans all of it.
    const TimeValue duration = GetMovieDuration(movie);
    SetTrackEnabled(tcTrack, false);
    ASSERT_EQ(TCSetTimeCodeFlags(mh, 0, tcdfShowTimeCode), noErr);
    ASSERT_EQ(BeginMediaEdits(tcMedia), noErr);
    TimeCodeDescriptionHandle tcd = timecodeDescription(tc->flags, scale, frameDuration, tc->numFrames);
    // The name has to be in the description before the sample that uses it is added. PtrToHand
    // takes the length without a terminating zero, so only the characters themselves are stored.
    if (!tc->source.empty()) {
      UserData ud = nullptr;
      ASSERT_EQ(NewUserData(&ud), noErr);
      Handle text = nullptr;
      ASSERT_EQ(PtrToHand(tc->source.data(), &text, static_cast<Size>(tc->source.size())), noErr);
      ASSERT_EQ(AddUserDataText(ud, text, FourCC("name"), 1, 0), noErr);
      ASSERT_EQ(TCSetSourceRef(mh, tcd, ud), noErr);
      DisposeHandle(text);
      DisposeUserData(ud);
    }
    TimeCodeDef def;
    def.flags = tc->flags;
    def.fTimeScale = scale;
    def.frameDuration = frameDuration;
    def.numFrames = tc->numFrames;
    long frameNumber = 0;
    // The sample holds a frame count, not hours and minutes. One hour at 25 frames a second
    // becomes 3600 * 25 = 90000.
    ASSERT_EQ(TCTimeCodeToFrameNumber(mh, &def, &tc->start, &frameNumber), noErr);
    ASSERT_NO_FATAL_FAILURE(addTimecodeSample(tcTrack, tcMedia, tcd, static_cast<uint32_t>(frameNumber), duration));
    DisposeHandle(AsHandle(tcd));
    // Looks the video track up by media type, counting from 1, and expects the very track made
    // above although a second track now exists. The reference runs from video to timecode, not the
    // other way.
    Track firstVideo = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
    ASSERT_EQ(firstVideo, video);
    ASSERT_EQ(AddTrackReference(firstVideo, tcTrack, kTimeCodeTrackReference, nullptr), noErr);
  }
  // The header describes every track, so it is written once all samples, edits and references are
  // in place. The storage is closed before the movie is disposed of.
  ASSERT_EQ(AddMovieToStorage(movie, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(movie);
}

// Gives the first stream of that codec type, or null if there is none. The pointer leads into
// probe, so probe must outlive it. Streams without a codec_type count as an empty type instead of
// throwing.
const nlohmann::json* streamOfType(const nlohmann::json& probe, const std::string& type) {
  for (const auto& s : probe["streams"]) {
    if (s.value("codec_type", "") == type) return &s;
  }
  return nullptr;
}

}  // namespace

TEST(MovieWriterPeer, SelfContainedMovieDecodesAndCarriesTimecode) {
  testsupport::TempDir dir;
  const std::string path = dir.file("movie.mov");
  TimecodeSpec tc;
  writeMovie(path, 16, 8, 3, &tc);

  const auto probe = ffprobe(path);
  const auto* v = streamOfType(probe, "video");
  ASSERT_NE(v, nullptr) << probe.dump();
  EXPECT_EQ((*v)["codec_tag_string"], "R10k");
  EXPECT_EQ((*v)["width"], 16);
  EXPECT_EQ((*v)["height"], 8);
  EXPECT_EQ((*v)["nb_read_frames"], "3");
  // writeMovie sets no timecode on the video track itself; ffprobe finds it by following the track
  // reference to the timecode track.
  EXPECT_EQ((*v)["tags"]["timecode"], "01:00:00:00");
  EXPECT_EQ((*v)["r_frame_rate"], "25/1");
  // Square pixels may be reported as 1:1, as 0:1 (unknown to ffmpeg) or by leaving the field out;
  // any other ratio fails.
  EXPECT_FALSE(v->contains("sample_aspect_ratio") && (*v)["sample_aspect_ratio"] != "1:1" &&
               (*v)["sample_aspect_ratio"] != "0:1");
  const auto* d = streamOfType(probe, "data");
  ASSERT_NE(d, nullptr) << probe.dump();
  EXPECT_EQ((*d)["codec_tag_string"], "tmcd");
  EXPECT_EQ((*d)["tags"]["reel_name"], "A001");

  EXPECT_EQ(ffmpegDecode(path), expectedPlanarFrames(16, 8, 3));
}

TEST(MovieWriterPeer, DropFrameTimecodeIsReportedWithSemicolon) {
  testsupport::TempDir dir;
  const std::string path = dir.file("drop.mov");
  TimecodeSpec tc;
  tc.flags = tc24HourMax | tcDropFrame;
  // 2997 / 100 is 29.97 frames a second, counted with 30 numbers to the second. That gap is what
  // drop-frame counting makes up for.
  tc.scale = 2997;
  tc.frameDuration = 100;
  tc.numFrames = 30;
  tc.start = {1, 0, 0, 0};
  tc.source = "";
  writeMovie(path, 8, 4, 2, &tc);
  const auto probe = ffprobe(path);
  const auto* v = streamOfType(probe, "video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ((*v)["tags"]["timecode"], "01:00:00;00");
  const auto* d = streamOfType(probe, "data");
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE((*d)["tags"].contains("reel_name"));

  AtomParser p;
  ASSERT_TRUE(p.open(path)) << p.error();
  const auto entry = p.find("moov/trak[2]/mdia/minf/stbl/stsd/tmcd");
  ASSERT_TRUE(entry);
  // 34 bytes of fixed fields and the 4-byte zero make 38.
  EXPECT_EQ(entry->size, 38u);  // no source: the 32-bit zero stays
  // tcDropFrame (1) and tc24HourMax (2) together.
  EXPECT_EQ(p.u32(*entry, 20), 3u);
  const auto stbl = "moov/trak[2]/mdia/minf/stbl";
  // The one sample sits at the start of its chunk as a 4-byte big-endian number. Drop-frame
  // counting skips two numbers every minute except each tenth, so an hour has 30 * 3600 = 108000
  // less 54 * 2 = 108.
  const auto chunks = p.chunkOffsets(stbl);
  ASSERT_EQ(chunks.size(), 1u);
  // 01:00:00;00 is frame 107892 in drop-frame counting.
  EXPECT_EQ(bytes::loadBE32(p.fileBytes(chunks[0], 4).data()), 107892u);
}

TEST(MovieWriterPeer, LayoutOfSelfContainedMovie) {
  testsupport::TempDir dir;
  const std::string path = dir.file("layout.mov");
  TimecodeSpec tc;
  tc.source = "REEL_01";
  writeMovie(path, 16, 8, 3, &tc);
  AtomParser p;
  ASSERT_TRUE(p.open(path)) << p.error();

  // ftyp 'qt  ' 0x200 'qt  ', then wide + mdat, then moov.
  ASSERT_GE(p.topLevel().size(), 4u);
  // Offsets passed to the parser count from the start of an atom, its 8-byte size and type
  // included, so 8 is the first byte of content.
  const auto& top = p.topLevel();
  EXPECT_EQ(top[0].typeString(), "ftyp");
  EXPECT_EQ(p.fourcc(top[0], 8), "qt  ");
  EXPECT_EQ(p.u32(top[0], 12), 0x200u);
  EXPECT_EQ(p.fourcc(top[0], 16), "qt  ");
  EXPECT_EQ(top[1].typeString(), "wide");
  EXPECT_EQ(top[1].size, 8u);
  EXPECT_EQ(top[2].typeString(), "mdat");
  // Three frames of 16 x 8 pixels at 4 bytes each, then the 4-byte timecode sample in the same
  // mdat: 8 + 1536 + 4 = 1548.
  EXPECT_EQ(top[2].size, 8u + 3 * 16 * 8 * 4 + 4);
  EXPECT_EQ(top[3].typeString(), "moov");

  // Video track: enabled, size as the description, whole media at time 0.
  const auto tkhd = p.find("moov/trak[1]/tkhd");
  ASSERT_TRUE(tkhd);
  EXPECT_EQ(p.u32(*tkhd, 8) & 1, 1u);
  EXPECT_EQ(p.u32(*tkhd, 20), 1u);
  EXPECT_EQ(p.u32(*tkhd, 84), 16u << 16);
  EXPECT_EQ(p.u32(*tkhd, 88), 8u << 16);
  const auto mvhd = p.find("moov/mvhd");
  ASSERT_TRUE(mvhd);
  EXPECT_EQ(p.u32(*mvhd, 20), 2500u);
  // Three frames of 100 units; the edit below must have the same length, as both use the movie's
  // time scale.
  EXPECT_EQ(p.u32(*mvhd, 24), 300u);
  const auto elst = p.find("moov/trak[1]/edts/elst");
  ASSERT_TRUE(elst);
  EXPECT_EQ(p.u32(*elst, 12), 1u);
  EXPECT_EQ(p.u32(*elst, 16), 300u);
  EXPECT_EQ(p.s32(*elst, 20), 0);
  EXPECT_EQ(p.u32(*elst, 24), 0x00010000u);
  const auto tref = p.find("moov/trak[1]/tref/tmcd");
  ASSERT_TRUE(tref);
  // An 8-byte header and one 4-byte track ID, so exactly one track is referred to.
  EXPECT_EQ(tref->size, 12u);
  EXPECT_EQ(p.u32(*tref, 8), 2u);

  const auto hdlr = p.find("moov/trak[1]/mdia/hdlr");
  ASSERT_TRUE(hdlr);
  EXPECT_EQ(p.fourcc(*hdlr, 12), "mhlr");
  EXPECT_EQ(p.fourcc(*hdlr, 16), "vide");
  const auto dhlr = p.find("moov/trak[1]/mdia/minf/hdlr");
  ASSERT_TRUE(dhlr);
  EXPECT_EQ(p.fourcc(*dhlr, 12), "dhlr");
  EXPECT_EQ(p.fourcc(*dhlr, 16), "alis");
  ASSERT_TRUE(p.find("moov/trak[1]/mdia/minf/vmhd"));

  // One self reference; one 110-byte description with both extensions.
  const std::string stbl = "moov/trak[1]/mdia/minf/stbl";
  const auto dref = p.find("moov/trak[1]/mdia/minf/dinf/dref");
  ASSERT_TRUE(dref);
  EXPECT_EQ(p.u32(*dref, 12), 1u);
  const auto self = p.find("moov/trak[1]/mdia/minf/dinf/dref/alis");
  ASSERT_TRUE(self);
  // Header, version and flags only: flag 1 says the media is in this same file, so no alias data
  // follows.
  EXPECT_EQ(self->size, 12u);
  EXPECT_EQ(p.u32(*self, 8), 1u);
  const auto stsd = p.find(stbl + "/stsd");
  ASSERT_TRUE(stsd);
  EXPECT_EQ(p.u32(*stsd, 12), 1u);
  const auto entry = p.find(stbl + "/stsd/R10k");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->size, 110u);
  EXPECT_EQ(p.u16(*entry, 14), 1u);
  // The fixed part of an image description ends at 86, which leaves 24 of the 110 bytes for the
  // extensions.
  const auto ext = p.childrenAt(*entry, 86);
  ASSERT_EQ(ext.size(), 2u);
  EXPECT_EQ(ext[0].typeString(), "DpxE");
  EXPECT_EQ(p.u32(ext[0], 8), 1u);
  EXPECT_EQ(ext[1].typeString(), "Rnge");

  // Tables: one run each, no sync table, constant size, one chunk.
  EXPECT_FALSE(p.find(stbl + "/stss"));
  EXPECT_EQ(p.stts(stbl), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 100}}));
  const auto rows = p.stsc(stbl);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].firstChunk, 1u);
  EXPECT_EQ(rows[0].samplesPerChunk, 3u);
  EXPECT_EQ(rows[0].descriptionIndex, 1u);
  const auto stsz = p.find(stbl + "/stsz");
  ASSERT_TRUE(stsz);
  // With one size for all samples the table has no entries, so the atom ends after the sample
  // count: 8 + 4 + 4 + 4.
  EXPECT_EQ(stsz->size, 20u);
  EXPECT_EQ(p.u32(*stsz, 12), 16u * 8 * 4);
  // Video was written first, so its chunk starts right behind the mdat header, and the bytes there
  // must be frame 0 unchanged.
  EXPECT_EQ(p.chunkOffsets(stbl), std::vector<uint64_t>{top[2].fileOffset + 8});
  EXPECT_EQ(p.fileBytes(top[2].fileOffset + 8, 512), frameBytes(16, 8, 0));

  // Timecode track: disabled, gmhd with gmin and tmcd/tcmi, the source
  // name item directly at offset 34.
  const auto tcTkhd = p.find("moov/trak[2]/tkhd");
  ASSERT_TRUE(tcTkhd);
  EXPECT_EQ(p.u32(*tcTkhd, 8) & 1, 0u);
  EXPECT_EQ(p.u32(*tcTkhd, 88), 20u << 16);
  ASSERT_TRUE(p.find("moov/trak[2]/mdia/minf/gmhd/gmin"));
  const auto tcmi = p.find("moov/trak[2]/mdia/minf/gmhd/tmcd/tcmi");
  ASSERT_TRUE(tcmi);
  EXPECT_EQ(p.u16(*tcmi, 16), 12u);
  const auto tcEntry = p.find("moov/trak[2]/mdia/minf/stbl/stsd/tmcd");
  ASSERT_TRUE(tcEntry);
  // 34 fixed bytes, then the name item: size (4), type (4), text length (2), language (2) and the
  // 7 characters of the name. The item's own size, checked below, is therefore 12 + 7.
  EXPECT_EQ(tcEntry->size, 46u + 7);
  EXPECT_EQ(p.u16(*tcEntry, 14), 1u);
  EXPECT_EQ(p.u32(*tcEntry, 20), uint32_t{tc24HourMax});
  EXPECT_EQ(p.u32(*tcEntry, 24), 2500u);
  EXPECT_EQ(p.u32(*tcEntry, 28), 100u);
  EXPECT_EQ(p.u8(*tcEntry, 32), 25u);
  EXPECT_EQ(p.u32(*tcEntry, 34), 12u + 7);
  EXPECT_EQ(p.fourcc(*tcEntry, 38), "name");
  EXPECT_EQ(p.u16(*tcEntry, 42), 7u);
  EXPECT_EQ(p.u16(*tcEntry, 44), 0u);
  const auto text = p.bytes(*tcEntry, 46, 7);
  EXPECT_EQ(std::string(text.begin(), text.end()), "REEL_01");
  const std::string tcStbl = "moov/trak[2]/mdia/minf/stbl";
  EXPECT_EQ(p.stts(tcStbl), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 300}}));
  EXPECT_EQ(p.sampleSizes(tcStbl), std::vector<uint32_t>{4});
  const auto tcChunks = p.chunkOffsets(tcStbl);
  ASSERT_EQ(tcChunks.size(), 1u);
  EXPECT_EQ(bytes::loadBE32(p.fileBytes(tcChunks[0], 4).data()), 90000u);
}

// A conversion that stopped before its first frame still leaves a movie
// that peers open: the track is there, with no samples.
TEST(MovieWriterPeer, MovieWithoutSamplesStillOpens) {
  testsupport::TempDir dir;
  const std::string path = dir.file("empty.mov");
  // No frames and no spec: the sample loop is skipped, an edit of zero duration is inserted, and
  // no timecode track is made.
  writeMovie(path, 16, 8, 0, nullptr);
  std::string out;
  // Error output is merged into out so that a failure shows ffprobe's own message. The csv form
  // prints bare values, so the line has to begin with the codec type.
  ASSERT_EQ(testsupport::run("/usr/bin/ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets "
                             "-of csv=p=0 " +
                                 testsupport::shellQuote(path) + " 2>&1",
                             &out),
            0)
      << out;
  // No codec, so no packet count either; what matters is that it opens.
  EXPECT_EQ(out.rfind("video,", 0), 0u) << out;
  AtomParser p;
  ASSERT_TRUE(p.open(path)) << p.error();
  // The size table has to be present even with nothing to list; an empty result alone would not
  // show that.
  EXPECT_TRUE(p.find("moov/trak/mdia/minf/stbl/stsz"));
  EXPECT_EQ(p.sampleSizes("moov/trak/mdia/minf/stbl").size(), 0u);
}
