// A movie that already exists, opened to be read: what its video track is
// made of (read once, when it opens), its samples one frame at a time, the
// timecode it starts at, a timecode track added where it has none, and the
// movie written out again, as it is, by reference or whole.
//
// Calls answer a toolbox status (noErr when they worked) and log what went
// wrong; a frame index out of range is a caller's mistake, reported through
// the platform's assertion handler (AssertionFailure by default).
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "inspection/MovieObject.h"
#include "platform/Types.h"
#include "toolbox/ImageDescription.h"
#include "toolbox/Toolbox.h"

class MovieInspector : public MovieObject {
 public:
  // Opens the movie at the URL (a path or a "file://" URL) and reads what
  // its video track is made of.
  // The object is always made; without a readable movie every field stays
  // zero and toolboxMovie() is none.
  MovieInspector(const std::string& url, bool byReference);
  static std::unique_ptr<MovieInspector> initWithURL(const std::string& url, bool byReference);
  ~MovieInspector() override;

  // ---- What the video is, read when the movie opens -------------------------
  OSErr getMovieInfo();
  OSErr getTimecodeInfo();
  OSErr getVideoInfo();
  OSErr GetTrackFPS();
  void getImageDescriptionExtensionInfo(ImageDescriptionHandle desc);
  // The codec name of the first video sample description, or none.
  std::optional<std::string> codecString() const;
  void disableClosedCaptionTrack();

  // ---- Accessors --------------------------------------------------------------
  OSType codecType() const { return m_movieCodecType; }
  FrameSize frameSize() const { return m_movieSize; }
  Fixed frameRate() const { return m_frameRate; }
  int32_t depth() const { return m_depth; }
  float aspectRatio() const { return m_movieSize.width / m_movieSize.height; }
  Fixed gamma() const { return m_gamma; }
  uint16_t colorSpace() const { return m_colorSpace; }
  bool hasColrGamaInfo() const { return m_hasColrGamaInfo; }
  bool littleEndianMovieData() const { return m_littleEndianMovieData; }
  int32_t firstFrameStartTime() const { return excess(m_firstFrameDuration, m_avgDuration); }
  int32_t avgFrameDuration() const { return m_avgDuration; }
  int32_t firstFrameMovieStartTime() const { return excess(m_firstMovieFrameDuration, m_avgMovieFrameDuration); }
  int32_t avgMovieFrameDuration() const { return m_avgMovieFrameDuration; }
  bool hasTimeCodeTrack() const { return m_bGotTimecode; }
  // Whether the movie has a video track (an audio-only movie has none: its
  // frame size and rate are then only the opening's placeholders).
  bool hasVideoTrack() const { return m_movieTrack != nullptr; }
  // Whether the file holds movie fragments ('moof', or 'mvex' announcing
  // them): their samples are not read, so counts and durations cover only
  // what the movie header itself holds.
  bool isFragmented() const { return m_fragmented; }
  Rect origBoxRect() const { return m_origBoxRect; }

  // ---- Frames and their bytes ------------------------------------------------
  uint32_t countMovieFrames(Movie movie);
  uint32_t countMediaFrames(Media media);
  // Measures the video media's first and average sample durations (what
  // countMediaFrames does, without its assertion), so that the rate, count
  // and duration texts rest on the video's real frame duration. The opening
  // does it; add-timecode does it again.
  void measureVideoFrameDuration();
  TimeValue getMediaTimeForFrame(int32_t frame);
  int32_t frameCount();
  // The frame's sample bytes; the handle stays the object's and is valid
  // until the next call or the object's release. dataSize must be given.
  Handle pixelDataForFrame(int32_t frame, uint32_t* dataSize);

  // ---- The timecode it starts at, and a track for it --------------------
  OSErr getTimeCodeAtTime(TimeValue movieTime, TimeCodeDef* def, TimeCodeRecord* rec);
  std::string getTimecodeStringAtTime(TimeValue movieTime);
  std::string getTimecodeStringForFrameCount(int32_t frameCount);
  std::string getTimecodeStringForTimeDifference(TimeValue span);
  std::string getDurationAsTimecodeString();
  std::string inventTimecodeStringForFrameCount(int32_t frameCount, bool dropFrame);
  std::string inventTimecodeStringAtMovieTime(TimeValue movieTime, bool dropFrame);
  uint32_t dpxTimecodeForFrame(int32_t frame);
  OSErr addDummyTimecodeTrackToMovie();

  // ---- Writing the movie out again ----------------------------------------
  OSErr updateMovieFile();
  OSErr saveToFile(const std::string& path, OSType creator);
  OSErr flattenToFile(const std::string& path, OSType creator);
  // The cause of the latest failed update, save or flatten in words, when
  // the status alone doesn't say it ("can't write /m.mov: no space left on
  // device"); empty otherwise.
  const std::string& lastWriteProblem() const { return m_writeProblem; }
  uint32_t getMovieResourceSize();

 private:
  std::string m_writeProblem;
  // first - average when the first is the greater, else 0 (kept in range).
  static int32_t excess(int32_t first, int32_t average) {
    if (first <= average) return 0;
    const int64_t d = int64_t{first} - average;
    return d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
  }

  uint32_t walkMediaSamples(Media media, bool assertOnError);

  Movie m_movie = nullptr;
  bool m_fragmented = false;
  uint32_t m_frameCount = 0;
  ImageDescriptionHandle m_hDesc = nullptr;
  Handle m_hMovieData = nullptr;
  OSType m_movieCodecType = 0;
  FrameSize m_movieSize{};
  Fixed m_frameRate = 0;
  int32_t m_depth = 0;
  Rect m_origBoxRect{};
  Track m_movieTrack = nullptr;
  Media m_movieMedia = nullptr;
  Track m_tcTrack = nullptr;
  Media m_tcMedia = nullptr;
  bool m_bGotTimecode = false;
  int32_t m_firstFrameDuration = 0;
  int32_t m_avgDuration = 0;
  int32_t m_firstMovieFrameDuration = 0;
  int32_t m_avgMovieFrameDuration = 0;
  Fixed m_gamma = 0;
  uint16_t m_colorSpace = 0;
  bool m_hasColrGamaInfo = false;
  bool m_littleEndianMovieData = false;
};
