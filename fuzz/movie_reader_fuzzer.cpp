// Arbitrary bytes as a movie file: parsed from memory, opened for inspection, and asked
// for its summary, frame counts, sample bytes, timecode and its header, then written back
// as a header-only copy and as a flattened copy.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "inspection/MovieFacts.h"
#include "inspection/MovieInspector.h"
#include "platform/Assertion.h"
#include "platform/Log.h"
#include "toolbox/MoovReader.h"
#include "toolbox/MovieModel.h"

namespace {

const std::string& scratch(const char* suffix) {
  static std::string paths[3];
  static const char* suffixes[3] = {"in.mov", "saved.mov", "flat.mov"};
  static bool ready = false;
  if (!ready) {
    const std::string base = "/tmp/movie-reader-fuzz-" + std::to_string(::getpid()) + "-";
    for (int i = 0; i < 3; ++i) paths[i] = base + suffixes[i];
    std::atexit([] {
      for (const auto& p : paths) std::remove(p.c_str());
    });
    ready = true;
  }
  for (int i = 0; i < 3; ++i) {
    if (std::string(suffix) == suffixes[i]) return paths[i];
  }
  return paths[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool silenced = [] {
    SetLogSink([](const std::string&) {});
    return true;
  }();
  (void)silenced;
  // Parsed from memory; only a movie that parses is written out for the
  // calls that need it in a file.
  std::unique_ptr<MovieRecord> parsed;
  (void)ParseMovieBytes(data, size, "input", &parsed);
  if (!parsed) return 0;
  parsed.reset();
  const std::string& in = scratch("in.mov");
  FILE* f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;

  try {
    MovieInspector movie(in, false);
    if (movie.toolboxMovie() == nullptr) return 0;
    const int32_t frames = movie.frameCount();
    // What inspect --json and the library report: tracks, timecode, data references.
    (void)DescribeMovie(movie, in);
    for (int32_t i = 0; i < frames && i < 3; ++i) {
      uint32_t bytes = 0;
      (void)movie.pixelDataForFrame(i, &bytes);
      (void)movie.dpxTimecodeForFrame(i);
    }
    (void)movie.pixelDataForFrame(frames, nullptr);
    (void)movie.getTimecodeStringAtTime(0);
    (void)movie.getTimecodeStringAtTime(GetMovieDuration(movie.toolboxMovie()));
    (void)movie.getDurationAsTimecodeString();
    (void)movie.inventTimecodeStringForFrameCount(frames, true);
    (void)movie.codecString();
    (void)movie.getMovieResourceSize();
    (void)movie.addDummyTimecodeTrackToMovie();
    (void)movie.saveToFile(scratch("saved.mov"), 0);
    // Flattening copies every sample: only for inputs whose samples are few.
    if (frames < 64) (void)movie.flattenToFile(scratch("flat.mov"), 0);
  } catch (const AssertionFailure&) {
    // A failed check of the frame counting: reported, not a crash.
  }
  return 0;
}
