// convertPaths and convertSequence: the action run on the caller's paths,
// with the caller's callbacks as its host.
#include "seq2mov/Convert.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "action/ConversionAction.h"
#include "platform/Digest.h"
#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/OutputFile.h"
#include "platform/Status.h"
#include "translator/FrameManifest.h"

namespace seq2mov {

namespace {

ConvertResult resultOf(const SequenceOutcome& s) {
  ConvertResult r;
  r.status = OutcomeStatus(s);
  r.startFrame = s.startFrame;
  r.moviePath = s.moviePath.value_or("");
  r.framesFound = s.framesFound;
  r.framesInMovie = std::max(s.framesInMovie, 0);
  r.kept = s.kept;
  r.stopped = s.canceled;
  r.listed = s.listed();
  r.manifestPath = s.manifestPath.value_or("");
  r.warnings = s.warnings;
  // A manifest of an earlier run is left to the user, but it describes a
  // movie that is gone: verify would call the new one damaged.
  if (!s.kept && s.moviePath && s.framesInMovie >= 0) {
    for (const fixity::DigestAlgorithm kind : {fixity::DigestAlgorithm::md5, fixity::DigestAlgorithm::xxh128}) {
      const std::string old = fixity::manifestPathForMovie(*s.moviePath, kind);
      if (old != r.manifestPath && fs_services::fileExistsAtPath(old)) r.staleManifests.push_back(old);
    }
  }
  return r;
}

// A path as the action takes it: full, or why it can't be used.
std::optional<std::string> usablePath(const std::string& p, ConversionReport& report) {
  if (p.empty()) {
    // An empty path would name the working folder.
    report.unusablePaths.push_back({p, "empty path"});
    return std::nullopt;
  }
  int err = 0;
  std::optional<std::string> full = fs_services::checkedAbsolutePath(p, &err);
  if (!full) report.unusablePaths.push_back({p, fileio::errnoText(err)});
  return full;
}

// The action run with the caller's callbacks; run starts it on the paths.
ConversionReport runAction(ConversionReport report, const ConvertCallbacks& callbacks,
                           const std::function<void(ConversionAction&)>& run) {
  ConversionAction action;
  action.initWithDefinition(ConversionAction::definition(), false);
  action.setStopRequest(callbacks.stop);
  if (callbacks.progress) {
    action.setFrameProgressObserver([&action, &callbacks](const FrameProgress& p) {
      if (!callbacks.progress(p) && !p.finished) action.stop();
    });
  }
  if (callbacks.runProgress) action.setRunProgressObserver(callbacks.runProgress);
  if (callbacks.sequenceFinished) {
    action.setSequenceHandler([&callbacks](const SequenceOutcome& s) { callbacks.sequenceFinished(resultOf(s)); });
  }
  run(action);

  const RunReport& ran = action.lastRunReport();
  for (size_t i = 0; i < ran.inputsWithoutSequence.size(); ++i) {
    report.withoutSequence.push_back(
        {ran.inputsWithoutSequence[i], i < ran.whyNoSequence.size() ? ran.whyNoSequence[i] : ""});
  }
  for (const UnreadablePath& p : ran.pathsTooLong) report.unusablePaths.push_back({p.path, p.reason});
  for (const SequenceOutcome& s : ran.sequences) report.sequences.push_back(resultOf(s));
  report.sequencesNotStarted = ran.sequencesNotStarted;
  report.stopped = ran.stopped;
  return report;
}

}  // namespace

ConversionReport convertPaths(const std::vector<std::string>& paths, const ConvertOptions& options,
                              const ConvertCallbacks& callbacks) {
  ConversionReport report;
  report.status = validate(options);
  if (!report.status) return report;
  // Every line this call logs, on this thread and on those working for it,
  // goes to its own log.
  std::optional<ThreadLogRoute> route;
  if (callbacks.log) route.emplace(std::make_shared<const LogRoute>(callbacks.log));

  // The action names movies from full paths, as a workflow host hands them;
  // a path that can't be made one is refused rather than converted under a
  // relative name.
  std::vector<std::string> full;
  for (const std::string& p : paths) {
    if (std::optional<std::string> f = usablePath(p, report)) full.push_back(std::move(*f));
  }
  if (full.empty()) return report;
  return runAction(std::move(report), callbacks,
                   [&full, &options](ConversionAction& action) { (void)action.run(full, options); });
}

ConversionReport convertPaths(const PathSource& nextPath, const ConvertOptions& options,
                              const ConvertCallbacks& callbacks) {
  ConversionReport report;
  report.status = validate(options);
  if (!report.status || !nextPath) return report;
  std::optional<ThreadLogRoute> route;
  if (callbacks.log) route.emplace(std::make_shared<const LogRoute>(callbacks.log));
  // The action calls the source one call at a time; the unusable paths
  // are noted then, and read only once it has ended.
  std::vector<UnusablePath> unusable;
  const ConversionAction::PathSource source = [&nextPath, &unusable](std::string& path) {
    for (;;) {
      std::string p;
      if (!nextPath(p)) return false;
      ConversionReport refused;
      if (std::optional<std::string> full = usablePath(p, refused)) {
        path = std::move(*full);
        return true;
      }
      unusable.push_back(std::move(refused.unusablePaths.front()));
    }
  };
  report = runAction(std::move(report), callbacks,
                     [&source, &options](ConversionAction& action) { (void)action.run(source, options); });
  report.unusablePaths = std::move(unusable);
  return report;
}

ConvertResult convertSequence(const std::string& startFrame, const ConvertOptions& options,
                              const ProgressCallback& progress) {
  ConvertOptions one = options;
  one.searchSubfolders = false;
  ConvertCallbacks callbacks;
  callbacks.progress = progress;
  ConversionReport report = convertPaths({startFrame}, one, callbacks);
  if (!report.sequences.empty()) return std::move(report.sequences.front());
  ConvertResult result;
  result.startFrame = startFrame;
  if (!report.status) {
    result.status = std::move(report.status);
  } else if (!report.unusablePaths.empty()) {
    result.status = {paramErr, "can't use " + startFrame + ": " + report.unusablePaths.front().reason};
  } else {
    const std::string why = report.withoutSequence.empty() ? "" : report.withoutSequence.front().reason;
    result.status = {fnfErr, NoSequence{startFrame, why}.message()};
  }
  return result;
}

void setLogHandler(std::function<void(const std::string& line)> handler) { SetLogSink(std::move(handler)); }

void discardUnfinishedOutputs() noexcept {
  try {
    fs_services::OutputFile::discardAllUnfinished();
  } catch (...) {
    // Nothing is left to do for a program that ends now.
  }
}

}  // namespace seq2mov
