// Which sample descriptions count as of a frame file, and what a file that
// is no frame, or a frame cut short, is to them.
#include <fcntl.h>

#include "TranslatorTestSupport.h"
#include "platform/FileIO.h"
#include "support/StoredDescription.h"
#include "translator/ReferencedFrames.h"

namespace translator_test {
namespace {

using Verdict = ReferencedFrameAnswer::Verdict;

std::vector<uint8_t> description(const std::string& codec, uint16_t depth, bool ours, bool byteOrderExtension) {
  StoredDescriptionLayout layout;
  layout.codec = codec;
  layout.width = 64;
  layout.height = 48;
  if (byteOrderExtension) layout.extensions.emplace_back("DpxE", be32(1));
  std::vector<uint8_t> d = storedDescriptionBytes(layout);
  const std::string vendor = ours ? "ZemV" : "elsw";
  std::copy(vendor.begin(), vendor.end(), d.begin() + 20);
  d[82] = static_cast<uint8_t>(depth >> 8);
  d[83] = static_cast<uint8_t>(depth);
  return d;
}

TEST(ReferencedFrames, OnlyThisProgramsDescriptionsOfFramesReferencedWhereTheyLieAreChecked) {
  TempDir dir;
  const std::string text = dir.file("notes.txt");
  writeFile(text, std::vector<uint8_t>(30000, 't'));
  // A frame file cut short to less than its header: the sample's read says so.
  std::vector<uint8_t> cut = {'S', 'D', 'P', 'X'};
  cut.resize(100, 0);
  const std::string shortFrame = dir.file("short.dpx");
  writeFile(shortFrame, cut);
  struct Case {
    const char* what;
    std::vector<uint8_t> description;
    const std::string& file;
    Verdict verdict;
  };
  const Case cases[] = {
      {"ours, 16-bit RGB", description("b48r", 24, true, false), text, Verdict::notAFrameFile},
      {"ours, 8-bit grey", description("raw ", 40, true, false), text, Verdict::notAFrameFile},
      {"ours, 8-bit 4:2:2", description("2vuy", 24, true, false), text, Verdict::notAFrameFile},
      {"ours, 10-bit RGB", description("R10k", 24, true, true), text, Verdict::notAFrameFile},
      {"another's, with the byte-order extension", description("R10k", 24, false, true), text, Verdict::notAFrameFile},
      {"another's, 16-bit RGB", description("b48r", 24, false, false), text, Verdict::notAFrameDescription},
      // Converted while copied: only ever in the movie's own file.
      {"ours, 16-bit ARGB", description("b64a", 32, true, false), text, Verdict::notAFrameDescription},
      {"ours, 10-bit 4:2:2", description("v210", 24, true, false), text, Verdict::notAFrameDescription},
      {"ours, a frame cut short", description("b48r", 24, true, false), shortFrame, Verdict::theFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fileio::OpenedFile file = fileio::openForReading(c.file);
    ASSERT_TRUE(file);
    EXPECT_EQ(CheckReferencedFrame(c.description, file.fd.get(), c.file, 1664, 18432).verdict, c.verdict);
  }
  // The cut-short file whose bytes would hold the sample is none.
  const fileio::OpenedFile file = fileio::openForReading(shortFrame);
  EXPECT_EQ(CheckReferencedFrame(description("b48r", 24, true, false), file.fd.get(), shortFrame, 10, 20).verdict,
            Verdict::notAFrameFile);
}

}  // namespace
}  // namespace translator_test
