// The pixel layouts of DPX image elements that a QuickTime uncompressed
// codec holds exactly, and what becomes of each: the codec, its depth and
// name, and whether the frame's bytes already are the codec's (copied, or
// referenced where they lie) or are rearranged losslessly while they are
// copied. This table is the one place that decides it: the readers, the
// translator, inspect and verify all ask it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Types.h"

enum class PixelFlavour : uint8_t {
  rgb10Filled,      // 10-bit RGB in filled 32-bit words: 'R10k'/'R10g' as asked
  rgb16Big,         // 16-bit RGB, big-endian
  rgb16Little,      // 16-bit RGB, little-endian
  rgb12Big,         // 12-bit RGB filled in 16-bit words (method A), big-endian
  rgb12Little,      // the same, little-endian
  rgb8,             // 8-bit RGB
  luma8,            // 8-bit luma
  luma16Big,        // 16-bit luma, big-endian
  luma16Little,     // 16-bit luma, little-endian
  rgba16Big,        // 16-bit RGBA, big-endian
  rgba16Little,     // 16-bit RGBA, little-endian
  rgba12Big,        // 12-bit RGBA filled in 16-bit words (method A), big-endian
  rgba12Little,     // the same, little-endian
  rgba8,            // 8-bit RGBA
  cbycry8,          // 8-bit CbYCrY 4:2:2
  cbycry10Big,      // 10-bit CbYCrY 4:2:2, three components in each filled 32-bit word, big-endian
  cbycry10Little,   // the same, little-endian words
  luma10Big,        // 10-bit luma, three samples in each filled 32-bit word, big-endian
  luma10Little,     // the same, little-endian words
  // 10-bit RGB packed into 32-bit words (packing 0): components run on
  // across words from their low bits, each row starting on a word...
  rgb10PackedBig,
  rgb10PackedLittle,
  // ... or running on from one row into the next, with no row padding.
  rgb10PackedRunBig,
  rgb10PackedRunLittle,
};

// How a frame's pixel bytes become the sample's.
enum class PixelConversion : uint8_t {
  none,            // the bytes already are the codec's
  swap16,          // each 16-bit component byte-swapped
  rgbaToArgb16,    // 16-bit RGBA to big-endian ARGB
  rgbaToArgb8,     // 8-bit RGBA to ARGB
  luma10To16,      // 10-bit luma words to 16-bit big-endian grey
  cbycry10ToV210,  // 10-bit 4:2:2 words to 'v210' rows
  rgb10PackedToFilled,  // packed 10-bit RGB to filled method A words, in the frame's byte order
};

struct PixelFlavourRow {
  PixelFlavour flavour;
  const char* name;            // what the frames hold, for messages: "16-bit RGB"
  OSType codec;                // 'R10k' for 10-bit RGB, where the job may ask 'R10g'
  // The sample description's depth: the QuickDraw pixel size nearest the
  // data, as QuickTime asks (24 colour, 32 with alpha, 40 grey of 8 bits or
  // more).
  uint16_t depth;
  const char* codecName;       // the sample description's compressor name
  PixelConversion conversion;
  // In the movie's sample and in the frame file; 0 where rows are made of
  // words of three 10-bit components instead, or of packed 10-bit
  // components (FlavourFileBytes and FlavourSampleBytes count them).
  uint16_t sampleBitsPerPixel;
  uint16_t fileBitsPerPixel;
  // The byte-order and colour-range extensions mean something only for
  // 10-bit RGB words, whose byte order a decoder must be told.
  bool tenBitWordExtensions;
};

inline constexpr PixelFlavourRow kPixelFlavours[] = {
    {PixelFlavour::rgb10Filled, "10-bit RGB in filled 32-bit words", FourCC("R10k"), 24, "Zem Luvi 10-bit RGB Codec",
     PixelConversion::none, 32, 32, true},
    {PixelFlavour::rgb16Big, "16-bit RGB", FourCC("b48r"), 24, "48-bit RGB", PixelConversion::none, 48, 48, false},
    {PixelFlavour::rgb16Little, "16-bit RGB in little-endian words", FourCC("b48r"), 24, "48-bit RGB",
     PixelConversion::swap16, 48, 48, false},
    {PixelFlavour::rgb12Big, "12-bit RGB", FourCC("b48r"), 24, "48-bit RGB", PixelConversion::none, 48, 48, false},
    {PixelFlavour::rgb12Little, "12-bit RGB in little-endian words", FourCC("b48r"), 24, "48-bit RGB",
     PixelConversion::swap16, 48, 48, false},
    {PixelFlavour::rgb8, "8-bit RGB", FourCC("raw "), 24, "None", PixelConversion::none, 24, 24, false},
    {PixelFlavour::luma8, "8-bit 1-channel luma", FourCC("raw "), 40, "None", PixelConversion::none, 8, 8, false},
    {PixelFlavour::luma16Big, "16-bit 1-channel luma", FourCC("b16g"), 40, "16-bit Grayscale", PixelConversion::none,
     16, 16, false},
    {PixelFlavour::luma16Little, "16-bit 1-channel luma in little-endian words", FourCC("b16g"), 40,
     "16-bit Grayscale", PixelConversion::swap16, 16, 16, false},
    {PixelFlavour::rgba16Big, "16-bit RGBA", FourCC("b64a"), 32, "64-bit ARGB", PixelConversion::rgbaToArgb16, 64, 64,
     false},
    {PixelFlavour::rgba16Little, "16-bit RGBA in little-endian words", FourCC("b64a"), 32, "64-bit ARGB",
     PixelConversion::rgbaToArgb16, 64, 64, false},
    {PixelFlavour::rgba12Big, "12-bit RGBA", FourCC("b64a"), 32, "64-bit ARGB", PixelConversion::rgbaToArgb16, 64, 64,
     false},
    {PixelFlavour::rgba12Little, "12-bit RGBA in little-endian words", FourCC("b64a"), 32, "64-bit ARGB",
     PixelConversion::rgbaToArgb16, 64, 64, false},
    {PixelFlavour::rgba8, "8-bit RGBA", FourCC("raw "), 32, "None", PixelConversion::rgbaToArgb8, 32, 32, false},
    {PixelFlavour::cbycry8, "8-bit CbYCrY 4:2:2", FourCC("2vuy"), 24, "8-bit 4:2:2 Component Y'CbCr",
     PixelConversion::none, 16, 16, false},
    {PixelFlavour::cbycry10Big, "10-bit CbYCrY 4:2:2", FourCC("v210"), 24, "10-bit 4:2:2 Component Y'CbCr",
     PixelConversion::cbycry10ToV210, 0, 0, false},
    {PixelFlavour::cbycry10Little, "10-bit CbYCrY 4:2:2 in little-endian words", FourCC("v210"), 24,
     "10-bit 4:2:2 Component Y'CbCr", PixelConversion::cbycry10ToV210, 0, 0, false},
    {PixelFlavour::luma10Big, "10-bit 1-channel luma", FourCC("b16g"), 40, "16-bit Grayscale",
     PixelConversion::luma10To16, 16, 0, false},
    {PixelFlavour::luma10Little, "10-bit 1-channel luma in little-endian words", FourCC("b16g"), 40,
     "16-bit Grayscale", PixelConversion::luma10To16, 16, 0, false},
    // Packed words become the filled words a frame of the same picture in
    // the same byte order holds, and so the same 10-bit RGB sample.
    {PixelFlavour::rgb10PackedBig, "10-bit RGB packed into 32-bit words", FourCC("R10k"), 24,
     "Zem Luvi 10-bit RGB Codec", PixelConversion::rgb10PackedToFilled, 32, 0, true},
    {PixelFlavour::rgb10PackedLittle, "10-bit RGB packed into little-endian 32-bit words", FourCC("R10k"), 24,
     "Zem Luvi 10-bit RGB Codec", PixelConversion::rgb10PackedToFilled, 32, 0, true},
    {PixelFlavour::rgb10PackedRunBig, "10-bit RGB packed into 32-bit words without row padding", FourCC("R10k"), 24,
     "Zem Luvi 10-bit RGB Codec", PixelConversion::rgb10PackedToFilled, 32, 0, true},
    {PixelFlavour::rgb10PackedRunLittle, "10-bit RGB packed into little-endian 32-bit words without row padding",
     FourCC("R10k"), 24, "Zem Luvi 10-bit RGB Codec", PixelConversion::rgb10PackedToFilled, 32, 0, true},
};

const PixelFlavourRow& FlavourRow(PixelFlavour flavour);

// Whether the movie may point at the frames' own bytes.
inline bool FlavourIsDirect(PixelFlavour flavour) { return FlavourRow(flavour).conversion == PixelConversion::none; }

// The bytes of a width x height frame in its file (rows in whole 32-bit
// words for 10-bit luma and packed 10-bit RGB with row padding) and in the
// movie's sample; none when too large.
std::optional<uint64_t> FlavourFileBytes(PixelFlavour flavour, uint64_t width, uint64_t height);
std::optional<uint64_t> FlavourSampleBytes(PixelFlavour flavour, uint64_t width, uint64_t height);

// What a DPX image element's layout fields make of it: its flavour, or,
// when no codec holds it, what it holds ("10-bit RGBA", "10-bit RGB in
// filled 32-bit words of method B").
struct DpxLayoutAnswer {
  std::optional<PixelFlavour> flavour;
  std::string otherLayout;
};
struct DpxLayoutFields {
  uint8_t descriptor = 0;
  uint8_t bitSize = 0;
  uint16_t packing = 0;
  uint16_t encoding = 0;
  bool bigEndian = true;
  uint64_t width = 0;
  uint64_t height = 0;
  // The bytes from the pixel data's start to the end of the file.
  uint64_t bytesAfterOffset = 0;
};
DpxLayoutAnswer FlavourOfDpxLayout(const DpxLayoutFields& fields);

// The flavour a movie's video codec and depth name, for inspect and verify;
// none for a codec this table does not write.
std::optional<PixelFlavour> FlavourOfCodec(OSType codec, uint16_t depth);
// What a sample of that codec holds, for people ("16-bit RGB"); empty when
// the codec is not one of the table's.
std::string CodecHolds(OSType codec, uint16_t depth);

// Rearranges a frame's pixel bytes (as many as FlavourFileBytes says) into
// the sample's (FlavourSampleBytes) at out, which must not overlap them.
void ConvertFlavourPixels(PixelFlavour flavour, const uint8_t* in, uint8_t* out, uint64_t width, uint64_t height);

// An 8-bit RGBA rendering of one sample's bytes (the movie's form) into
// rgba (width x height x 4 bytes), for a preview: the upper eight bits of
// each component, luma as grey, no alpha shown.
void RenderFlavourPreview(PixelFlavour flavour, const uint8_t* sample, uint8_t* rgba, uint64_t width,
                          uint64_t height);
