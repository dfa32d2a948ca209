// Movies for the inspection tests: made by ffmpeg (not by us), or written
// through the toolbox API from frame files, self-contained or referring to
// the frames in place.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "support/DpxFixtures.h"
#include "support/TempDir.h"
#include "toolbox/Toolbox.h"
#include "toolbox/WriterFixtures.h"

namespace inspecttest {

using writertest::ffmpegVideoPackets;
using writertest::makeFfmpegMovie;
using writertest::planarFromBigEndianWords;

// The defaults describe a 25 fps movie: 2500 units a second over 100 units a frame.
struct OwnMovieRecipe {
  std::vector<std::string> frames;  // DPX frame files, 64 x 48, data at 8192
  // False copies the pixels into the movie; true adds samples that point at offset 8192 of each
  // frame file, which must then stay where it is.
  bool reference = false;
  uint32_t dpxE = 1;
  TimeScale scale = 2500;
  TimeValue frameDuration = 100;
  uint16_t width = 64;
  uint16_t height = 48;
  std::optional<int32_t> timecodeFrame;  // first frame number of a timecode track
  // Used only for a timecode track. It is not worked out from scale and frameDuration, so change
  // it along with them.
  uint8_t numFrames = 25;
  std::vector<uint8_t> extraExtensions;  // atoms appended to the video description
  // Read only when the pixels are copied in; a list shorter than frames leaves the rest at
  // frameDuration.
  std::vector<TimeValue> durations;       // per frame; empty: frameDuration each
};

// The caller owns the returned handle and must dispose of it.
inline ImageDescriptionHandle ownDescription(const OwnMovieRecipe& recipe, uint16_t dataRefIndex) {
  auto bytesOut = writertest::r10kDescriptionBytes(recipe.width, recipe.height, recipe.dpxE, 0, dataRefIndex);
  bytesOut.insert(bytesOut.end(), recipe.extraExtensions.begin(), recipe.extraExtensions.end());
  // The first four bytes hold the size of the whole description, so they are rewritten after the
  // extra atoms are appended.
  bytes::storeBE32(bytesOut.data(), static_cast<uint32_t>(bytesOut.size()));
  return HandleAs<ImageDescription>(writertest::handleWith(bytesOut));
}

// Writes a movie through the toolbox API as the translator lays it out.
inline void writeOwnMovie(const std::string& path, const OwnMovieRecipe& recipe) {
  // A failed ASSERT leaves only this function. A caller that must not go on has to wrap the call
  // in ASSERT_NO_FATAL_FAILURE.
  DataHandler dh = nullptr;
  Movie movie = nullptr;
  ASSERT_EQ(writertest::createMovieAt(path, &dh, &movie), noErr);
  SetMovieTimeScale(movie, recipe.scale);
  Track track = NewMovieTrack(movie, int32_t{recipe.width} << 16, int32_t{recipe.height} << 16, 0);
  Media media = NewTrackMedia(track, VideoMediaType, recipe.scale, nullptr, 0);
  // Four bytes a pixel: 64 x 48 gives 12288.
  const unsigned long size = uint32_t{recipe.width} * recipe.height * 4;
  if (!recipe.reference) {
    ASSERT_EQ(BeginMediaEdits(media), noErr);
    ImageDescriptionHandle desc = ownDescription(recipe, 0);
    for (size_t i = 0; i < recipe.frames.size(); ++i) {
      auto pixels = testsupport::expectedPixelBytes(recipe.frames[i]);
      // At 1920 x 2 a sample needs 15360 bytes, so a 64 x 48 frame gets 3072 zero bytes at its
      // end.
      pixels.resize(size);  // frames of another size are cut or padded
      Handle h = writertest::handleWith(pixels);
      const TimeValue duration = i < recipe.durations.size() ? recipe.durations[i] : recipe.frameDuration;
      ASSERT_EQ(AddMediaSample(media, h, 0, size, duration, HandleAs<SampleDescription>(AsHandle(desc)), 1, 0, nullptr),
                noErr);
      DisposeHandle(h);
    }
    DisposeHandle(AsHandle(desc));
    ASSERT_EQ(EndMediaEdits(media), noErr);
  } else {
    for (const auto& frame : recipe.frames) {
      Handle frameRef = writertest::dataRefFor(frame);
      int16_t index = 0;
      ASSERT_EQ(AddMediaDataRef(media, &index, frameRef, AliasDataHandlerSubType), noErr);
      DisposeHandle(frameRef);
      // Each frame file has its own data reference, and the index in the description ties the
      // sample to it, so every frame needs a description of its own.
      ImageDescriptionHandle desc = ownDescription(recipe, static_cast<uint16_t>(index));
      ASSERT_EQ(AddMediaSampleReference(media, 8192, size, recipe.frameDuration,
                                        HandleAs<SampleDescription>(AsHandle(desc)), 1, 0, nullptr),
                noErr);
      DisposeHandle(AsHandle(desc));
    }
  }
  ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000), noErr);
  if (recipe.timecodeFrame) {
    // This must follow the insertion above, since the movie has no length before it. Movie and
    // timecode media share one scale, so the value serves as the sample's duration unchanged.
    const TimeValue duration = GetMovieDuration(movie);
    Track tc = NewMovieTrack(movie, int32_t{recipe.width} << 16, 20 << 16, 0);
    Media tcMedia = NewTrackMedia(tc, TimeCodeMediaType, recipe.scale, nullptr, 0);
    SetTrackEnabled(tc, false);
    ASSERT_EQ(BeginMediaEdits(tcMedia), noErr);
    TimeCodeDescriptionHandle desc = writertest::timecodeDescription(tc24HourMax, recipe.scale, recipe.frameDuration,
                                                                     recipe.numFrames);
    ASSERT_NO_FATAL_FAILURE(
        writertest::addTimecodeSample(tc, tcMedia, desc, static_cast<uint32_t>(*recipe.timecodeFrame), duration));
    DisposeHandle(AsHandle(desc));
    // The reference runs from the video track to the timecode track; it is what links the two.
    ASSERT_EQ(AddTrackReference(track, tc, kTimeCodeTrackReference, nullptr), noErr);
  }
  // The header is written last, when all tracks are complete, and before the storage is closed.
  ASSERT_EQ(AddMovieToStorage(movie, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(movie);
}

// n synthetic big-endian DPX frames (64 x 48, data at 8192) in folder.
inline std::vector<std::string> makeFrames(const std::string& folder, int n, bool littleEndian = false) {
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) {
    // Counting from 1000 keeps the numbers at four digits, so the names sort in frame order.
    const std::string big = folder + "/big." + std::to_string(1000 + i) + ".dpx";
    testsupport::SyntheticFrameOptions options;
    // A different seed for each frame lets a test tell the frames apart.
    options.seed = static_cast<uint32_t>(i + 3);
    testsupport::writeSyntheticDpx(big, options);
    if (!littleEndian) {
      paths.push_back(big);
      continue;
    }
    const std::string little = folder + "/little." + std::to_string(1000 + i) + ".dpx";
    // EXPECT is used because ASSERT can't be used in a function that returns a value. The
    // big-endian source stays in the folder beside the converted file.
    EXPECT_TRUE(testsupport::toLittleEndianDpx(big, little));
    paths.push_back(little);
  }
  return paths;
}

}  // namespace inspecttest
