// What a movie is, as `seq2mov inspect --json` shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seq2mov/Status.h"

namespace seq2mov {

struct TrackInfo {
  std::string type;   // media type: "vide", "tmcd", "soun", ...
  std::string codec;  // first sample description's format
  int32_t width = 0;  // video tracks only
  int32_t height = 0;
  int64_t sampleCount = 0;
  bool enabled = false;
};

struct MovieInfo {
  bool hasVideoTrack = false;
  // Movie fragments are not read: frameCount leaves out the frames in them,
  // and durationSeconds is not known.
  bool fragmented = false;
  // What can't be told about the movie, and why ("the movie has no video
  // track"), as `seq2mov inspect` says it; empty when everything is known.
  std::string notShown;
  std::string codecType;  // "R10k", ...; empty without video
  std::string codecName;
  int32_t width = 0;  // 0 x 0 without a video track
  int32_t height = 0;
  int32_t depth = 0;
  int64_t frameRateNum = 0;  // the video's time scale over its frame duration, reduced
  int64_t frameRateDen = 0;
  double fps = 0.0;
  int32_t frameCount = 0;
  // None for a fragmented movie: its header leaves its fragments' frames out.
  std::optional<double> durationSeconds;
  double gamma = 0.0;
  int32_t colorSpace = 0;  // colour matrix code
  std::string colorMatrix;
  bool littleEndianMovieData = false;
  bool hasTimeCodeTrack = false;
  bool dropFrame = false;
  std::string timecode;  // of the first frame
  std::optional<std::string> reelName;
  std::vector<TrackInfo> tracks;
  // A reference movie: its frame files, and those missing now.
  bool isReference = false;
  int32_t frameFiles = 0;
  std::vector<std::string> missingFrameFiles;
};

// Reads the movie at path into info; a status naming the cause when it
// can't be read as a movie.
SEQ2MOV_API Status inspectMovie(const std::string& path, MovieInfo& info);

}  // namespace seq2mov
