// The movie object an inspected movie builds on: opens a movie file named by
// a path or a "file://" URL for reading and holds the toolbox movie, which
// toolboxMovie hands out. The movie is disposed of with the object.
#pragma once

#include <string>

#include "platform/FileSystem.h"
#include "toolbox/Toolbox.h"
#include "translator/ReferencedFrames.h"

class MovieObject {
 public:
  // byReference is kept for callers that ask; the movie's media data are
  // always read where they lie.
  MovieObject(const std::string& url, bool byReference) : m_path(pathOfURL(url)), m_byReference(byReference) {
    if (!m_path.empty()) {
      InstallReferencedFrameCheck();
      Movie movie = nullptr;
      if (NewMovieFromPath(m_path, &movie) == noErr) m_movie = movie;
    }
  }
  virtual ~MovieObject() { DisposeMovie(m_movie); }
  MovieObject(const MovieObject&) = delete;
  MovieObject& operator=(const MovieObject&) = delete;

  // The toolbox movie, or none when the file could not be opened as a movie.
  Movie toolboxMovie() const { return m_movie; }
  // The URL's path.
  const std::string& path() const { return m_path; }
  bool byReference() const { return m_byReference; }

  // "file:///a/b%20c.mov" and "file://localhost/a/b.mov" give their paths; any
  // other text is taken as a path.
  static std::string pathOfURL(const std::string& url) {
    const std::string scheme = "file://";
    if (url.rfind(scheme, 0) != 0) return url;
    std::string rest = url.substr(scheme.size());
    if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
    return fs_services::percentDecoded(rest);
  }

 private:
  std::string m_path;
  bool m_byReference = false;
  Movie m_movie = nullptr;
};
