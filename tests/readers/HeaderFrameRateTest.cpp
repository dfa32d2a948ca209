// The frame rate a frame file's header gives: the DPX film section's, else
// its television section's, or the Cineon film section's; 32-bit floats in
// the file's byte order, with zero, all ones and infinity meaning none, and
// fields the pixel data overlay read as none whatever their bytes.
#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <optional>

#include "readers/CineonFrameReader.h"
#include "readers/DpxFrameReader.h"
#include "support/DpxFixtures.h"
#include "support/TempDir.h"

using namespace testsupport;

namespace {

constexpr uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// A 32-bit word into the bytes at offset, in the byte order asked.
void put(std::vector<uint8_t>& b, size_t offset, uint32_t word, bool bigEndian) {
  for (size_t i = 0; i < 4; ++i) {
    const unsigned shift = bigEndian ? 8u * static_cast<unsigned>(3 - i) : 8u * static_cast<unsigned>(i);
    b[offset + i] = static_cast<uint8_t>(word >> shift);
  }
}

TEST(HeaderFrameRate, FilmSectionThenTelevisionInEitherByteOrder) {
  struct Case {
    const char* label;
    uint32_t film;
    uint32_t television;
    uint32_t dataOffset;
    // Words written after the frame, over whatever lies there (pixels, when
    // the data begin before the field).
    std::vector<std::pair<size_t, uint32_t>> patches;
    std::optional<float> expected;
  };
  const Case cases[] = {
      {"film 25", bits(25.0f), 0, 8192, {}, 25.0f},
      {"film 23.976", bits(23.976f), 0, 8192, {}, 23.976f},
      {"television only", 0, bits(18.0f), 8192, {}, 18.0f},
      {"film first", bits(16.0f), bits(25.0f), 8192, {}, 16.0f},
      {"film all ones (undefined)", 0xFFFFFFFFu, bits(24.0f), 8192, {}, 24.0f},
      {"film infinite", 0x7F800000u, 0, 8192, {}, std::nullopt},
      {"film negative", bits(-24.0f), 0, 8192, {}, std::nullopt},
      {"neither", 0, 0, 8192, {}, std::nullopt},
      {"both all ones", 0xFFFFFFFFu, 0xFFFFFFFFu, 8192, {}, std::nullopt},
      // Pixels from 1728 on: the film field is whole, the television's is pixels.
      {"film before the pixels", bits(50.0f), 0, 1728, {}, 50.0f},
      {"television under the pixels", 0, 0, 1728, {{1940, bits(30.0f)}}, std::nullopt},
      // Pixels from 1664 on (as ffmpeg writes): both fields are pixels.
      {"film under the pixels", 0, 0, 1664, {{1724, bits(25.0f)}, {1940, bits(25.0f)}}, std::nullopt},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (const bool be : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (be ? ", big-endian" : ", little-endian"));
      SyntheticFrameOptions o;
      o.width = 16;  // pixels from 1664 still make a file larger than a header
      o.height = 8;
      o.bigEndian = be;
      o.dataOffset = c.dataOffset;
      o.filmFrameRateBits = c.film;
      o.televisionFrameRateBits = c.television;
      std::vector<uint8_t> bytes = syntheticDpxBytes(o);
      for (const auto& [offset, word] : c.patches) put(bytes, offset, word, be);
      const std::string path = dir.file("f.dpx");
      writeFile(path, bytes);
      DpxFrameReader reader(path, be);
      ASSERT_TRUE(reader.fileOK());
      EXPECT_EQ(reader.headerFrameRate(), c.expected);
    }
  }
}

TEST(HeaderFrameRate, CineonFilmSection) {
  TempDir dir;
  for (const bool be : {true, false}) {
    for (const uint32_t word : {bits(25.0f), 0x7F800000u}) {  // 25, and Cineon's undefined
      SyntheticFrameOptions o;
      o.width = 4;
      o.height = 2;
      o.bigEndian = be;
      o.dataOffset = 2048;
      std::vector<uint8_t> bytes = syntheticCineonBytes(o);
      put(bytes, CineonFrameReader::kFrameRateField, word, be);
      const std::string path = dir.file("f.cin");
      writeFile(path, bytes);
      CineonFrameReader reader(path, be);
      ASSERT_TRUE(reader.fileOK());
      EXPECT_EQ(reader.headerFrameRate(), word == bits(25.0f) ? std::optional(25.0f) : std::nullopt) << be;
    }
  }
}

}  // namespace
