// Checksums and verification through the public interface: a manifest
// beside the movie, a movie that verifies, and one that names the frame it
// no longer matches.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "seq2mov/seq2mov.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using testsupport::TempDir;

TEST(PublicApi, ChecksumsWhileConvertingAndVerifyingAfterwards) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s.", 4);
  seq2mov::ConvertOptions o;
  o.reference = true;
  o.checksums = seq2mov::Checksum::xxh128;
  const seq2mov::ConvertResult r = seq2mov::convertSequence(frames[0], o);
  ASSERT_TRUE(r.status.ok()) << r.status.message;
  EXPECT_EQ(r.manifestPath, r.moviePath + ".xxh128");
  EXPECT_TRUE(std::filesystem::is_regular_file(r.manifestPath));

  seq2mov::VerifyResult v;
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

  EXPECT_FALSE(v.manifestOlderThanMovie);

  // The movie made again without checksums: the manifest left beside it is
  // the earlier movie's, and the result says so.
  o.checksums.reset();
  ASSERT_TRUE(seq2mov::convertSequence(frames[0], o).status.ok());
  s = seq2mov::verifyMovie(r.moviePath, {}, v);
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(v.manifestOlderThanMovie);
  EXPECT_NE(s.message.find("the manifest " + r.manifestPath + " is older than the movie"), std::string::npos)
      << s.message;

  s = seq2mov::verifyMovie(dir.file("none.mov"), {}, v);
  EXPECT_FALSE(s.ok());
}
