// Arbitrary bytes as a DPX frame file, read in both byte orders.
#include "FrameFuzzing.h"
#include "readers/DpxFrameReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::silenceLog();
  const std::string& path = fuzzing::inputPath("dpx-reader-fuzz");
  if (!fuzzing::storeInput(path, data, size)) return 0;
  fuzzing::exercise<DpxFrameReader>(path, true, size);
  fuzzing::exercise<DpxFrameReader>(path, false, size);
  return 0;
}
