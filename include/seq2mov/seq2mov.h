// The seq2mov library: wraps DPX and Cineon frame sequences into QuickTime
// movies without re-encoding; inspects, saves, flattens and verifies movies,
// and writes previews of frame files.
//
//   #include <seq2mov/seq2mov.h>
//   seq2mov::ConvertOptions options;
//   options.frameRate = seq2mov::FrameRate::Fps25;
//   options.searchSubfolders = true;
//   for (const seq2mov::ConvertResult& r : seq2mov::convertPaths({"/scans"}, options).sequences) {
//     if (!r.status) std::cerr << r.status.message << "\n";
//   }
//
// Build with pkg-config (`pkg-config --cflags --libs seq2mov`) or CMake
// (`find_package(seq2mov)`, then link `seq2mov::seq2mov`). Two conversions
// may run at once on two threads (see Convert.h).
#pragma once

#include <string>

#include "seq2mov/Convert.h"
#include "seq2mov/ConvertOptions.h"
#include "seq2mov/Inspect.h"
#include "seq2mov/Movie.h"
#include "seq2mov/Preview.h"
#include "seq2mov/Progress.h"
#include "seq2mov/Sequences.h"
#include "seq2mov/Status.h"
#include "seq2mov/Verify.h"

namespace seq2mov {

// The library's version, "MAJOR.MINOR.PATCH".
SEQ2MOV_API std::string version();

}  // namespace seq2mov
