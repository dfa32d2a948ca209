// Helpers for tests of the toolbox's writing side: sample descriptions
// built byte by byte (independently of the extension functions), frame
// pixel words, and the peer tools that make movies for the reader and read
// written movies back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ByteOrder.h"
#include "platform/Memory.h"
#include "support/TempDir.h"
#include "toolbox/MovieModel.h"
#include "toolbox/Toolbox.h"

namespace writertest {

inline void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) { bytes::storeBE16(v.data() + at, x); }
inline void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { bytes::storeBE32(v.data() + at, x); }

// An 'R10k' description: the 86-byte record, then 'DpxE' and 'Rnge'.
inline std::vector<uint8_t> r10kDescriptionBytes(uint16_t width, uint16_t height, uint32_t dpxE = 1,
                                                 uint32_t range = 0, uint16_t dataRefIndex = 0) {
  std::vector<uint8_t> d(110, 0);
  put32(d, 0, 110);
  put32(d, 4, FourCC("R10k"));
  put16(d, 14, dataRefIndex);
  put16(d, 16, 2);
  put32(d, 20, FourCC("ZemV"));
  put32(d, 28, 0x400);
  put16(d, 32, width);
  put16(d, 34, height);
  put32(d, 36, 0x00480000);
  put32(d, 40, 0x00480000);
  put32(d, 44, uint32_t{width} * height * 4);
  put16(d, 48, 1);
  const char* name = "Zem Luvi 10-bit RGB Codec";
  d[50] = static_cast<uint8_t>(std::strlen(name));
  std::memcpy(d.data() + 51, name, std::strlen(name));
  put16(d, 82, 24);
  put16(d, 84, 0xFFFF);
  put32(d, 86, 12);
  put32(d, 90, FourCC("DpxE"));
  put32(d, 94, dpxE);
  put32(d, 98, 12);
  put32(d, 102, FourCC("Rnge"));
  put32(d, 106, range);
  return d;
}

inline Handle handleWith(const std::vector<uint8_t>& bytes) {
  Handle h = nullptr;
  EXPECT_EQ(PtrToHand(bytes.data(), &h, static_cast<Size>(bytes.size())), noErr);
  return h;
}

inline SampleDescriptionHandle asSample(ImageDescriptionHandle h) { return HandleAs<SampleDescription>(AsHandle(h)); }

inline ImageDescriptionHandle r10kDescription(uint16_t width, uint16_t height, uint32_t dpxE = 1,
                                              uint16_t dataRefIndex = 0) {
  return HandleAs<ImageDescription>(handleWith(r10kDescriptionBytes(width, height, dpxE, 0, dataRefIndex)));
}

// A 38-byte timecode description with no source.
inline TimeCodeDescriptionHandle timecodeDescription(int32_t flags, TimeScale scale, TimeValue frameDuration,
                                                     uint8_t numFrames) {
  std::vector<uint8_t> d(38, 0);
  put32(d, 0, 38);
  put32(d, 4, FourCC("tmcd"));
  put32(d, 20, static_cast<uint32_t>(flags));
  put32(d, 24, static_cast<uint32_t>(scale));
  put32(d, 28, static_cast<uint32_t>(frameDuration));
  d[32] = numFrames;
  return HandleAs<TimeCodeDescription>(handleWith(d));
}

// Pixel words of frame `seed`, 10-bit components in bits 31-22, 21-12, 11-2.
inline uint32_t pixelWord(uint32_t seed, uint32_t index) {
  const uint32_t r = (index * 37u + seed * 101u) & 0x3FF;
  const uint32_t g = (index * 11u + seed * 7u + 300u) & 0x3FF;
  const uint32_t b = (index * 53u + seed * 29u + 600u) & 0x3FF;
  return (r << 22) | (g << 12) | (b << 2);
}

// Frame bytes in big-endian word order.
inline std::vector<uint8_t> frameBytes(uint32_t width, uint32_t height, uint32_t seed) {
  std::vector<uint8_t> out(size_t{width} * height * 4);
  for (uint32_t i = 0; i < width * height; ++i) bytes::storeBE32(out.data() + 4 * size_t{i}, pixelWord(seed, i));
  return out;
}

// What ffmpeg's decoder gives (planar G, B, R 16-bit little-endian planes,
// gbrp10le) for big-endian pixel words, 10-bit components in bits 31-22,
// 21-12, 11-2.
inline std::vector<uint8_t> planarFromBigEndianWords(const std::vector<uint8_t>& words) {
  const size_t n = words.size() / 4;
  std::vector<uint8_t> out(n * 6);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t w = bytes::loadBE32(words.data() + 4 * i);
    const uint16_t comps[3] = {static_cast<uint16_t>((w >> 12) & 0x3FF), static_cast<uint16_t>((w >> 2) & 0x3FF),
                               static_cast<uint16_t>((w >> 22) & 0x3FF)};
    for (size_t p = 0; p < 3; ++p) {
      out[p * n * 2 + 2 * i] = static_cast<uint8_t>(comps[p] & 0xFF);
      out[p * n * 2 + 2 * i + 1] = static_cast<uint8_t>(comps[p] >> 8);
    }
  }
  return out;
}

// What ffmpeg's decoder gives for frame `seed` (see frameBytes).
inline std::vector<uint8_t> expectedPlanar(uint32_t width, uint32_t height, uint32_t seed) {
  return planarFromBigEndianWords(frameBytes(width, height, seed));
}

// What ffmpeg's decoder gives for frames 0 to count - 1, one after another.
inline std::vector<uint8_t> expectedPlanarFrames(uint32_t width, uint32_t height, uint32_t count) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < count; ++i) {
    const auto f = expectedPlanar(width, height, i);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

inline nlohmann::json ffprobe(const std::string& path, const std::string& extra = "") {
  std::string out;
  const int rc = testsupport::run("/usr/bin/ffprobe -v error " + extra +
                                      " -count_frames -show_streams -show_format -of json " +
                                      testsupport::shellQuote(path) + " 2>/dev/null",
                                  &out);
  EXPECT_EQ(rc, 0) << "ffprobe failed on " << path;
  if (rc != 0) return nlohmann::json::object();
  return nlohmann::json::parse(out);
}

// Decoded frames of the first video stream as gbrp10le bytes.
inline std::vector<uint8_t> ffmpegDecode(const std::string& path, const std::string& demuxerOptions = "") {
  testsupport::TempDir tmp;
  const std::string out = tmp.file("frames.raw");
  const int rc = testsupport::run("/usr/bin/ffmpeg -v error -nostdin " + demuxerOptions + " -i " +
                                  testsupport::shellQuote(path) + " -map 0:v:0 -f rawvideo -pix_fmt gbrp10le " +
                                  testsupport::shellQuote(out) + " 2>&1");
  EXPECT_EQ(rc, 0) << "ffmpeg failed on " << path;
  return testsupport::readFile(out);
}

// A movie made by ffmpeg: frames of its test pattern, 64 x 48, in R10k at
// the rate given, with a timecode track when a timecode is given.
inline bool makeFfmpegMovie(const std::string& path, const std::string& rate, int frames,
                            const std::string& timecode = "") {
  std::string cmd = "/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=" + rate +
                    " -frames:v " + std::to_string(frames) + " -c:v r10k";
  if (!timecode.empty()) cmd += " -timecode " + testsupport::shellQuote(timecode);
  cmd += " " + testsupport::shellQuote(path) + " 2>&1";
  return testsupport::run(cmd) == 0;
}

// The video packets of the first video stream as ffmpeg's demuxer reads
// them, one after another.
inline std::vector<uint8_t> ffmpegVideoPackets(const std::string& path, const std::string& options = "") {
  testsupport::TempDir tmp;
  const std::string out = tmp.file("v.raw");
  EXPECT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin " + options + " -i " + testsupport::shellQuote(path) +
                             " -map 0:v:0 -c copy -f rawvideo " + testsupport::shellQuote(out) + " 2>&1"),
            0);
  return testsupport::readFile(out);
}

inline Handle dataRefFor(const std::string& path) {
  Handle ref = nullptr;
  OSType type = 0;
  EXPECT_EQ(NewDataReferenceFromFullPath(path, kQTNativeDefaultPathStyle, 0, &ref, &type), noErr);
  EXPECT_EQ(type, AliasDataHandlerSubType);
  return ref;
}

// Creates a movie file at path, replacing any file there unless flags say
// otherwise, with the movie that is written into it.
inline OSErr createMovieAt(const std::string& path, DataHandler* dh, Movie* movie,
                           uint32_t flags = createMovieFileDeleteCurFile, OSType creator = FourCC("TVOD")) {
  Handle ref = dataRefFor(path);
  const OSErr err = CreateMovieStorage(ref, AliasDataHandlerSubType, creator, smCurrentScript, flags, dh, movie);
  DisposeHandle(ref);
  return err;
}

// A self-contained movie at path of `frames` frames of width x height
// (frameBytes seeds 0, 1, ...), each lasting 20 units of 600, dated `when`
// (seconds since 1904) when that is not 0.
inline void writeFrameMovie(const std::string& path, uint16_t width, uint16_t height, uint32_t frames,
                            uint64_t when = 0) {
  DataHandler dh = nullptr;
  Movie movie = nullptr;
  ASSERT_EQ(createMovieAt(path, &dh, &movie), noErr);
  if (when != 0) {
    movie->creationTime = when;
    movie->modificationTime = when;
  }
  Track track = NewMovieTrack(movie, width << 16, height << 16, 0);
  Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
  ASSERT_NE(media, nullptr);
  ImageDescriptionHandle desc = r10kDescription(width, height);
  for (uint32_t i = 0; i < frames; ++i) {
    Handle frame = handleWith(frameBytes(width, height, i));
    ASSERT_EQ(AddMediaSample(media, frame, 0, uint32_t{width} * height * 4, 20, asSample(desc), 1, 0, nullptr),
              noErr);
    DisposeHandle(frame);
  }
  DisposeHandle(AsHandle(desc));
  ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x00010000), noErr);
  ASSERT_EQ(AddMovieToStorage(movie, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(movie);
}

// Ends the edits of a timecode media with its one sample, the frame number
// the timecode starts at, lasting duration, and shows it in its track from
// the start.
inline void addTimecodeSample(Track tcTrack, Media tcMedia, TimeCodeDescriptionHandle desc, uint32_t frameNumber,
                              TimeValue duration) {
  Handle sample = NewHandleClear(4);
  bytes::storeBE32(*sample, frameNumber);
  ASSERT_EQ(AddMediaSample(tcMedia, sample, 0, 4, duration, HandleAs<SampleDescription>(AsHandle(desc)), 1, 0,
                           nullptr),
            noErr);
  DisposeHandle(sample);
  ASSERT_EQ(EndMediaEdits(tcMedia), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(tcTrack, 0, 0, duration, 0x00010000), noErr);
}

}  // namespace writertest
