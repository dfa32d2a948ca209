#include "translator/SequencePlanning.h"


#include "platform/FileSystem.h"
#include "translator/FrameIdentification.h"
#include "translator/FrameRateTable.h"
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

std::vector<std::string> warningsOf(const SequencePlan& plan) {
  std::vector<std::string> warnings;
  const std::string startName = fs_services::lastPathComponent(plan.startFrame);
  if (plan.firstFrame < plan.endFrame) {
    // Only the frames the movie takes: a gap outside --in/--out loses nothing.
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(plan.frameCount()));
    for (int32_t i = plan.firstFrame; i < plan.endFrame; ++i) names.push_back(plan.frames[static_cast<size_t>(i)].name);
    const std::vector<std::string> problems = SequenceIntegrityProblems(names, plan.prefix, startName);
    if (!problems.empty()) warnings.push_back(SequenceIntegrityLine(problems, plan.prefix, startName));
  }
  if (const std::optional<std::string> why = StartTimecodeProblem(plan)) {
    warnings.push_back(SequenceIntegrityLine({*why}, plan.prefix, startName));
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
  plan.rateRow = FrameRateRowOf(job.frameRateIndex);
  const FrameRateRow& rate = kFrameRates[static_cast<size_t>(plan.rateRow)];
  plan.timeScale = rate.timeScale;
  plan.frameDuration = rate.frameDuration;
  plan.dropFrame = rate.dropFrame || job.request.dropFrameTimecode;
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

  if (start.fileCode == kDpxFrameFile) plan.startTimecode = start.reader->timecode();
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
  // 10-bit RGB words go in the codec the job chose; every other flavour
  // has one codec that holds it.
  if (plan.flavour != PixelFlavour::rgb10Filled) plan.codec = FlavourRow(plan.flavour).codec;

  // A range that keeps no frame gets no movie, and no warnings about it.
  if (plan.firstFrame < plan.endFrame || !job.request.asksFrameRange()) plan.warnings = warningsOf(plan);
  return plan;
}
