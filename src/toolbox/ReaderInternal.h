// Helpers shared by the reading side of the toolbox (parsing, sample access,
// timecode reading, saving). Nothing outside src/toolbox/ includes this.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolbox/MovieModel.h"

namespace reader_internal {

// Exact products of 64-bit times and time scales.
__extension__ typedef __int128 Int128;

// Limits that keep a damaged or hostile file from steering the reader into
// unbounded work or memory.
// Samples of one media when the size table is absent (every sample the same
// size): nothing in the file backs such a count, so it is capped. 2^21 frames
// last over 23 hours at 25 frames a second, and walking them frame by frame
// (as opening a movie does) takes well under a second.
constexpr uint64_t kMaxSamplesPerMedia = uint64_t{1} << 21;
// Largest movie header accepted (compressed headers included, inflated).
constexpr uint64_t kMaxMovieHeaderBytes = uint64_t{256} << 20;

// Reads the bytes of a located sample of a media: from the file of its data
// reference (the movie file for a self reference), or from the bytes kept in
// memory for samples not yet written. room(size) answers where they go (it
// may throw std::bad_alloc: memFullErr); it is asked only once the sample is
// known to lie wholly inside its file, so nothing is allocated before that.
// The bytes land there directly, without a copy between.
OSErr ReadSampleBytes(const MediaRecord& media, const SampleLocation& loc,
                      const std::function<uint8_t*(size_t size)>& room);

// A deep copy of a movie's description (tracks, media, tables, pending
// sample bytes); the copy has no storage.
std::unique_ptr<MovieRecord> CloneMovie(const MovieRecord& movie);

// noErr when every sample of the movie's media was read; otherwise logs why
// the movie can't be written to target without losing samples and answers
// invalidMedia. Checked before anything is written.
OSErr CheckAllSamplesRead(const MovieRecord& movie, const std::string& target);

// True when the file at path is the movie's own file or a file any of its
// media's data references name.
bool MovieUsesFile(const MovieRecord& movie, const std::string& path);

// Scans a file's top-level atoms for the first 'moov' and the last atom
// (sizes as stored: an atom's actual extent). Only these are kept, whatever
// the number of atoms, and the headers are read in blocks, so a file of
// millions of tiny atoms costs neither memory nor a read call per atom.
struct TopLevelAtom {
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t headerSize = 8;
};
struct TopLevelScan {
  std::optional<TopLevelAtom> moov;  // the first
  std::optional<TopLevelAtom> last;
};
// No value when a header could not be read; *status (if given) then says why
// (eofErr: the file ended before fileSize).
std::optional<TopLevelScan> ScanTopLevel(int fd, uint64_t fileSize, OSErr* status = nullptr);

}  // namespace reader_internal
