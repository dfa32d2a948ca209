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
// (`find_package(seq2mov)`, then link `seq2mov::seq2mov`).
//
// Threads: the calls may run on several threads at once (convertPaths,
// convertSequence, findSequences, inspectMovie, verifyMovie, writePreview,
// version, and Movie objects), as long as no two of them write the same
// file: conversions at once make different movies (different movie paths),
// previews different PNG files, and Movie's save, flatten and
// addTimecodeTrack each their own file, none of them one that another call
// is reading. Movies and frames may be read by any number of calls at once,
// the same ones among them. Each call keeps its state to itself: its result,
// its status and its warnings are its own, and its callbacks (ConvertCallbacks,
// a ProgressCallback) are called for it alone, one at a time: progress on
// the thread converting the sequence (the calling thread, or with jobs one
// of the call's own threads), and log with the lines of that call's work
// only, from whichever of its threads. A Movie object is used by one thread
// at a time, and an object passed to a call (a MovieInfo, a VerifyResult)
// is the call's until it returns.
// The log handler (setLogHandler) is process-wide: it receives the lines of
// every call without a log callback of its own, on every thread, one line at
// a time (never two at once), so the lines of calls running at once come
// interleaved. It may be replaced while calls run; once setLogHandler
// returns, the previous handler is no longer called. A handler must not call
// setLogHandler itself.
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
