// Copies of a movie: its records cloned, and the files it reads.
#pragma once

#include <memory>
#include <string>
#include "toolbox/MovieModel.h"

// A deep copy of a movie's description (tracks, media, tables, pending
// sample bytes); the copy has no storage.
std::unique_ptr<MovieRecord> CloneMovie(const MovieRecord& movie);

// True when the file at path is the movie's own file or a file any of its
// media's data references name.
bool MovieUsesFile(const MovieRecord& movie, const std::string& path);
