// convertSequence: the action run for one input path, with the library's
// caller as its host.
#include "seq2mov/Convert.h"

#include <algorithm>

#include "action/ConversionAction.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Status.h"
#include "translator/SequenceTranslator.h"

namespace seq2mov {

namespace {

// The options as the action's keys.
void setKeys(const ConvertOptions& o, host::OptionsDictionary& d) {
  if (o.outputDirectory) {
    d.setNumber(kFileLocationKey, 0);
    d.setString(kTargetDirectoryKey, fs_services::absolutePath(*o.outputDirectory));
  }
  if (o.movieName) {
    d.setNumber(kFileNameKey, 0);
    d.setString(kCustomFileNameKey, *o.movieName);
  }
  if (o.reelName) {
    d.setNumber(kSourceIDKey, 0);
    d.setString(kCustomSourceIDKey, *o.reelName);
  }
  d.setNumber(kCodecChoiceKey, o.codec == Codec::R10k ? 0 : 1);
  d.setNumber(kFrameRateKey, static_cast<int>(o.frameRate));
  d.setBool(kIsSelfContainedKey, o.reference);  // the key's historical meaning: true asks for a reference movie
  d.setNumber(kColorRangeTagKey, o.colorRangeTag);
  if (o.inFrame) d.setNumber(kInFrameKey, static_cast<double>(*o.inFrame));
  if (o.outFrame) d.setNumber(kOutFrameKey, static_cast<double>(*o.outFrame));
  if (o.startTimecode) d.setString(kStartTimecodeKey, *o.startTimecode);
  d.setBool(kKeepExistingMoviesKey, o.keepExistingMovie);
  d.setBool(kStrictSequencesKey, o.strict);
  if (o.checksums) d.setString(kFrameChecksumsKey, *o.checksums == Checksum::md5 ? "md5" : "xxh128");
  d.setBool(kNoSyncKey, !o.flushToDisk);
}

Status checkOptions(const ConvertOptions& o) {
  const int rate = static_cast<int>(o.frameRate);
  if (rate < 0 || rate > 10) return {paramErr, "frame rate outside the table"};
  if (o.inFrame && o.outFrame && *o.inFrame > *o.outFrame) return {paramErr, "the in frame comes after the out frame"};
  if (o.startTimecode) {
    if (const std::optional<std::string> refusal = StartTimecodeRefusal(*o.startTimecode, rate)) {
      return {paramErr, *refusal};
    }
  }
  return {};
}

}  // namespace

ConvertResult convertSequence(const std::string& startFrame, const ConvertOptions& options,
                              const ProgressCallback& progress) {
  ConvertResult result;
  result.status = checkOptions(options);
  if (!result.status) return result;

  ConversionAction action;
  action.initWithDefinition(ConversionAction::definition(), false);
  setKeys(options, action.parameters());
  bool stopAsked = false;
  if (progress) {
    action.setFrameProgressObserver([&](const FrameProgress& p) {
      Progress step;
      step.startFrame = p.startFrame;
      step.framesDone = p.framesDone;
      step.frames = p.frames;
      step.finished = p.finished;
      if (!progress(step) && !p.finished) {
        stopAsked = true;
        action.stop();
      }
    });
  }
  (void)action.runWithInput(fs_services::absolutePath(startFrame), nullptr, nullptr);
  result.stopped = stopAsked;

  const RunReport& report = action.lastRunReport();
  if (report.sequences.empty()) {
    const std::string why = report.whyNoSequence.empty() ? "" : report.whyNoSequence.front();
    result.status = {fnfErr, startFrame + ": no DPX or Cineon frame sequence found" + (why.empty() ? "" : " (" + why + ")")};
    return result;
  }
  const SequenceOutcome& s = report.sequences.front();
  result.moviePath = s.moviePath.value_or("");
  result.framesFound = s.framesFound;
  result.framesInMovie = std::max(s.framesInMovie, 0);
  result.kept = s.kept;
  result.manifestPath = s.manifestPath.value_or("");
  result.warnings = s.warnings;
  if (s.kept) return result;
  if (s.writtenWhole()) {
    if (s.manifestWanted && !s.manifestPath) {
      result.status = {-1, *s.moviePath + ": no checksum manifest written" +
                               (s.manifestProblem.empty() ? std::string() : ": " + s.manifestProblem)};
    }
    return result;
  }
  const int code = s.writeStatus != noErr && s.writeStatus != kMovieNotWritten ? s.writeStatus : -1;
  if (!s.moviePath && s.writeStatus == kSequenceRefusedErr) {
    result.status = {code, s.startFrame + ": no movie made (strict: the sequence has warnings)"};
  } else if (!s.moviePath && s.writeStatus == kNoFramesInRangeErr) {
    result.status = {code, s.startFrame + ": no frame numbered within the range asked for; no movie made"};
  } else if (!s.moviePath) {
    result.status = {code, s.startFrame + ": no movie made"};
  } else if (!s.problem.empty()) {
    result.status = {code, *s.moviePath + ": " + s.problem};
  } else if (s.framesInMovie < 0) {
    result.status = {code, *s.moviePath + ": the movie could not be written"};
  } else if (stopAsked) {
    result.status = {-1, *s.moviePath + ": stopped with " + std::to_string(s.framesInMovie) + " of " +
                             std::to_string(s.framesFound) + " frames"};
  } else {
    result.status = {code, *s.moviePath + ": holds " + std::to_string(s.framesInMovie) + " of " +
                               std::to_string(s.framesFound) +
                               " frames (a frame was missing or unreadable, or the write failed)"};
  }
  return result;
}

void setLogHandler(std::function<void(const std::string& line)> handler) { SetLogSink(std::move(handler)); }

}  // namespace seq2mov
