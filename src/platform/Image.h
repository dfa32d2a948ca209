// Image services: an 8-bit RGBA bitmap over memory that someone else owns,
// for showing a frame on screen, and a PNG writer for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Types.h"

// Width x height pixels of four bytes each in the order red, green, blue,
// alpha; rows follow each other from the top with no padding (a row is
// width x 4 bytes). The image refers to the pixel memory, never copies it:
// whoever owns that memory keeps it alive while the image is in use.
class PreviewImage {
 public:
  // No image when the memory is missing or a dimension is not positive.
  static std::unique_ptr<PreviewImage> create(uint8_t* pixels, int32_t pixelsWide, int32_t pixelsHigh);

  int32_t pixelsWide() const { return m_width; }
  int32_t pixelsHigh() const { return m_height; }
  FrameSize size() const { return {static_cast<float>(m_width), static_cast<float>(m_height)}; }
  static constexpr int32_t bitsPerSample() { return 8; }
  static constexpr int32_t samplesPerPixel() { return 4; }
  static constexpr bool hasAlpha() { return true; }
  size_t bytesPerRow() const { return static_cast<size_t>(m_width) * 4; }
  const uint8_t* bitmapData() const { return m_pixels; }

 private:
  PreviewImage(uint8_t* pixels, int32_t width, int32_t height)
      : m_pixels(pixels), m_width(width), m_height(height) {}

  uint8_t* m_pixels;
  int32_t m_width;
  int32_t m_height;
};

// Writes the image as an 8-bit RGBA PNG file, whole or not at all (see
// OutputFile); false when it can't, with the cause in *problem when given.
// source (when given) is the file the image was made from: the PNG is
// placed no more readable than it (see OutputFile).
bool WritePNG(const PreviewImage& image, const std::string& path, std::string* problem = nullptr,
              const std::string& source = "");
