// Checksums and verification through the public interface: a manifest
// beside the movie, a movie that verifies, and one that names the frame it
// no longer matches.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "seq2mov/seq2mov.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"
#include "support/TempDir.h"

using testsupport::TempDir;

// Follows one reference movie through three states: unchanged, with a frame file replaced, and
// made again while the old manifest stays behind. Each step builds on the files the one before
// left.
TEST(PublicApi, ChecksumsWhileConvertingAndVerifyingAfterwards) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s.", 4);
  seq2mov::ConvertOptions o;
  // A reference movie names its frame files, so a file changed later affects the verification
  // without the movie being touched.
  o.reference = true;
  o.checksums = seq2mov::Checksum::xxh128;
  const seq2mov::ConvertResult r = seq2mov::convertSequence(frames[0], o);
  ASSERT_TRUE(r.status.ok()) << r.status.message;
  EXPECT_EQ(r.manifestPath, r.moviePath + ".xxh128");
  EXPECT_TRUE(std::filesystem::is_regular_file(r.manifestPath));

  seq2mov::VerifyResult v;
  // Empty options are enough: the manifest is found beside the movie by its name, the movie's path
  // plus the checksum's extension.
  seq2mov::Status s = seq2mov::verifyMovie(r.moviePath, {}, v);
  EXPECT_TRUE(s.ok()) << s.message;
  EXPECT_EQ(v.basis, "manifest");
  EXPECT_EQ(v.manifest, r.manifestPath);
  EXPECT_EQ(v.verified, 4);

  // A frame file replaced by another frame's pixels.
  std::filesystem::copy_file(frames[0], frames[2], std::filesystem::copy_options::overwrite_existing);
  s = seq2mov::verifyMovie(r.moviePath, {}, v);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message.find("3 of 4 frames verified"), std::string::npos) << s.message;
  ASSERT_EQ(v.problems.size(), 1u);
  EXPECT_EQ(v.problems[0].frame, 3);
  EXPECT_EQ(v.problems[0].sample, 3);
  EXPECT_EQ(v.problems[0].problem, "checksum differs");

  // The age compared is the movie's, not the frames': a newer frame file leaves this false.
  EXPECT_FALSE(v.manifestOlderThanMovie);

  // The movie made again without checksums: the manifest left beside it is
  // the earlier movie's, and the result says so.
  o.checksums.reset();
  // This writes the movie again at the same path and leaves the manifest alone. Frame 3 is still
  // the copy of frame 1, so its recorded checksum does not match either.
  ASSERT_TRUE(seq2mov::convertSequence(frames[0], o).status.ok());
  s = seq2mov::verifyMovie(r.moviePath, {}, v);
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(v.manifestOlderThanMovie);
  EXPECT_NE(s.message.find("the manifest " + r.manifestPath + " is older than the movie"), std::string::npos)
      << s.message;

  s = seq2mov::verifyMovie(dir.file("none.mov"), {}, v);
  EXPECT_FALSE(s.ok());
}

namespace {

// Runs the built program and returns its standard output, with the exit status in status. Error
// output is dropped so that it cannot mix into the text or JSON compared. args goes to the shell
// as it is, so callers must quote their paths.
std::string runProgram(const std::string& args, int* status) {
  std::string out;
  *status = testsupport::run(testsupport::shellQuote(std::string(SEQ2MOV_BINARY_DIR) + "/seq2mov") + " " + args +
                                 " 2>/dev/null",
                             &out);
  return out;
}

}  // namespace

// What verify prints is the library's result: its JSON field by field, its
// summary line verifySummary's, for a reference movie checked against the
// files it names (with a frame file changed) and against a frames folder
// beside an older manifest.
TEST(PublicApi, VerifyResultIsWhatTheCommandShows) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s.", 5);
  seq2mov::ConvertOptions o;
  o.reference = true;
  const seq2mov::ConvertResult r = seq2mov::convertSequence(frames[0], o);
  ASSERT_TRUE(r.status.ok()) << r.status.message;
  // Removed only after the conversion, so the movie still names five files and frame 2 is reported
  // as missing.
  std::filesystem::remove(frames[1]);
  // A self-contained movie, and a folder of its frames with one changed.
  const auto others = testsupport::writeDpxSequence(dir.file("t"), "t.", 5);
  const seq2mov::ConvertResult self = seq2mov::convertSequence(others[0]);
  ASSERT_TRUE(self.status.ok()) << self.status.message;
  const auto copies = testsupport::writeDpxSequence(dir.file("copy"), "t.", 5);
  // The movie holds its own frames, so the change is made in a separate folder: file 3 there gets
  // frame 1's pixels, and frame 3 is the one that differs.
  std::filesystem::copy_file(copies[0], copies[2], std::filesystem::copy_options::overwrite_existing);

  // options and args must ask the same thing, one of the library and one of the program, or the
  // comparison means nothing. problems holds the lines the program prints ahead of its summary.
  struct Case {
    std::string movie;
    seq2mov::VerifyOptions options;
    std::string args;
    std::string problems;
    std::string summary;
  };
  seq2mov::VerifyOptions againstFolder;
  againstFolder.framesFolder = dir.file("copy");
  const Case cases[] = {
      {r.moviePath, {}, "", "frame 2: frame file missing\n",
       "4 of 5 frames verified (against the frame files the movie names; no checksums recorded)"},
      {self.moviePath, againstFolder, " --frames " + testsupport::shellQuote(dir.file("copy")),
       "frame 3: pixel data differ\n", "4 of 5 frames verified"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int64_t, int64_t>> progress;
    seq2mov::VerifyOptions options = c.options;
    options.progress = [&progress](int64_t done, int64_t total) { progress.emplace_back(done, total); };
    seq2mov::VerifyResult v;
    const seq2mov::Status s = seq2mov::verifyMovie(c.movie, options, v);
    EXPECT_FALSE(s.ok());
    // The status puts the movie's path before the summary, while verifySummary and the program's
    // text give it without.
    EXPECT_EQ(s.message, c.movie + ": " + c.summary);
    EXPECT_EQ(seq2mov::verifySummary(v), c.summary);
    // A frame that fails still counts as done, so there are five reports, from 1 of 5 to 5 of 5,
    // although only four frames verify.
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress.front(), (std::pair<int64_t, int64_t>{1, 5}));
    EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>{5, 5}));

    int status = 0;
    const std::string text = runProgram("verify " + testsupport::shellQuote(c.movie) + c.args, &status);
    // Frames that do not match give exit status 1, and the text must equal the problem lines plus
    // the summary exactly.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text, c.problems + c.summary + "\n");
    const nlohmann::json j =
        nlohmann::json::parse(runProgram("verify --json " + testsupport::shellQuote(c.movie) + c.args, &status));
    // A value the library leaves unset must appear in the JSON as null, neither left out nor
    // empty.
    const auto orNull = [](const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); };
    EXPECT_EQ(j["movie"], v.movie);
    EXPECT_EQ(j["basis"], v.basis);
    EXPECT_EQ(j["manifest"], orNull(v.manifest));
    EXPECT_EQ(j["framesFolder"], orNull(v.framesFolder));
    EXPECT_EQ(j["manifestOlderThanMovie"], v.manifestOlderThanMovie);
    EXPECT_EQ(j["checksum"], orNull(v.checksum));
    EXPECT_EQ(j["isReference"], v.isReference);
    EXPECT_EQ(j["samples"], v.samples);
    EXPECT_EQ(j["frames"], v.frames);
    EXPECT_EQ(j["verified"], v.verified);
    // Has to hold before the first problem is read from both sides below.
    ASSERT_EQ(j["problems"].size(), v.problems.size());
    EXPECT_EQ(j["problems"][0]["frame"], v.problems[0].frame);
    EXPECT_EQ(j["problems"][0]["sample"], v.problems[0].sample);
    EXPECT_EQ(j["problems"][0]["file"], v.problems[0].file);
    EXPECT_EQ(j["problems"][0]["problem"], v.problems[0].problem);
    // Differing frames are problems, not a failure: the check itself ran to its end, so this stays
    // null.
    EXPECT_TRUE(j["failure"].is_null());
    EXPECT_EQ(j["allMatch"], v.allMatch);
    EXPECT_EQ(v.isReference, c.movie == r.moviePath);
    EXPECT_FALSE(v.allMatch);
    EXPECT_EQ(v.movie, c.movie);
  }

  // Nothing to check against: the failure, and no summary.
  seq2mov::VerifyOptions noManifest;
  // The same movie with empty options was checked against its frame files above. Once a manifest
  // is named, its absence is a failure and those files are not used instead.
  noManifest.manifest = dir.file("none.md5");
  seq2mov::VerifyResult v;
  const seq2mov::Status s = seq2mov::verifyMovie(r.moviePath, noManifest, v);
  EXPECT_FALSE(s.ok());
  // With no check made there is no count to report: the message is the failure alone, without the
  // movie's path in front, and the summary is empty.
  EXPECT_EQ(s.message, v.failure);
  EXPECT_FALSE(v.failure.empty());
  EXPECT_EQ(seq2mov::verifySummary(v), "");
}
