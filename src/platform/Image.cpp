/*
 * Encodes an RGBA bitmap held in someone else's memory as PNG, through a stdio stream into an
 * OutputFile. Encoding, flush and close must all succeed before the commit, which comes last; a
 * failure at any step answers false with its cause.
 */
#include "platform/Image.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FileIO.h"
#include "platform/OutputFile.h"

std::unique_ptr<PreviewImage> PreviewImage::create(uint8_t* pixels, int32_t pixelsWide,
                                                   int32_t pixelsHigh) {
  if (pixels == nullptr || pixelsWide <= 0 || pixelsHigh <= 0) return nullptr;
  return std::unique_ptr<PreviewImage>(new PreviewImage(pixels, pixelsWide, pixelsHigh));
}

bool WritePNG(const PreviewImage& image, const std::string& path, std::string* problem, const std::string& source) {
  const auto failed = [problem](std::string why) {
    if (problem != nullptr) *problem = std::move(why);
    return false;
  };
  fs_services::OutputFile out = fs_services::OutputFile::create(path);
  if (!out.isOpen()) return failed(out.problem());
  if (!source.empty()) out.limitModeToSourceAt(source);
  // fclose closes the descriptor under its stream, so the stream gets a duplicate and out keeps
  // its own for the commit.
  const int fd = ::dup(out.fd());
  FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    // Saved first, since close may change errno.
    const int e = errno;
    if (fd >= 0) ::close(fd);
    return failed("can't write " + path + ": " + fileio::errnoText(e));
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.pixelsWide());
  png.height = static_cast<png_uint_32>(image.pixelsHigh());
  png.format = PNG_FORMAT_RGBA;
  // The stride counts 8-bit components, which here equal bytes: a row of 1920 pixels has 7680.
  const bool encoded = png_image_write_to_stdio(&png, file, 0, image.bitmapData(),
                                                static_cast<png_int_32>(image.bytesPerRow()), nullptr) != 0;
  png_image_free(&png);
  // The stream's buffered bytes are written out by the close: its failure
  // (a full disk) is the file's.
  errno = 0;
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  // Taken before fclose can change it; if it is zero, a failure is reported with the encoding
  // message below.
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!encoded || !flushed || !closed) {
    return failed("can't write " + path + ": " +
                  (writeError != 0 ? fileio::errnoText(writeError) : std::string("the PNG could not be encoded")));
  }
  if (!out.commit()) return failed(out.problem());
  return true;
}
