// The movie header atom ('moov') made from the movie's records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "toolbox/MovieModel.h"

// Serialises the movie as a complete 'moov' atom. storagePath is the file the
// atom will live in, for self references and relative alias levels.
std::vector<uint8_t> BuildMovieAtom(const MovieRecord& movie, const std::string& storagePath);
