#include "platform/Image.h"

#include <png.h>

#include <cstdio>
#include <cstring>

std::unique_ptr<PreviewImage> PreviewImage::create(uint8_t* pixels, int32_t pixelsWide,
                                                   int32_t pixelsHigh) {
  if (pixels == nullptr || pixelsWide <= 0 || pixelsHigh <= 0) return nullptr;
  return std::unique_ptr<PreviewImage>(new PreviewImage(pixels, pixelsWide, pixelsHigh));
}

bool WritePNG(const PreviewImage& image, const std::string& path) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.pixelsWide());
  png.height = static_cast<png_uint_32>(image.pixelsHigh());
  png.format = PNG_FORMAT_RGBA;
  // Written beside the target and renamed, so that a failed write never
  // leaves a half-written picture under the name asked for.
  const std::string temp = path + ".partial";
  const bool written =
      png_image_write_to_file(&png, temp.c_str(), 0, image.bitmapData(),
                              static_cast<png_int_32>(image.bytesPerRow()), nullptr) != 0;
  png_image_free(&png);
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}
