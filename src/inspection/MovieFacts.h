// What a movie is, in the public shape (seq2mov::MovieInfo) that inspect's
// text, its JSON and the library's callers all read: how its video is made,
// timing, timecode, tracks and, for a movie that refers to frame files,
// whether those files are there. Built on what MovieInspector read; nothing
// here measures a fact a second way.
#pragma once

#include <string>

#include "seq2mov/Inspect.h"

class MovieInspector;

// path is the movie's path as the caller gave it (MovieInfo::path).
seq2mov::MovieInfo DescribeMovie(MovieInspector& movie, const std::string& path);
