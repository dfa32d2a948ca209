// A program built against an installed seq2mov: finds the sequences under a
// folder, converts each with a progress callback, and inspects the movies.
// Prints one line per movie: "PATH FRAMES NUM/DEN TIMECODE REEL REPORTS
// WORD", WORD being the first frame's DPX timecode word.
#include <seq2mov/seq2mov.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: example FOLDER\n";
    return 2;
  }
  const seq2mov::SequenceList found = seq2mov::findSequences({argv[1]}, true);
  if (found.startFrames.empty()) {
    std::cerr << "no sequences under " << argv[1] << "\n";
    return 1;
  }
  std::cerr << "seq2mov " << seq2mov::version() << "\n";
  int status = 0;
  for (const std::string& start : found.startFrames) {
    seq2mov::ConvertOptions options;
    options.frameRate = seq2mov::FrameRate::Fps25;
    options.startTimecode = "10:00:00:00";
    options.reelName = "LIB01";
    int reports = 0;
    const seq2mov::ConvertResult r =
        seq2mov::convertSequence(start, options, [&reports](const seq2mov::Progress&) { return ++reports > 0; });
    if (!r.status) {
      std::cerr << r.status.message << "\n";
      status = 1;
      continue;
    }
    seq2mov::MovieInfo info;
    if (const seq2mov::Status s = seq2mov::inspectMovie(r.moviePath, info); !s) {
      std::cerr << s.message << "\n";
      status = 1;
      continue;
    }
    seq2mov::Movie movie;
    seq2mov::FrameSample first;
    seq2mov::Status opened = movie.open(r.moviePath);
    if (opened) opened = movie.readFrame(0, first);
    if (!opened) {
      std::cerr << opened.message << "\n";
      status = 1;
      continue;
    }
    std::cout << r.moviePath << " " << info.frameCount << " " << info.frameRateNum << "/" << info.frameRateDen << " "
              << info.timecode << " " << info.reelName.value_or("-") << " " << reports << " " << first.dpxTimecodeHex
              << "\n";
  }
  return status;
}
