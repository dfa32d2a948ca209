// The record this system keeps in each movie it writes of the sequence the
// movie was made from: how many frames the sequence had and how many of them
// the movie holds. A movie stopped part way (a signal, Ctrl-C) says so in
// itself, so a later run, verify and inspect can tell it from a whole one;
// a movie made elsewhere has no record.
//
// Stored as one item of the movie's user data ('moov'/'udta'), of the type
// kSequenceCompletenessType, in the form of a user data text item: u32 size,
// the type, then one entry (u16 text length, u16 region 0, the text) whose
// text is ASCII "frames HELD of SEQUENCE" ("frames 124 of 400"). Other items
// of the user data are kept byte for byte. Save, flatten and an update in
// place write the user data back as read, so the record travels with the
// movie's header.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "toolbox/Toolbox.h"

inline constexpr OSType kSequenceCompletenessType = FourCC("S2mC");

struct SequenceCompleteness {
  int64_t sequenceFrames = 0;  // the frames of the sequence (within the in/out range asked for)
  int64_t framesInMovie = 0;   // of those, the ones the movie holds

  bool complete() const { return sequenceFrames > 0 && framesInMovie == sequenceFrames; }
};

// The user data bytes with the record set (an earlier one replaced, every
// other item kept as it was).
std::vector<uint8_t> WithSequenceCompleteness(const std::vector<uint8_t>& userData, const SequenceCompleteness& record);
// The record in user data bytes; none when there is none or it can't be read.
std::optional<SequenceCompleteness> FindSequenceCompleteness(const std::vector<uint8_t>& userData);

// The same on a movie's header.
void SetMovieSequenceCompleteness(Movie movie, const SequenceCompleteness& record);
std::optional<SequenceCompleteness> GetMovieSequenceCompleteness(Movie movie);

// What the file at path is, for a writer deciding whether a movie stopped part
// way may take its place: nothing there; a regular file holding a movie of
// this system that says it is not whole (its record); or anything else (a
// whole movie, a movie made elsewhere, a link, a file that is no movie).
enum class FileAtMoviePath { nothing, incompleteMovie, other };
FileAtMoviePath LookAtFileAtMoviePath(const std::string& path);
