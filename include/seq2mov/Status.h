// How a call of the seq2mov library ended: a code (0 for success, else one
// of the statuses Errc names) and a message naming the cause, for people.
// Errc works with std::error_code:
//
//   seq2mov::Status s = seq2mov::inspectMovie(path, info);
//   if (s.errorCode() == seq2mov::Errc::fileNotFound) ...
#pragma once

#include <string>
#include <system_error>

#include "seq2mov/Export.h"

namespace seq2mov {

// Every status the library answers. The file, memory and movie values are
// those of the classic movie toolbox, so a number from a log or an older
// caller means the same here.
enum class Errc : int {
  ok = 0,
  // The call failed for the reason its message gives, with no status more
  // precise than that (a frame that no longer opens, a stopped conversion,
  // a manifest not written).
  failed = -1,
  noFrameName = -2,             // no file name for a frame of the sequence
  movieWouldReplaceFrame = -3,  // the movie's path names one of the sequence's own frame files
  noFramesInRange = -4,         // no frame is numbered within the range asked for
  sequenceRefused = -5,         // strict: the sequence has warnings, so no movie was made
  noHeaderRate = -6,            // rateFromHeader: the first frame's header gives no rate (or one outside 1-120)
  referenceRefused = -7,        // a reference movie can't point at frames whose bytes need converting
  diskFull = -34,
  ioError = -36,                // a read or write failed
  endOfFile = -39,              // a read reached the end of a file
  fileNotFound = -43,           // no file at the path
  fileBusy = -47,               // the file is one the movie reads its media data from
  fileExists = -48,             // a file is at the path and was not to be replaced
  badArgument = -50,            // a missing or impossible argument or option
  noWritePermission = -61,      // a file can't be opened for writing
  outOfMemory = -108,
  nilHandle = -109,
  notAFile = -1302,             // a folder, FIFO, socket or device where a regular file belongs
  unresolvedDataRef = -2000,    // a data reference that does not lead to a file
  badImageDescription = -2001,
  invalidDataRef = -2005,
  invalidMedia = -2008,
  invalidTrack = -2009,         // e.g. the movie has no video track
  invalidMovie = -2010,
  invalidTime = -2015,
  userDataItemNotFound = -2026,
  notAMovie = -2048,            // the file is not a movie this library can read
  badDataRefIndex = -2050,      // more frame files than a reference movie can name (65,535)
  internalError = -2096,
};

// The category of Errc values: name() "seq2mov", message() the status's meaning.
SEQ2MOV_API const std::error_category& errorCategory() noexcept;

inline std::error_code make_error_code(Errc e) noexcept { return {static_cast<int>(e), errorCategory()}; }

struct Status {
  int code = 0;
  std::string message;

  bool ok() const { return code == 0; }
  explicit operator bool() const { return ok(); }
  Errc error() const { return static_cast<Errc>(code); }
  std::error_code errorCode() const { return make_error_code(error()); }
};

}  // namespace seq2mov

namespace std {
template <>
struct is_error_code_enum<seq2mov::Errc> : true_type {};
}  // namespace std
