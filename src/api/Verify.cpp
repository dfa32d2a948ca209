/*
 * Runs a movie verification through the fixity layer, restates its report in the public result and
 * turns that into a Status. The result is filled before it is judged, so a caller told of a
 * mismatch still has the counts and problems. verifySummary builds the sentence that a mismatch
 * carries as its message.
 */
#include "seq2mov/Verify.h"

#include "inspection/MovieVerification.h"
#include "platform/FileSystem.h"

namespace seq2mov {

namespace {

std::string framesVerified(int64_t n) { return std::to_string(n) + (n == 1 ? " frame verified" : " frames verified"); }

}  // namespace

std::string verifySummary(const VerifyResult& r) {
  if (!r.failure.empty()) return {};
  // At least one frame is required, so an empty movie reads "0 of 0 frames verified". Ten good
  // frames out of ten read "10 frames verified"; nine read "9 of 10 frames verified".
  const bool framesMatch = r.problems.empty() && r.frames > 0 && r.verified == r.frames;
  std::string text = framesMatch ? framesVerified(r.verified) : std::to_string(r.verified) + " of " + framesVerified(r.frames);
  if (r.complete == false && r.sequenceFrameCount) {
    text += "; the movie holds " + std::to_string(r.samples) + " of the sequence's " +
            std::to_string(*r.sequenceFrameCount) + " frames (it was stopped part way)";
  }
  // The basis is held as text, so it is compared with the output of the same function that
  // verifyMovie stored it from.
  if (r.basis == fixity::verifyBasisName(fixity::VerifyBasis::references)) {
    text += " (against the frame files the movie names; no checksums recorded)";
  }
  if (r.basis == fixity::verifyBasisName(fixity::VerifyBasis::manifest) && r.manifestOlderThanMovie) {
    text += "; the manifest " + r.manifest.value_or("") +
            " is older than the movie: it may describe a movie this one replaced, not damage";
  }
  return text;
}

Status verifyMovie(const std::string& path, const VerifyOptions& options, VerifyResult& result) {
  // Clears what a reused result may hold from an earlier call.
  result = VerifyResult{};
  fixity::VerifyRequest request;
  request.moviePath = fs_services::absolutePath(path);
  if (options.manifest) request.manifestPath = fs_services::absolutePath(*options.manifest);
  if (options.framesFolder) request.framesFolder = fs_services::absolutePath(*options.framesFolder);
  request.progress = options.progress;
  const fixity::VerifyReport report = fixity::VerifyMovie(request);
  result.movie = report.moviePath;
  result.basis = fixity::verifyBasisName(report.basis);
  result.manifest = report.manifestPath;
  result.framesFolder = report.framesFolder;
  if (report.algorithm) result.checksum = digestAlgorithmName(*report.algorithm);
  result.isReference = report.isReference;
  result.samples = report.samples;
  result.frames = report.frames;
  result.verified = report.verified;
  for (const fixity::FrameProblem& p : report.problems) result.problems.push_back({p.frame, p.sample, p.fileName, p.problem});
  result.failure = report.failure;
  result.sequenceFrameCount = report.sequenceFrames;
  result.complete = report.complete;
  result.allMatch = report.allMatch();
  result.manifestOlderThanMovie = report.manifestOlderThanMovie;
  // Tested before allMatch because verifySummary gives empty text for a failed run; the message
  // would otherwise end after the movie's name.
  if (!result.failure.empty()) return {static_cast<int>(Errc::failed), result.failure};
  if (!result.allMatch) return {static_cast<int>(Errc::failed), result.movie + ": " + verifySummary(result)};
  return {};
}

}  // namespace seq2mov
