// A movie file opened for inspection and writing: its facts (MovieInfo),
// its frames' sample bytes and DPX timecode words, a copy that refers to its
// media (save) or holds them (flatten), and a timecode track added in place.
//
//   seq2mov::Movie movie;
//   if (seq2mov::Status s = movie.open(path); !s) { std::cerr << s.message << "\n"; return; }
//   std::cout << movie.info().frameCount << " frames\n";
//   seq2mov::FrameSample frame;
//   if (movie.readFrame(0, frame)) std::cout << frame.dpxTimecodeHex << "\n";
//
// Every failure is a status whose message names the cause and the file it
// concerns; a file written over (save, flatten, addTimecodeTrack) is left as
// it was when the write fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "seq2mov/Export.h"
#include "seq2mov/Inspect.h"
#include "seq2mov/Status.h"

namespace seq2mov {

// One frame of the movie's video as read from its media.
struct FrameSample {
  int32_t index = 0;      // from 0
  uint32_t size = 0;      // the sample's size in bytes
  std::vector<unsigned char> bytes;  // the sample's bytes, when asked for
  // The timecode track's timecode at the frame as a DPX timecode word
  // (BCD, 0xHHMMSSFF); 0xFFFFFFFF without a timecode track or where it
  // can't be read.
  uint32_t dpxTimecode = 0xFFFFFFFFu;
  std::string dpxTimecodeHex;  // "0x01000000"
};

class SEQ2MOV_API Movie {
 public:
  Movie();
  ~Movie();
  Movie(Movie&& other) noexcept;
  Movie& operator=(Movie&& other) noexcept;
  Movie(const Movie&) = delete;
  Movie& operator=(const Movie&) = delete;

  // Opens the movie file at path (any movie opened before is closed first).
  // Fails with "no file at PATH" (Errc::fileNotFound), "PATH is a folder,
  // not a movie file" (Errc::notAFile) or "PATH could not be read as a
  // movie" (Errc::notAMovie).
  Status open(const std::string& path);
  bool isOpen() const;

  // What the movie is; an empty MovieInfo when none is open.
  const MovieInfo& info() const;

  // Reads frame index (from 0): its size, its bytes when withBytes, and its
  // DPX timecode word. A frame that can't be read fails with "frame N of
  // PATH can't be read (the movie has M frames[; the cause])".
  Status readFrame(int32_t index, FrameSample& frame, bool withBytes = true);

  // Writes a movie file at out holding only this movie's header: its media
  // stay where they are (this file, and any frame files it refers to).
  Status save(const std::string& out);
  // Writes a self-contained copy at out, every sample's data included.
  // Both write beside out and take its place only when whole: a failure
  // leaves what was at out ("...; OUT is left as it was"). out may not be a
  // file this movie reads its media data from.
  Status flatten(const std::string& out);

  // Gives a movie without one a disabled timecode track from 00:00:00:00
  // and updates the movie file in place. Refused when the movie already has
  // a timecode track ("PATH already has a timecode track"); an update that
  // fails leaves the file as it was. info() shows the track afterwards.
  Status addTimecodeTrack();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace seq2mov
