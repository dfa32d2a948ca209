// The movie header atom ('moov') read into the movie's records, from a file
// or from bytes in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include "toolbox/MovieModel.h"

// Limits that keep a damaged or hostile file from steering the reader into
// unbounded work or memory. Samples of one media when the size table is
// absent (every sample the same size): nothing in the file backs such a
// count, so it is capped. 2^21 frames last over 23 hours at 25 frames a
// second, and walking them frame by frame (as opening a movie does) takes
// well under a second.
constexpr uint64_t kMaxSamplesPerMedia = uint64_t{1} << 21;
// Largest movie header accepted (compressed headers included, inflated).
constexpr uint64_t kMaxMovieHeaderBytes = uint64_t{256} << 20;

// Parses a movie file into a new movie; every size is checked against its
// parent, nothing is allocated from a size that the file does not back.
OSErr ParseMovieFile(const std::string& path, std::unique_ptr<MovieRecord>* outMovie);
// The same from the bytes of a whole movie file held in memory (the movie
// has no file path); name stands for the file in messages.
OSErr ParseMovieBytes(const uint8_t* data, size_t size, const std::string& name,
                      std::unique_ptr<MovieRecord>* outMovie);
