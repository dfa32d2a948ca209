// Arbitrary bytes as a checksum manifest: parsed, and whatever parses is
// written out again and must read back as the same frames.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "translator/FrameManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string problem;
  const auto manifest = fixity::parseManifest(text, fixity::DigestAlgorithm::md5, &problem);
  if (!manifest) return 0;
  const auto again = fixity::parseManifest(fixity::formatManifest(*manifest), std::nullopt, &problem);
  if (!again || again->entries.size() != manifest->entries.size() || again->algorithm != manifest->algorithm) std::abort();
  for (size_t i = 0; i < manifest->entries.size(); ++i) {
    const auto& a = manifest->entries[i];
    const auto& b = again->entries[i];
    if (a.checksum != b.checksum || a.frameNumber != b.frameNumber || a.fileName != b.fileName) std::abort();
  }
  return 0;
}
