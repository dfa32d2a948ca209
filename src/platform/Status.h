// Every status this system answers, in one place: 0 success, negative
// failure. The memory, argument and I/O codes follow the classic file manager
// values, so a negative status reads the same way throughout the system; the
// movie codes are the movie toolbox's. kStatuses lists them with their
// meaning; README's status table is checked against it.
//
// A few small codes have one meaning per layer (-1 is "a frame no longer
// opens" from the translator and "no such extension" from the exported
// extension calls); each layer's are named for it.
#pragma once

#include <cstdint>

using OSErr = int16_t;  // status: 0 success, negative failure
using OSStatus = int32_t;

enum : OSErr {
  noErr = 0,
  // ---- Files and memory ----------------------------------------------------
  dskFulErr = -34,        // the disk is full
  ioErr = -36,            // a read or write failed
  eofErr = -39,           // a read reached the end of the file
  fnfErr = -43,           // no file at the path
  fBsyErr = -47,          // the file is in use as the movie's media data
  dupFNErr = -48,         // a file is at the path and may not be replaced
  paramErr = -50,         // a missing or impossible argument
  wrPermErr = -61,        // the file could not be opened for writing
  memFullErr = -108,      // memory could not be allocated
  nilHandleErr = -109,    // a handle without a block
  notAFileErr = -1302,    // the path names a folder, FIFO, socket or device, not a regular file
  // ---- Movie toolbox -------------------------------------------------------
  couldNotResolveDataRef = -2000,
  badImageDescription = -2001,
  invalidDataRef = -2005,
  invalidMedia = -2008,
  invalidTrack = -2009,
  invalidMovie = -2010,
  invalidTime = -2015,
  userDataItemNotFound = -2026,  // no user data item of that type, index and region
  badMovieFileErr = -2048,       // the file is not a movie this layer can read
  badDataRefIndex = -2050,       // a data reference index outside 1..65535
  internalQuickTimeError = -2096,
  // ---- Translator ----------------------------------------------------------
  kCantOpenFrameErr = -1,           // a frame file no longer opens as a frame file
  kNoFrameNameErr = -2,             // no file name for a frame index
  kMovieWouldReplaceFrameErr = -3,  // the movie path names one of the sequence's frame files
  kMovieNotWritten = 1,             // no movie writing was attempted (not a failure of its own)
  kMovieKeptErr = 2,                // a movie was already at the path and the job was asked to keep it
  kNoFramesInRangeErr = -4,         // none of the sequence's frames is numbered within the asked range
  kSequenceRefusedErr = -5,         // strict: the sequence has warnings, so no movie was written
  kNoHeaderRateErr = -6,            // the rate was to be the header's, and the first frame's header gives none usable
  kReferenceRefusedErr = -7,        // a reference movie of frames whose bytes the codec holds only converted
  // ---- Sample description extensions (exported calls) ---------------------
  kNoExtensionErr = -1,  // no extension of that type and index, or one already there
};

struct StatusInfo {
  OSErr code;
  const char* name;
  const char* meaning;
};

inline constexpr StatusInfo kStatuses[] = {
    {noErr, "noErr", "success"},
    {dskFulErr, "dskFulErr", "disk full"},
    {ioErr, "ioErr", "read or write failed"},
    {eofErr, "eofErr", "end of file reached while reading"},
    {fnfErr, "fnfErr", "no file at the path"},
    {fBsyErr, "fBsyErr", "the target is a file the movie reads its media data from"},
    {dupFNErr, "dupFNErr", "a file is at the path and was not to be replaced"},
    {paramErr, "paramErr", "missing or impossible argument"},
    {wrPermErr, "wrPermErr", "file can't be opened for writing"},
    {memFullErr, "memFullErr", "out of memory"},
    {nilHandleErr, "nilHandleErr", "handle without a block"},
    {notAFileErr, "notAFileErr", "the path names a folder, FIFO, socket or device, not a regular file"},
    {couldNotResolveDataRef, "couldNotResolveDataRef", "data reference can't be resolved to a file"},
    {badImageDescription, "badImageDescription", "bad image (sample) description"},
    {invalidDataRef, "invalidDataRef", "invalid data reference"},
    {invalidMedia, "invalidMedia", "invalid media"},
    {invalidTrack, "invalidTrack", "invalid track"},
    {invalidMovie, "invalidMovie", "invalid movie"},
    {invalidTime, "invalidTime", "time outside the media"},
    {userDataItemNotFound, "userDataItemNotFound", "no user data item of that type, index and region"},
    {badMovieFileErr, "badMovieFileErr", "not a movie this toolbox can read"},
    {badDataRefIndex, "badDataRefIndex", "data reference index outside 1-65535"},
    {internalQuickTimeError, "internalQuickTimeError", "internal error (a layout that does not settle)"},
    {kCantOpenFrameErr, "kCantOpenFrameErr", "translator: a frame no longer opens"},
    {kNoFrameNameErr, "kNoFrameNameErr", "translator: no name for a frame index"},
    {kMovieWouldReplaceFrameErr, "kMovieWouldReplaceFrameErr",
     "translator: the movie would overwrite one of its own frames"},
    {kMovieNotWritten, "kMovieNotWritten", "translator: no movie writing was attempted"},
    {kMovieKeptErr, "kMovieKeptErr", "translator: a movie already at the path was kept, as asked"},
    {kNoFramesInRangeErr, "kNoFramesInRangeErr", "translator: no frame is numbered within the range asked for"},
    {kSequenceRefusedErr, "kSequenceRefusedErr", "translator: strict: the sequence has warnings, no movie written"},
    {kNoHeaderRateErr, "kNoHeaderRateErr",
     "translator: the rate was to be the first frame header's, and the header gives none usable"},
    {kReferenceRefusedErr, "kReferenceRefusedErr",
     "translator: the frames' bytes must be converted, so no reference movie can point at them"},
    {kNoExtensionErr, "kNoExtensionErr", "extension calls: no extension of that type and index"},
};
