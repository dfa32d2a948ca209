/*
 * Ties the public Errc numbers to the library's internal status codes at compile time, and lets
 * std::error_code users turn such a number into text. A code passes through unchanged: the
 * assertions prove that both sides use the same value, so message() can look it up in kStatuses
 * without a translation table. errorCategory() hands out the one Category object that does this.
 */
#include "seq2mov/Status.h"

#include <string>

#include "platform/Status.h"

namespace seq2mov {

// The public names stand for the statuses the library answers, value for value.
static_assert(static_cast<int>(Errc::failed) == kCantOpenFrameErr);
// Renumbering either side stops the build here. That matters because other code puts raw toolbox
// codes and cast Errc values into the same status field, where only the number tells them apart.
static_assert(static_cast<int>(Errc::noFrameName) == kNoFrameNameErr);
static_assert(static_cast<int>(Errc::movieWouldReplaceFrame) == kMovieWouldReplaceFrameErr);
static_assert(static_cast<int>(Errc::noFramesInRange) == kNoFramesInRangeErr);
static_assert(static_cast<int>(Errc::sequenceRefused) == kSequenceRefusedErr);
static_assert(static_cast<int>(Errc::noHeaderRate) == kNoHeaderRateErr);
static_assert(static_cast<int>(Errc::referenceRefused) == kReferenceRefusedErr);
static_assert(static_cast<int>(Errc::diskFull) == dskFulErr);
static_assert(static_cast<int>(Errc::ioError) == ioErr);
static_assert(static_cast<int>(Errc::endOfFile) == eofErr);
static_assert(static_cast<int>(Errc::fileNotFound) == fnfErr);
static_assert(static_cast<int>(Errc::fileBusy) == fBsyErr);
static_assert(static_cast<int>(Errc::fileExists) == dupFNErr);
static_assert(static_cast<int>(Errc::badArgument) == paramErr);
static_assert(static_cast<int>(Errc::noWritePermission) == wrPermErr);
static_assert(static_cast<int>(Errc::outOfMemory) == memFullErr);
static_assert(static_cast<int>(Errc::nilHandle) == nilHandleErr);
static_assert(static_cast<int>(Errc::notAFile) == notAFileErr);
static_assert(static_cast<int>(Errc::unresolvedDataRef) == couldNotResolveDataRef);
static_assert(static_cast<int>(Errc::badImageDescription) == badImageDescription);
static_assert(static_cast<int>(Errc::invalidDataRef) == invalidDataRef);
static_assert(static_cast<int>(Errc::invalidMedia) == invalidMedia);
static_assert(static_cast<int>(Errc::invalidTrack) == invalidTrack);
static_assert(static_cast<int>(Errc::invalidMovie) == invalidMovie);
static_assert(static_cast<int>(Errc::invalidTime) == invalidTime);
static_assert(static_cast<int>(Errc::userDataItemNotFound) == userDataItemNotFound);
static_assert(static_cast<int>(Errc::notAMovie) == badMovieFileErr);
static_assert(static_cast<int>(Errc::badDataRefIndex) == badDataRefIndex);
static_assert(static_cast<int>(Errc::internalError) == internalQuickTimeError);

namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "seq2mov"; }
  std::string message(int code) const override {
    // failed has the same number as kCantOpenFrameErr, so it is answered before the table is
    // searched; otherwise an entry with that code would give its narrower meaning to a general
    // failure.
    if (code == static_cast<int>(Errc::failed)) return "failed";
    for (const StatusInfo& s : kStatuses) {
      // The first entry with the code wins.
      if (s.code == code) return s.meaning;
    }
    // A code with no entry still gives a usable text that keeps its number.
    return "status " + std::to_string(code);
  }
};

}  // namespace

const std::error_category& errorCategory() noexcept {
  // Error categories compare by address, so every caller must get this same object. It is built on
  // the first call, which the language makes safe across threads.
  static const Category category;
  return category;
}

}  // namespace seq2mov
