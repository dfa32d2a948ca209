// Arbitrary bytes as a Cineon frame file, read in both byte orders.
#include "FrameFuzzing.h"
#include "readers/CineonFrameReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::silenceLog();
  const std::string& path = fuzzing::inputPath("cineon-reader-fuzz");
  if (!fuzzing::storeInput(path, data, size)) return 0;
  fuzzing::exercise<CineonFrameReader>(path, true, size);
  fuzzing::exercise<CineonFrameReader>(path, false, size);
  return 0;
}
