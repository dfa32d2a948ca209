// Throughput of writing movies through the toolbox: frames streamed into a
// self-contained movie, and the header of a reference movie with many
// per-frame data references.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "toolbox/Toolbox.h"

namespace {

// Both benchmarks use this frame size; at four bytes a pixel a frame is 2048 * 1556 * 4 =
// 12,746,752 bytes.
constexpr uint16_t kWidth = 2048;
constexpr uint16_t kHeight = 1556;

std::string scratchFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "seq2mov-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable string, and tmpl then holds the real
  // folder name.
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

ImageDescriptionHandle makeDescription() {
  // Clearing the block leaves every field not set below at zero, dataRefIndex among them. The
  // caller owns the handle.
  Handle h = NewHandleClear(86);
  auto* d = reinterpret_cast<ImageDescription*>(*h);
  d->idSize = 86;
  d->cType = FourCC("R10k");
  d->width = kWidth;
  d->height = kHeight;
  d->depth = 24;
  d->clutID = 0xFFFF;
  return HandleAs<ImageDescription>(h);
}

// Creates the movie file at path, replacing any there; a file that can't be
// made ends the benchmark with an error.
bool createMovie(benchmark::State& state, const std::string& path, DataHandler* dh, Movie* movie) {
  Handle ref = nullptr;
  OSType type = 0;
  NewDataReferenceFromFullPath(path, kQTNativeDefaultPathStyle, 0, &ref, &type);
  const OSErr err =
      CreateMovieStorage(ref, type, FourCC("TVOD"), smCurrentScript, createMovieFileDeleteCurFile, dh, movie);
  // The reference serves only to create the file, so it is released whether or not that worked.
  DisposeHandle(ref);
  // SkipWithError doesn't leave the benchmark loop by itself; the false returned here lets the
  // caller break out of it.
  if (err != noErr) state.SkipWithError("cannot create the movie");
  return err == noErr;
}

// Shows the media in its track, writes the header and closes the file.
void finishMovie(Movie movie, DataHandler dh, Track track, Media media) {
  // The duration is read here because it is complete only once all samples are in: 200 frames of
  // 100 units give 20,000, or 8.33 s at 2400 units a second. The last argument is a rate of 1.0 in
  // 16.16 fixed point. The header comes after this step, so that it includes the track's edit.
  InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x00010000);
  AddMovieToStorage(movie, dh);
  CloseMovieStorage(dh);
  DisposeMovie(movie);
}

void BM_WriteSelfContainedMovie(benchmark::State& state) {
  const auto frames = static_cast<int>(state.range(0));
  const std::string folder = scratchFolder();
  const std::string path = folder + "/bench.mov";
  const Size frameBytes = Size{kWidth} * kHeight * 4;
  Handle frame = NewHandle(frameBytes);
  std::memset(*frame, 0x5A, static_cast<size_t>(frameBytes));
  ImageDescriptionHandle desc = makeDescription();
  for (auto _ : state) {
    DataHandler dh = nullptr;
    Movie movie = nullptr;
    if (!createMovie(state, path, &dh, &movie)) break;
    SetMovieTimeScale(movie, 2400);
    Track track = NewMovieTrack(movie, kWidth << 16, kHeight << 16, 0);
    Media media = NewTrackMedia(track, VideoMediaType, 2400, nullptr, 0);
    // AddMediaSample needs an open editing session, which must end before the media goes into the
    // track. The reference benchmark writes no sample data and needs none.
    BeginMediaEdits(media);
    for (int i = 0; i < frames; ++i) {
      if (AddMediaSample(media, frame, 0, static_cast<unsigned long>(frameBytes), 100,
                         HandleAs<SampleDescription>(AsHandle(desc)), 1, 0, nullptr) != noErr) {
        state.SkipWithError("sample write failed");
        break;
      }
    }
    EndMediaEdits(media);
    finishMovie(movie, dh, track, media);
    // Inside the timed loop, so deleting the file counts towards each iteration.
    std::filesystem::remove(path);
  }
  state.SetBytesProcessed(state.iterations() * frames * frameBytes);
  // The counter takes one iteration's frames; the flag multiplies them by the iterations and
  // divides by the time.
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
  DisposeHandle(AsHandle(desc));
  DisposeHandle(frame);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteSelfContainedMovie)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// One data reference, description and chunk per frame, as a reference
// movie of the frames in place has.
void BM_WriteReferenceMovieHeader(benchmark::State& state) {
  const auto frames = static_cast<int>(state.range(0));
  const std::string folder = scratchFolder();
  const std::string path = folder + "/ref.mov";
  ImageDescriptionHandle desc = makeDescription();
  for (auto _ : state) {
    DataHandler dh = nullptr;
    Movie movie = nullptr;
    if (!createMovie(state, path, &dh, &movie)) break;
    Track track = NewMovieTrack(movie, kWidth << 16, kHeight << 16, 0);
    Media media = NewTrackMedia(track, VideoMediaType, 2400, nullptr, 0);
    for (int i = 0; i < frames; ++i) {
      Handle frameRef = nullptr;
      OSType type = 0;
      // Nothing creates these frame files; only their paths are recorded. Counting from 1000000
      // keeps the names equally long, up to 1065534 for 65,535 frames.
      NewDataReferenceFromFullPath(folder + "/seq/frame." + std::to_string(1000000 + i) + ".dpx",
                                             kQTNativeDefaultPathStyle, 0, &frameRef, &type);
      // Above 32767 the signed index turns negative, and the cast to uint16_t restores it: 40000
      // arrives as -25536 and becomes 40000 again.
      int16_t index = 0;
      AddMediaDataRef(media, &index, frameRef, type);
      DisposeHandle(frameRef);
      (*desc)->dataRefIndex = static_cast<uint16_t>(index);
      AddMediaSampleReference(media, 8192, Size{kWidth} * kHeight * 4, 100, HandleAs<SampleDescription>(AsHandle(desc)),
                              1, 0, nullptr);
    }
    // The movie stays on disk between iterations; the next createMovie replaces it.
    finishMovie(movie, dh, track, media);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
  DisposeHandle(AsHandle(desc));
  std::filesystem::remove_all(folder);
}
// 65535 is the largest index the 16-bit dataRefIndex can hold.
BENCHMARK(BM_WriteReferenceMovieHeader)->Arg(1000)->Arg(65535)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
