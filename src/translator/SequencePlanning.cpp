#include "translator/SequencePlanning.h"

#include <algorithm>
#include <climits>
#include "platform/UnicodeText.h"

#include "platform/FileSystem.h"
#include "translator/FrameIdentification.h"
#include "translator/MovieRate.h"
#include "translator/SequenceDiscovery.h"
#include "translator/SequenceIntegrity.h"
#include "translator/TimecodeTrack.h"

namespace {

// Narrows the plan's frames to those numbered within the request's range
// (none in range: both 0).
void keepFrameNumberRange(SequencePlan& plan, const JobRequest& request) {
  const int64_t low = request.firstFrameNumber.value_or(INT64_MIN);
  const int64_t high = request.lastFrameNumber.value_or(INT64_MAX);
  // The frames are in numeric order, so those in range are one run of them;
  // a name without a number belongs to no range.
  int32_t first = -1;
  int32_t last = -1;
  for (size_t i = 0; i < plan.frames.size(); ++i) {
    const std::optional<int64_t> number = FrameNumberOfName(plan.frames[i].name);
    if (!number || *number < low || *number > high) continue;
    if (first < 0) first = static_cast<int32_t>(i);
    last = static_cast<int32_t>(i);
  }
  plan.firstFrame = first < 0 ? 0 : first;
  plan.endFrame = first < 0 ? 0 : last + 1;
}

// The rate the job asks the movie to be made at; none when it can't be made
// at it (an exact rate no movie can have, or the header's when the header
// gives none usable), with why in the plan's refusal.
std::optional<MovieRate> askedRate(const SequenceJob& job, const std::optional<float>& headerRate,
                                   SequencePlan& plan) {
  std::string& refusal = plan.refusal;
  if (!job.rateFromHeader && job.exactRate) {
    // Callers validate the request; one that did not gets no movie at a
    // time scale of 0 or a duration that overflows.
    if (const std::optional<std::string> why = RateFractionRefusal(*job.exactRate)) {
      refusal = *why;
      plan.refusalStatus = paramErr;
      return std::nullopt;
    }
    return MovieRateOfFraction(*job.exactRate);
  }
  if (!job.rateFromHeader) return MovieRateOfRow(job.frameRateIndex);
  if (!headerRate) {
    plan.refusalStatus = kNoHeaderRateErr;
    refusal = std::string("its first frame's header gives no frame rate (") +
              (plan.fileCode == kDpxFrameFile ? "neither the film nor the television section holds one"
                                              : "its film section holds none") +
              "); give the rate with --rate";
    return std::nullopt;
  }
  const std::optional<MovieRate> rate = MovieRateOfHeader(*headerRate);
  if (!rate) {
    plan.refusalStatus = kNoHeaderRateErr;
    refusal = "its first frame's header gives a frame rate of " + HeaderRateText(*headerRate) + ", outside " +
              std::to_string(kLowestExactRate) + "-" + std::to_string(kHighestExactRate) +
              " frames per second; give the rate with --rate";
  }
  return rate;
}

// The movie's rate, time scale and frame length, and whether its timecode
// counts drop-frame.
void setRate(SequencePlan& plan, const MovieRate& rate, const SequenceJob& job) {
  plan.rateRow = rate.row;
  plan.timeScale = rate.timeScale;
  plan.frameDuration = rate.frameDuration;
  // A row asked by its index counts as it always has; an exact rate, or the
  // header's, counts drop-frame only where drop-frame keeps time with the
  // clock.
  const bool rowAsked = !job.rateFromHeader && !job.exactRate;
  plan.dropFrame = rate.dropFrame || (job.request.dropFrameTimecode && (rowAsked || rate.allowsDropFrame()));
}

std::vector<std::string> warningsOf(const SequencePlan& plan, const SequenceJob& job) {
  std::vector<std::string> warnings;
  const std::string startName = fs_services::lastPathComponent(plan.startFrame);
  if (plan.firstFrame < plan.endFrame) {
    // Only the frames the movie takes: a gap outside --in/--out loses nothing.
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(plan.frameCount()));
    for (int32_t i = plan.firstFrame; i < plan.endFrame; ++i) names.push_back(plan.frames[static_cast<size_t>(i)].name);
    // A frame that is there but unreadable is not missing: it is named as
    // unreadable instead.
    if (!plan.unreadableFrames.empty()) {
      for (const UnreadableFrame& frame : plan.unreadableFrames) names.push_back(frame.name);
      std::sort(names.begin(), names.end(),
                [](const std::string& a, const std::string& b) { return natural_order::numericLess(a, b); });
    }
    const std::vector<std::string> problems = SequenceIntegrityProblems(names, plan.prefix, startName);
    if (!problems.empty()) warnings.push_back(SequenceIntegrityLine(problems, plan.startFrame));
  }
  if (const std::optional<std::string> why = StartTimecodeProblem(plan)) {
    warnings.push_back(SequenceIntegrityLine({*why}, plan.startFrame));
  }
  if (const std::optional<std::string> note = SkippedDropFrameLabelNote(plan)) {
    warnings.push_back(SequenceIntegrityLine({*note}, plan.startFrame));
  }
  const MovieRate rate{plan.timeScale, plan.frameDuration, plan.rateRow, false};
  if (job.request.dropFrameTimecode && !plan.dropFrame) {
    warnings.push_back(SequenceIntegrityLine(
        {"the start timecode counts drop-frame (\";\"), which " + MovieRateText(rate) +
         " fps can't: it counts non-drop"},
        plan.startFrame));
  }
  if (plan.headerRate && !RatesAgree(*plan.headerRate, rate)) {
    warnings.push_back(SequenceIntegrityLine({"the first frame's header says " + HeaderRateText(*plan.headerRate) +
                                              " fps, but the movie is made at " + MovieRateText(rate) + " fps"},
                                             plan.startFrame));
  }
  return warnings;
}

}  // namespace

std::string MoviePathFor(const std::string& startFrame, const std::string& movieName,
                         const std::optional<std::string>& outputFolder) {
  const std::string folder = outputFolder ? *outputFolder : fs_services::deletingLastPathComponent(startFrame);
  std::string moviePath = fs_services::appendingPathComponent(folder, movieName);
  moviePath = fs_services::deletingPathExtension(moviePath);
  moviePath += "_";
  return fs_services::appendingPathExtension(moviePath, "mov");
}

std::optional<SequencePlan> PlanSequence(const SequenceJob& job) {
  IdentifiedFrame start = IdentifyFrameFile(job.startFrame);
  if (!start.reader) return std::nullopt;

  SequencePlan plan;
  plan.startFrame = job.startFrame;
  plan.fileCode = start.fileCode;
  plan.referenceMovie = job.referenceMovie;
  plan.codec = job.codec;
  plan.sourceName = job.sourceName;
  plan.colorRange = static_cast<uint32_t>(job.colorRange);
  plan.reelNamed = job.request.reelNamed;
  plan.keepExistingMovie = job.request.keepExistingMovie;
  plan.flushOnlyToReplace = job.request.flushOnlyToReplace;
  plan.checksums = job.checksums;
  plan.moviePath = MoviePathFor(job.startFrame, job.movieName, job.outputFolder);

  const FrameSize size = start.reader->frameSize();
  plan.width = static_cast<int32_t>(size.width);
  plan.height = static_cast<int32_t>(size.height);
  plan.byteOrder = start.byteOrder.value_or(1);
  plan.flavour = start.reader->flavour();

  DiscoveredSequence found = DiscoverSequence(job.startFrame);
  plan.folder = std::move(found.folder);
  plan.prefix = std::move(found.prefix);
  plan.frames = std::move(found.frames);
  if (!plan.frames.empty()) plan.byteOrder = plan.frames.front().byteOrder;
  plan.firstFrame = 0;
  plan.endFrame = static_cast<int32_t>(plan.frames.size());
  if (job.request.asksFrameRange()) keepFrameNumberRange(plan, job.request);
  const int64_t low = job.request.firstFrameNumber.value_or(INT64_MIN);
  const int64_t high = job.request.lastFrameNumber.value_or(INT64_MAX);
  for (UnreadableFrame& frame : found.unreadable) {
    const std::optional<int64_t> number = FrameNumberOfName(frame.name);
    if (!job.request.asksFrameRange() || (number && *number >= low && *number <= high)) {
      plan.unreadableFrames.push_back(std::move(frame));
    }
  }

  if (start.fileCode == kDpxFrameFile) plan.startTimecode = start.reader->timecode();
  plan.headerRate = start.reader->headerFrameRate();
  start.reader->closeFile();
  start.reader.reset();

  // A timecode taken from a later frame would label every frame of the
  // movie wrongly, and a size taken from it would refuse the movie's own
  // first frame. Read again as it is now, the first frame's byte order wins
  // over discovery's (which may be of the list's front, outside the range).
  std::string firstPath;
  if (plan.firstFrame < plan.endFrame && plan.framePath(plan.firstFrame, firstPath)) {
    IdentifiedFrame first = IdentifyFrameFile(firstPath);
    if (first.byteOrder) plan.byteOrder = *first.byteOrder;
    if (first.reader) plan.headerRate = first.reader->headerFrameRate();
    if (plan.frames[static_cast<size_t>(plan.firstFrame)].name != fs_services::lastPathComponent(job.startFrame)) {
      plan.startTimecode = first.reader && first.fileCode == kDpxFrameFile ? first.reader->timecode() : kNoTimecode;
      if (first.reader) {
        const FrameSize firstSize = first.reader->frameSize();
        plan.width = static_cast<int32_t>(firstSize.width);
        plan.height = static_cast<int32_t>(firstSize.height);
        plan.flavour = first.reader->flavour();
      }
    }
    if (first.reader) first.reader->closeFile();
  }
  if (job.request.startTimecode) plan.startTimecode = *job.request.startTimecode;
  // 10-bit RGB words (packed ones once filled) go in the codec the job
  // chose; every other flavour has one codec that holds it.
  if (!FlavourRow(plan.flavour).tenBitWordExtensions) plan.codec = FlavourRow(plan.flavour).codec;
  if (plan.referenceMovie && !FlavourIsDirect(plan.flavour)) {
    // The samples of a reference movie are the frame files' own bytes,
    // which the codec would read wrongly.
    const PixelFlavourRow& flavour = FlavourRow(plan.flavour);
    const std::string codec{static_cast<char>(flavour.codec >> 24), static_cast<char>(flavour.codec >> 16),
                            static_cast<char>(flavour.codec >> 8), static_cast<char>(flavour.codec)};
    plan.refusalStatus = kReferenceRefusedErr;
    plan.refusal = std::string("its frames hold ") + flavour.name + ", which '" + codec +
                   "' holds only converted while copied; a reference movie points at the frames' own bytes. "
                   "Make a self-contained movie of them instead";
  }

  const std::optional<MovieRate> rate = askedRate(job, plan.headerRate, plan);
  // Refused, the plan still has a rate (the row's), though no movie is made at it.
  setRate(plan, rate.value_or(MovieRateOfRow(job.frameRateIndex)), job);
  if (!plan.refusal.empty()) return plan;

  // A range that keeps no frame gets no movie, and no warnings about it.
  if (plan.firstFrame < plan.endFrame || !job.request.asksFrameRange()) plan.warnings = warningsOf(plan, job);
  return plan;
}
