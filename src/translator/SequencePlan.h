// The plan of one movie: every fact the writer needs, found by discovery
// and settled before the movie file is made. A value: the writer reads it
// and nothing else, and a report can print it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Digest.h"
#include "platform/Status.h"
#include "platform/Types.h"
#include "translator/SequenceDiscovery.h"

inline constexpr uint32_t kNoTimecode = 0xFFFFFFFFu;

struct SequencePlan {
  // The frame that named the sequence, and its kind (kDpxFrameFile, ...).
  std::string startFrame;
  int32_t fileCode = 0;
  // Every frame of the sequence, whatever the range: the movie never
  // replaces any of them.
  std::string folder;
  std::string prefix;
  std::vector<SequenceFrame> frames;
  // Files named as frames the movie would take (within the range asked
  // for) that can't be read as frames: with any, no movie is made.
  std::vector<UnreadableFrame> unreadableFrames;
  // The frames the movie takes: indexes [firstFrame, endFrame) of frames.
  int32_t firstFrame = 0;
  int32_t endFrame = 0;
  // The movie's first frame's size and byte order (1 big-endian), which the
  // sample description tells.
  int32_t width = 0;
  int32_t height = 0;
  uint32_t byteOrder = 1;
  // A DPX timecode word for the movie's first frame (kNoTimecode: none),
  // and whether it counts drop-frame.
  uint32_t startTimecode = kNoTimecode;
  bool dropFrame = false;
  // The frame rate table's row (-1 for an exact rate that is no row's),
  // and the movie's time scale and frame length.
  int32_t rateRow = 0;
  int32_t timeScale = 2997;
  int32_t frameDuration = 100;
  // The frame rate the movie's first frame's header gives, if any.
  std::optional<float> headerRate;
  // Why no movie can be made of the plan (the rate was to be the header's,
  // and it gives none usable: kNoHeaderRateErr; an exact rate no movie can
  // have: paramErr; a reference movie of frames whose bytes the codec holds
  // only converted: kReferenceRefusedErr); empty when one can.
  std::string refusal;
  OSErr refusalStatus = noErr;
  std::optional<std::string> sourceName;
  // The reel name was given by name (a movie without timecode says it is lost).
  bool reelNamed = false;
  // The first frame's pixel layout, which every frame must share; it says
  // the codec (the job's choice of 'R10k'/'R10g' for 10-bit RGB words).
  PixelFlavour flavour = PixelFlavour::rgb10Filled;
  OSType codec = FourCC("R10k");
  uint32_t colorRange = 0;
  bool referenceMovie = false;
  std::string moviePath;
  std::optional<fixity::DigestAlgorithm> checksums;
  bool keepExistingMovie = false;
  bool flushOnlyToReplace = false;
  // One line each: the integrity problems of the frames the movie takes, a
  // start timecode that can't be counted.
  std::vector<std::string> warnings;

  int32_t frameCount() const { return endFrame - firstFrame; }
  // The bytes of each sample in the movie; 0 when they can't be represented.
  uint64_t sampleBytes() const;
  // The full path of frame index (from 0) into path, reusing its storage;
  // false when there is no such frame.
  bool framePath(int32_t index, std::string& path) const;
  // The frame at index; null when there is none.
  const SequenceFrame* frameAt(int32_t index) const;
};

// The plan as text: one "fact: value" line per fact, then one line per
// frame ("frame 3: shot.0003.dpx ...", kept frames marked), each ending in
// a newline.
std::string DescribeSequencePlan(const SequencePlan& plan);
