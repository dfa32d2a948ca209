// The benchmarks' own movies: a new self-contained movie with one 8 x 4
// 'R10k' video track, whose samples the benchmark adds as it needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "toolbox/Toolbox.h"

class SmallVideoMovie {
 public:
  explicit SmallVideoMovie(const std::string& path) {
    NewDataReferenceFromFullPath(path, kQTNativeDefaultPathStyle, 0, &m_ref, &m_refType);
    CreateMovieStorage(m_ref, m_refType, FourCC("TVOD"), smCurrentScript, createMovieFileDeleteCurFile, &m_storage,
                       &m_movie);
    SetMovieTimeScale(m_movie, 2500);
    m_track = NewMovieTrack(m_movie, 8 << 16, 4 << 16, 0);
    m_media = NewTrackMedia(m_track, VideoMediaType, 2500, nullptr, 0);
    std::vector<uint8_t> d(86, 0);
    bytes::storeBE32(d.data(), 86);
    bytes::storeBE32(d.data() + 4, FourCC("R10k"));
    bytes::storeBE16(d.data() + 32, 8);
    bytes::storeBE16(d.data() + 34, 4);
    PtrToHand(d.data(), &m_description, 86);
  }
  SmallVideoMovie(const SmallVideoMovie&) = delete;
  SmallVideoMovie& operator=(const SmallVideoMovie&) = delete;

  Media media() const { return m_media; }
  SampleDescriptionHandle description() const { return HandleAs<SampleDescription>(m_description); }

  // Puts the media in the track and writes the movie's header.
  void finish() {
    InsertMediaIntoTrack(m_track, 0, 0, GetMediaDuration(m_media), 0x10000);
    AddMovieToStorage(m_movie, m_storage);
    CloseMovieStorage(m_storage);
    DisposeMovie(m_movie);
    DisposeHandle(m_description);
    DisposeHandle(m_ref);
  }

 private:
  Handle m_ref = nullptr;
  OSType m_refType = 0;
  DataHandler m_storage = nullptr;
  Movie m_movie = nullptr;
  Track m_track = nullptr;
  Media m_media = nullptr;
  Handle m_description = nullptr;
};
