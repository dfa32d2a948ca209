/*
 * Checks a movie's frames through fixity::VerifyMovie and turns its report into the library's
 * result and status. The result is filled before success is judged, so a failed check still hands
 * back its counts and the problem found with each frame.
 */
#include "seq2mov/Verify.h"

#include "inspection/MovieVerification.h"
#include "platform/FileSystem.h"

namespace seq2mov {

Status verifyMovie(const std::string& path, const VerifyOptions& options, VerifyResult& result) {
  result = VerifyResult{};
  fixity::VerifyRequest request;
  request.moviePath = fs_services::absolutePath(path);
  // Each optional path is passed on only when given; otherwise the request keeps its own default.
  if (options.manifest) request.manifestPath = fs_services::absolutePath(*options.manifest);
  if (options.framesFolder) request.framesFolder = fs_services::absolutePath(*options.framesFolder);
  const fixity::VerifyReport report = fixity::VerifyMovie(request);
  result.basis = fixity::verifyBasisName(report.basis);
  result.manifest = report.manifestPath.value_or("");
  result.samples = report.samples;
  result.frames = report.frames;
  result.verified = report.verified;
  // The manifest's age matters only when the frames were checked against it, so other bases leave
  // this false.
  result.manifestOlderThanMovie = report.basis == fixity::VerifyBasis::manifest && report.manifestOlderThanMovie;
  for (const fixity::FrameProblem& p : report.problems) result.problems.push_back({p.frame, p.sample, p.fileName, p.problem});
  // A failure of the check itself comes before the count, so its cause is reported rather than a
  // line such as "0 of 0 frames verified".
  if (!report.failure.empty()) return {-1, report.failure};
  if (!report.allMatch()) {
    return {-1, request.moviePath + ": " + std::to_string(report.verified) + " of " + std::to_string(report.frames) +
                    " frames verified" +
                    (result.manifestOlderThanMovie ? "; the manifest " + result.manifest +
                                                         " is older than the movie: it may describe a movie this "
                                                         "one replaced, not damage"
                                                   : std::string())};
  }
  return {};
}

}  // namespace seq2mov
