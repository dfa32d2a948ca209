// What the frame reader fuzzers share: the input is stored as a file (the
// readers work on paths), opened in both byte orders, asked everything, and
// read into a buffer of the frame's size.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/Memory.h"

namespace fuzzing {

// One scratch file per fuzzing process, removed when the process ends.
inline const std::string& inputPath(const char* name) {
  static const std::string path = [name] {
    std::string p = "/tmp/" + std::string(name) + "-" + std::to_string(::getpid());
    static std::string forRemoval;
    forRemoval = p;
    std::atexit([] { std::remove(forRemoval.c_str()); });
    return p;
  }();
  return path;
}

inline bool storeInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

template <typename Reader>
void exercise(const std::string& path, bool bigEndian, uint64_t inputSize) {
  Reader reader(path, bigEndian);
  const bool ok = reader.fileOK();
  const FrameSize size = reader.frameSize();
  (void)reader.dataOffset();
  (void)reader.filesize();
  (void)reader.timecode();
  (void)reader.filename();
  (void)reader.swapIntToHost(0x01020304u);
  // A buffer of the frame's size when that is plausible for the input, else
  // a small one, which the reader must refuse cleanly.
  uint64_t bytes = 16;
  if (ok && size.width >= 0.0f && size.height >= 0.0f) {
    const uint64_t frame = static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height) * 4;
    if (frame <= inputSize) bytes = frame;
  }
  UniqueHandle buffer(NewHandleClear(static_cast<Size>(bytes)));
  (void)reader.readFrameToBuffer(buffer.get());
  if (const PreviewImage* image = reader.imageWithFrameBuffer(buffer.get())) {
    // Touch every pixel the image claims, so a wrong size shows.
    volatile uint8_t sum = 0;
    const size_t n = image->bytesPerRow() * static_cast<size_t>(image->pixelsHigh());
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + image->bitmapData()[i]);
  }
  reader.closeFile();
}

// Quiet: a log line per input would drown the fuzzer's own output.
inline void silenceLog() {
  static const bool once = [] {
    SetLogSink([](const std::string&) {});
    return true;
  }();
  (void)once;
}

}  // namespace fuzzing
